#!/bin/sh
# Installs the door kit into a temporary prefix, builds every example door
# out of tree on it through find_package(zaru) alone (and runs the tests an
# example brings), builds one more time with the kit taken in by
# add_subdirectory and no GoogleTest, then runs each example end to end as
# a host's stdio door (tests/e2e/examples.py).
set -e
cd "$(dirname "$0")/.."
src=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-4}
cmake -S . -B "$work/kit" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBELVANO_WERROR=ON >/dev/null
cmake --build "$work/kit" --target zaru_kit zaru_testing -j "$jobs"
cmake --install "$work/kit" --prefix "$work/prefix" --component zaru >/dev/null
echo "installed: $(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
for dir in examples/*/; do
  name=$(basename "$dir")
  cmake -S "$dir" -B "$work/build-$name" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
  cmake --build "$work/build-$name" -j "$jobs"
  if [ -f "$work/build-$name/CTestTestfile.cmake" ]; then
    ctest --test-dir "$work/build-$name" --output-on-failure
  fi
done
# The kit inside another project's tree, without the test framework.
mkdir -p "$work/embed"
cat >"$work/embed/CMakeLists.txt" <<EOT
cmake_minimum_required(VERSION 3.20)
project(embedded_wall LANGUAGES CXX)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
add_subdirectory("$src" zaru EXCLUDE_FROM_ALL)
add_executable(wall "$src/examples/wall/wall.cpp")
target_link_libraries(wall PRIVATE zaru::kit)
EOT
cmake -S "$work/embed" -B "$work/embed/build" -G Ninja >/dev/null
cmake --build "$work/embed/build" --target wall -j "$jobs"
EXAMPLES_BIN="$work" python3 tests/e2e/examples.py
