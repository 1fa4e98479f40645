#!/bin/sh
# The benchmark suite in one command: a Release build of its own
# (build-bench), then every figure against its baseline from the same run.
#
#   bench/run.sh [--quick] [--all] [--only WORD]
#
# BELVANO_PEER_SOURCE=DIR names a source tree of the peer door kit
# (OpenDoors): its simplest example door is built in build-bench/peer and
# its memory measured beside the door's.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBELVANO_TESTS=OFF \
  -DBELVANO_SANITIZE=OFF -DBELVANO_BENCH=ON >/dev/null
cmake --build build-bench --target belvano belvano-sysop pipeline_bench echo_baseline >/dev/null
${CC:-cc} -O2 -o build-bench/save_baseline bench/save_baseline.c
${CC:-cc} -O2 -o build-bench/first_byte_baseline bench/first_byte_baseline.c
${CC:-cc} -O2 -o build-bench/start_files_baseline bench/start_files_baseline.c
if [ -n "$BELVANO_PEER_SOURCE" ]; then
  # Its library linked into the example, as the door's kit is.
  cmake -S "$BELVANO_PEER_SOURCE" -B build-bench/peer -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DOPENDOORS_BUILD_SHARED=OFF -DOPENDOORS_BUILD_STATIC=ON -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench/peer --target ex_hello >/dev/null
  set -- --peer build-bench/peer/bin/ex_hello "$@"
fi
exec python3 bench/door_bench.py build-bench . "$@"
