#!/bin/sh
# Builds the fuzz targets with clang and runs every one of them for a set
# time, several at once, each on its own corpus under $BUILD/corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 60 per target; TARGETs default to every fuzz/*_fuzz.cpp.
# Environment: BUILD (default build-fuzz-rel), JOBS (targets at once,
# default 8). Findings land in $BUILD/artifacts/<target>/; the script ends
# with status 1 when there is any. Logs are in $BUILD/fuzz-logs/.
set -eu

SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-build-fuzz-rel}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
JOBS=${JOBS:-8}

CXX=${CXX:-clang++} cmake -S "$ROOT" -B "$BUILD" -G Ninja -DBELVANO_FUZZ=ON -DBELVANO_TESTS=OFF -DBELVANO_WERROR=ON \
  >/dev/null
cmake --build "$BUILD" -j8

if [ $# -gt 0 ]; then
  TARGETS="$*"
else
  TARGETS=$(cd "$ROOT/fuzz" && ls *_fuzz.cpp | sed 's/\.cpp$//')
fi

# Seeds: the files of a test BBS made by the sysop tool, and a few more.
SEEDS=$(mktemp -d)
trap 'rm -rf "$SEEDS"' EXIT
"$BUILD/belvano-sysop" make-bbs "$SEEDS/bbs" --remote 2400 --name "Test Caller" >/dev/null
python3 "$ROOT/tests/reliability/fuzz_seeds.py" "$SEEDS/bbs" "$ROOT" "$BUILD/corpus"

mkdir -p "$BUILD/fuzz-logs" "$BUILD/artifacts"
# The fuzzers keep their scratch files in memory when they can.
SCRATCH=/dev/shm
[ -d "$SCRATCH" ] && [ -w "$SCRATCH" ] || SCRATCH=${TMPDIR:-/tmp}

run_one() {
  t=$1
  mkdir -p "$BUILD/corpus/${t%_fuzz}" "$BUILD/artifacts/$t"
  dict=""
  [ -f "$ROOT/fuzz/$t.dict" ] && dict="-dict=$ROOT/fuzz/$t.dict"
  # shellcheck disable=SC2086
  TMPDIR=$SCRATCH "$BUILD/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -max_len=16384 -print_final_stats=1 $dict -artifact_prefix="$BUILD/artifacts/$t/" \
    "$BUILD/corpus/${t%_fuzz}" >"$BUILD/fuzz-logs/$t.log" 2>&1 || true
}

running=0
for t in $TARGETS; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait
    running=0
  fi
done
wait

status=0
printf '%-18s %12s %8s %8s %8s  %s\n' TARGET EXECS EXEC/S COV CORPUS FINDINGS
for t in $TARGETS; do
  log=$BUILD/fuzz-logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  corpus=$(ls "$BUILD/corpus/${t%_fuzz}" | wc -l)
  findings=$(ls "$BUILD/artifacts/$t" | wc -l)
  [ "$findings" -gt 0 ] && status=1
  printf '%-18s %12s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "${speed:-?}" "${cov:-?}" "$corpus" "$findings"
done
exit $status
