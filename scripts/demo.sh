#!/bin/sh
# Builds the door (scripts/build.sh, in build-test), makes a demo BBS with a
# local caller and starts the door in this terminal, as the BBS would.
# BELVANO_BUILD_DIR picks another build directory.
set -e
cd "$(dirname "$0")/.."
export BUILD="${BELVANO_BUILD_DIR:-build-test}"
sh scripts/setup.sh
sh scripts/build.sh
demo="$PWD/demo-bbs"
[ -f "$demo/CONFIG.RA" ] || "./$BUILD/belvano-sysop" make-bbs "$demo" --name "Demo Caller"
cd "$demo"
RA="$demo" exec "../$BUILD/belvano" "$@"
