#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang in build-fuzz/, the libraries
# they use instrumented as well (libFuzzer, address and undefined-behaviour
# sanitizers), and runs each target for FUZZ_SECONDS seconds (30) starting
# from its seed corpus in fuzz/corpus/<target>/. Inputs it finds go to a
# scratch corpus in build-fuzz/corpus/; an input that crashes a target is
# kept as build-fuzz/crash-<target>-* and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzz
seconds=${FUZZ_SECONDS:-30}
cxx=$(command -v clang++-14 || command -v clang++)
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz
for t in tic_reader stored_message packet; do
  work=build-fuzz/corpus/$t
  rm -rf "$work"
  mkdir -p "$work"
  echo "== fuzz_$t for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    build-fuzz/bin/fuzz_$t -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crash-$t-" "$work" "fuzz/corpus/$t"
done
