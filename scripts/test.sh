#!/bin/sh
# Builds everything with sanitizers and warnings as errors, then runs all tests.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
# No include may point up a layer.
sh scripts/layers.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBELVANO_SANITIZE=ON -DBELVANO_WERROR=ON
cmake --build build-test -j "$(nproc)"
# A sanitizer report fails the test that caused it.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir build-test -j "$(nproc)" --output-on-failure
