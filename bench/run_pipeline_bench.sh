#!/bin/sh
# The drawing figure alone: the output pipeline against cat into a socket
# link (the whole suite is bench/run.sh).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELVANO_TESTS=OFF >/dev/null
cmake --build build-bench --target belvano_core >/dev/null
${CXX:-c++} -std=c++20 -O2 -I. bench/pipeline_bench.cpp build-bench/libbelvano_core.a \
  -o build-bench/pipeline_bench
python3 bench/make_test_files.py build-bench/ansi-art.ans build-bench/plain-text.txt
build-bench/pipeline_bench build-bench/ansi-art.ans build-bench/plain-text.txt
