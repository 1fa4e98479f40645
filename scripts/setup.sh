#!/bin/sh
# Installs what the build and the tests need on a Debian machine, when it is
# missing (through sudo when not root): the compilers (Clang with its
# sanitizer and fuzzer runtimes, clang-tidy, clang-format), GoogleTest, and
# for the end-to-end tests pyte, socat, tmux, strace and libfaketime.
set -e
need=""
for pkg in cmake ninja-build g++ clang clang-tidy clang-format libclang-rt-dev libgtest-dev \
           python3 python3-pyte socat tmux strace libfaketime; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y $need
fi
