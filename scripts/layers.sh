#!/bin/sh
# Prints how often each folder includes another's headers, and fails when a
# folder includes one of a layer above it, or when docs/code-map.md misses a
# source file. The layers, bottom to top:
#   platform -> session -> input -> output -> door -> board
# Each may include only its own layer and those below. zaru/, the kit's
# public headers, is part of the door layer and includes only itself. The
# board and examples/ (doors built on the installed kit) may include only
# the kit's public headers. tools/, tests/, bench/ and fuzz/ stand above
# them all and are not checked.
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
# The kit's public headers: zaru/, the platform seams and the RA files'
# layouts (installed with it, see CMakeLists.txt). zaru/ includes only itself (testing.h the fakes
# too); the board and the example doors include only public headers, their
# own, and the system's (<...>: the project's own are always in quotes).
public_seams="platform/platform.h platform/clock.h platform/console.h platform/os.h platform/serial.h platform/bytes.h platform/monitor.h platform/cp437.h session/exitinfo.h session/ra_files.h"
not_public() {
  grep -n '^#include ["<]' "$1" | while IFS= read -r line; do
    inc=$(echo "$line" | sed 's/^[0-9]*:#include [<"]\([^>"]*\)[>"].*/\1/')
    case "$inc" in
      zaru/*) continue ;;
    esac
    for prefix in $2; do
      case "$inc" in
        "$prefix"*) continue 2 ;;
      esac
    done
    case "$line" in
      *"#include <"*) continue ;;
    esac
    [ "${inc#*/}" = "$inc" ] && [ "$3" = "own" ] && continue
    for seam in $public_seams; do
      [ "$inc" = "$seam" ] && [ "$3" != "zaru" ] && continue 2
    done
    echo "$line"
  done
}
for f in zaru/*.h board/*.h board/*.cpp tools/*.h tools/*.cpp examples/*/*.cpp examples/*/*.h; do
  [ -e "$f" ] || continue
  case "$f" in
    zaru/testing.h) allowed="tests/support/fakes.h" kind=zaru ;;
    zaru/*) allowed="zaru/" kind=zaru ;;
    board/*) allowed="board/" kind=board ;;
    tools/*) allowed="board/ tools/" kind=board ;;
    *) allowed="zaru/" kind=own ;;
  esac
  bad=$(not_public "$f" "$allowed" "$kind")
  if [ -n "$bad" ]; then
    echo "$f includes more than the kit's public headers:" >&2
    echo "$bad" | sed 's/^/  /' >&2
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
