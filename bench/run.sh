#!/bin/sh
# The benchmark suite in one command: a Release build of its own
# (build-bench), then every figure against its baseline from the same run.
#
#   bench/run.sh [--quick]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELVANO_TESTS=OFF \
  -DBELVANO_SANITIZE=OFF >/dev/null
cmake --build build-bench --target belvano belvano-sysop belvano_core >/dev/null
${CXX:-c++} -std=c++20 -O2 -I. bench/pipeline_bench.cpp build-bench/libbelvano_core.a \
  -o build-bench/pipeline_bench
${CXX:-c++} -std=c++20 -O2 bench/echo_baseline.cpp -o build-bench/echo_baseline
exec python3 bench/door_bench.py build-bench . "$@"
