#!/bin/sh
# Prints how often each folder includes another's headers, and fails when a
# folder includes one of a layer above it, or when docs/code-map.md misses a
# source file. The layers, bottom to top:
#   platform -> session -> input -> output -> door -> board
# Each may include only its own layer and those below. zaru/, the kit's
# public headers, is part of the door layer and includes only itself.
# examples/ (doors built on the installed kit) may include only the public
# headers. tools/, tests/, bench/ and fuzz/ stand above them all and are
# not checked.
cd "$(dirname "$0")/.."
layers="platform session input output door board"
rank() {
  [ "$1" = "zaru" ] && set -- door
  i=0
  for l in $layers; do
    [ "$l" = "$1" ] && echo $i && return
    i=$((i + 1))
  done
  echo 99
}
status=0
for from in $layers zaru tools; do
  for to in $layers zaru; do
    [ "$from" = "$to" ] && continue
    n=$(cat "$from"/*.h "$from"/*.cpp 2>/dev/null | grep -c "^#include \"$to/")
    [ "$n" -eq 0 ] && continue
    mark=""
    if [ "$(rank "$to")" -gt "$(rank "$from")" ]; then
      mark="  <- points up"
      status=1
    fi
    echo "$from -> $to: $n$mark"
  done
done
if [ $status -ne 0 ]; then
  echo "An include points up a layer; the files:" >&2
  for from in $layers; do
    for to in $layers; do
      [ "$(rank "$to")" -gt "$(rank "$from")" ] || continue
      grep -n "^#include \"$to/" "$from"/*.h "$from"/*.cpp 2>/dev/null | sed 's/^/  /' >&2
    done
  done
fi
# The public headers include only each other (and the test-support one the
# fakes); the examples only them and their own.
public_only() {
  grep -n '^#include ["<]' "$1" | grep -v '^[0-9]*:#include <[a-z_/]*>$' |
    grep -v '^[0-9]*:#include "[a-z_]*\.h"$' |
    grep -v '^[0-9]*:#include [<"]zaru/' | grep -v "^[0-9]*:#include \"$2"
}
for f in zaru/*.h examples/*/*.cpp examples/*/*.h; do
  [ -e "$f" ] || continue
  allowed="zaru/"
  [ "$f" = "zaru/testing.h" ] && allowed="tests/support/fakes.h"
  if public_only "$f" "$allowed" >/dev/null; then
    echo "$f includes more than the kit's public headers:" >&2
    public_only "$f" "$allowed" | sed 's/^/  /' >&2
    status=1
  fi
done
# The code map names every source file of the layers and the tools.
for d in $layers zaru tools; do
  for f in "$d"/*.h "$d"/*.cpp; do
    [ -e "$f" ] || continue
    if ! grep -q "\`$f\`" docs/code-map.md; then
      echo "docs/code-map.md does not list $f" >&2
      status=1
    fi
  done
done
exit $status
