#!/bin/sh
# Configures and builds the development build: sanitizers, warnings as
# errors, every test. It lives in build-test, the directory that the tests,
# the demo and the end-to-end scripts run by hand all use. With --clang: the
# same built by Clang, in build-clang. BUILD names another directory.
set -e
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--clang" ]; then
  BUILD=${BUILD:-build-clang}
  export CXX=clang++
fi
BUILD=${BUILD:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELVANO_SANITIZE=ON -DBELVANO_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
