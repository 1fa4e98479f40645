#!/bin/sh
# Format texts are checked where they are written: a call with the right
# arguments compiles, one with too few or too many, or with a bool, does
# not, and the error names the mismatch (or the deleted overload).
#   format_check.sh CXX INCLUDE-DIR...
set -u
cxx=$1
shift
flags="-std=c++20 -fsyntax-only"
for dir in "$@"; do flags="$flags -I$dir"; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
try() {
  printf '#include "zaru/door.h"\nvoid f() { %s; }\n' "$1" >"$work/t.cpp"
  # shellcheck disable=SC2086
  $cxx $flags "$work/t.cpp" >"$work/out" 2>&1
}
status=0
if ! try 'zaru::Print("{} and {:>4}", 1, "x")'; then
  echo "a right call does not compile:" >&2
  cat "$work/out" >&2
  status=1
fi
for call in 'zaru::Print("{} {}", 1)' 'zaru::Format("{}", 1, 2)' 'zaru::Print("}", 1)' \
  'zaru::PrintLine("{}", true)'; do
  if try "$call"; then
    echo "compiles, but should not: $call" >&2
    status=1
  elif ! grep -q "FormatMismatch\|deleted" "$work/out"; then
    echo "fails for another reason: $call" >&2
    cat "$work/out" >&2
    status=1
  fi
done
exit $status
