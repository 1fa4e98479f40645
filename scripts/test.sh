#!/bin/sh
# Builds everything with sanitizers and warnings as errors (scripts/build.sh,
# in build-test), then runs all tests. With --clang: the Clang build, in
# build-clang.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
# No include may point up a layer.
sh scripts/layers.sh
sh scripts/build.sh "$@"
if [ "${1:-}" = "--clang" ]; then BUILD=${BUILD:-build-clang}; fi
if [ "${1:-}" = "--release" ]; then BUILD=${BUILD:-build-release}; fi
# A sanitizer report fails the test that caused it.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
ctest --test-dir "${BUILD:-build-test}" -j "$(nproc)" --output-on-failure
