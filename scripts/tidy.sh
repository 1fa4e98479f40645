#!/bin/sh
# Runs the .clang-tidy checks, as errors, over every source file of a build's
# compile database: BUILD, default build-test (made by scripts/test.sh).
#
#   scripts/tidy.sh [FILE-REGEX]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build-test}
[ -f "$BUILD/compile_commands.json" ] || cmake -S . -B "$BUILD" -G Ninja >/dev/null
run-clang-tidy -p "$BUILD" -j "$(nproc)" -quiet "${1:-$ROOT/(board|door|input|output|platform|tools|tests)/}"
