#!/bin/sh
# The long reliability runs, kept out of the default test run:
#   1. twenty nodes saving one board at once, ROUNDS rounds (default 20);
#   2. the save killed at random moments, KILLS times (default 1000);
#   3. SESSIONS caller sessions (default 1000), LANES nodes at a time
#      (default 4), scripted and random callers with garbage and hang-ups.
#
#   scripts/soak.sh [SESSIONS]
#
# Builds into $BUILD (default build-soak) with the sanitizers on. SOAK_SEED
# makes the random parts repeatable.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build-soak}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
SESSIONS=${1:-1000}
LANES=${LANES:-4}
ROUNDS=${ROUNDS:-20}
KILLS=${KILLS:-1000}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DBELVANO_SANITIZE=ON -DBELVANO_WERROR=ON >/dev/null
cmake --build "$BUILD" -j8 --target belvano belvano-sysop tool_save_loop >/dev/null

export BELVANO_BIN="$BUILD/belvano" BELVANO_SYSOP="$BUILD/belvano-sysop"
status=0
start=$(date +%s)
BELVANO_NODE_ROUNDS=$ROUNDS python3 "$ROOT/tests/e2e/test_reliability_nodes.py" || status=1
echo "soak: $ROUNDS rounds of 20 nodes in $(($(date +%s) - start)) s"
start=$(date +%s)
BELVANO_CRASH_RUNS=$KILLS python3 "$ROOT/tests/e2e/test_reliability_crash.py" || status=1
echo "soak: $KILLS killed saves in $(($(date +%s) - start)) s"
python3 "$ROOT/tests/reliability/soak.py" "$BELVANO_BIN" "$BELVANO_SYSOP" "$SESSIONS" "$LANES" || status=1
exit $status
