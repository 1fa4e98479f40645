#!/bin/sh
# Builds everything with sanitizers and warnings as errors, then runs all tests.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELVANO_SANITIZE=ON -DBELVANO_WERROR=ON
cmake --build build-test -j "$(nproc)"
ctest --test-dir build-test -j "$(nproc)" --output-on-failure
