#!/usr/bin/env bash
# Installs the Debian packages that Kestova needs, only those missing.
# Usage: scripts/deps.sh build|test|fuzz
set -euo pipefail
build_pkgs=(g++ cmake make pkg-config zlib1g-dev libtomlplusplus-dev libgtest-dev)
# The archivers that the DOS front-ends drive: a run needs them, not only the tests.
run_pkgs=(zip unzip arj lhasa jlha-utils arc nomarch unar)
test_pkgs=(libbenchmark-dev unrar-free crashmail binkd clamav tmux)
# The fuzz targets (scripts/fuzz.sh): clang and its libFuzzer runtime.
fuzz_pkgs=(clang-14 libclang-rt-14-dev)
want=("${build_pkgs[@]}" "${run_pkgs[@]}")
if [ "${1:-build}" = test ]; then want+=("${test_pkgs[@]}"); fi
if [ "${1:-build}" = fuzz ]; then want+=("${fuzz_pkgs[@]}"); fi
missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
