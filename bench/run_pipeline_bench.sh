#!/bin/sh
# The drawing figure alone: the output pipeline against cat into a socket
# link (the whole suite is bench/run.sh).
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELVANO_TESTS=OFF \
  -DBELVANO_SANITIZE=OFF -DBELVANO_BENCH=ON >/dev/null
cmake --build build-bench --target pipeline_bench >/dev/null
python3 bench/make_test_files.py build-bench/ansi-art.ans build-bench/plain-text.txt
build-bench/pipeline_bench build-bench/ansi-art.ans build-bench/plain-text.txt
