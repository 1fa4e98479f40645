#!/bin/sh
# Configures and builds the development build: sanitizers, warnings as
# errors, every test. It lives in build-test, the directory that the tests,
# the demo and the end-to-end scripts run by hand all use. With --clang: the
# same built by Clang, in build-clang. With --release: the build a sysop
# installs (optimised, its start code placed together, no sanitizers) with
# every test, in build-release. BUILD names another directory.
set -e
cd "$(dirname "$0")/.."
TYPE=Debug
SANITIZE=ON
if [ "${1:-}" = "--clang" ]; then
  BUILD=${BUILD:-build-clang}
  export CXX=clang++
fi
if [ "${1:-}" = "--release" ]; then
  BUILD=${BUILD:-build-release}
  TYPE=Release
  SANITIZE=OFF
fi
BUILD=${BUILD:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=$TYPE -DBELVANO_SANITIZE=$SANITIZE -DBELVANO_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
