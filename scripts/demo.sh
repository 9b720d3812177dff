#!/usr/bin/env bash
# Builds Kestova and runs it on the sample system in examples/, in a fresh
# copy under build/demo so the repository stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp -r examples/sample/. "$demo/"
cd "$demo"
echo "== kestova QUI ALL in $(pwd)"
set +e
./setup.sh
status=$?
set -e
echo "== exit code $status"
exit $status
