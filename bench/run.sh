#!/bin/sh
# The benchmark suite in one command: a Release build of its own
# (build-bench), then every figure against its baseline from the same run.
#
#   bench/run.sh [--quick] [--all] [--only WORD]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELVANO_TESTS=OFF \
  -DBELVANO_SANITIZE=OFF -DBELVANO_BENCH=ON >/dev/null
cmake --build build-bench --target belvano belvano-sysop pipeline_bench echo_baseline >/dev/null
${CC:-cc} -O2 -o build-bench/save_baseline bench/save_baseline.c
${CC:-cc} -O2 -o build-bench/first_byte_baseline bench/first_byte_baseline.c
exec python3 bench/door_bench.py build-bench . "$@"
