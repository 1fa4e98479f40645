#!/bin/sh
# Builds the door, makes a demo BBS with a local caller and starts the door in
# this terminal, as the BBS would. BELVANO_BUILD_DIR picks another build
# directory (default: build).
set -e
cd "$(dirname "$0")/.."
build="${BELVANO_BUILD_DIR:-build}"
sh scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
demo="$PWD/demo-bbs"
[ -f "$demo/CONFIG.RA" ] || "./$build/belvano-sysop" make-bbs "$demo" --name "Demo Caller"
cd "$demo"
RA="$demo" exec "../$build/belvano" "$@"
