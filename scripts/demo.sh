#!/usr/bin/env bash
# Builds Kestova and runs it on the sample system in examples/sample, in a
# fresh copy under build/demo so the repository stays clean: kestova-setup
# writes the record files and creates the directories, a TIC and its file
# arrive in the inbound directory, then a quiet file-echo run with
# announcements ("kestova QUI ECH ANN") handles them; its log and the files
# it wrote are shown.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh build
scripts/build.sh
demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp -r examples/sample/. "$demo/"
cd "$demo"
echo "== kestova-setup write --mkdirs kestova.toml"
"$root/build/bin/kestova-setup" write --mkdirs kestova.toml
# A file that has just arrived from the hub, for the file echo to handle.
cp "$root"/examples/demo-inbound/* c/KV/INBOUND/
# The system directory holds a link to the program, as a sysop keeps it.
ln -s "$root/build/bin/kestova" kestova
echo "== ./kestova QUI ECH ANN in $(pwd)"
set +e
./kestova QUI ECH ANN
status=$?
set -e
echo "== exit code $status"
log=c/KV/KESTOVA.LOG
if [ -f "$log" ]; then
  echo "== $log"
  # The log is a DOS text file in code page 437.
  { iconv -f CP437 -t UTF-8 "$log" 2>/dev/null || cat "$log"; } | tr -d '\r'
fi
# Where the file went: the area, its file base, the outbound TICs, the
# attach netmail and the announcement packet.
for d in c/KV/INBOUND d/FILES/UTIL d/FILEBASE/IDX d/FILEBASE/HDR d/FILEBASE/TXT \
         c/KV/PASSTHRU c/KV/NETMAIL c/KV/ANNOUNCE; do
  echo "== $d: $(ls "$d" 2>/dev/null | tr '\n' ' ')"
done
exit $status
