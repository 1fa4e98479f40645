#!/bin/sh
# Formats every C++ source of the repository with .clang-format, in place.
#
#   scripts/format.sh           rewrite the files
#   scripts/format.sh --check   change nothing: list each file that would
#                               change with its count of changed lines, and
#                               end with status 1 when there is any
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if [ "${1:-}" != "--check" ]; then
  # shellcheck disable=SC2086
  clang-format -i $files
  exit 0
fi
lines=0
count=0
for f in $files; do
  n=$(clang-format "$f" | diff "$f" - | grep -c '^<' || true)
  if [ "$n" -gt 0 ]; then
    echo "$f: $n lines"
    lines=$((lines + n))
    count=$((count + 1))
  fi
done
echo "format: $lines lines in $count files differ from .clang-format"
[ "$count" -eq 0 ]
