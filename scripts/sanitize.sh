#!/usr/bin/env bash
# Developers run this before a release: every test built with the address
# and undefined-behaviour sanitizers (g++) in build-asan/ and run there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
# The sanitizers make g++ see uninitialized values in library code
# (<regex>) that are not there: that warning is no error here.
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -Wno-maybe-uninitialized"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 TZ=EST5EDT \
  ctest --output-on-failure -j"$(nproc)"
