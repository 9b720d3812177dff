#!/usr/bin/env bash
# Builds Kestova and runs it on the sample system in examples/sample, in a
# fresh copy under build/demo so the repository stays clean: kestova-setup
# writes the record files and creates the directories, a TIC and its file
# arrive in the inbound directory, then a quiet file-echo run with
# announcements and listings ("kestova QUI ECH ANN BAS") handles them; its
# log, the files it wrote, the listing of the area that got the file and the
# flow files of the outbound that binkd sends from are shown.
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
echo "== ./kestova QUI ECH ANN BAS in $(pwd)"
set +e
./kestova QUI ECH ANN BAS
status=$?
set -e
echo "== exit code $status"
log=c/KV/KESTOVA.LOG
if [ -f "$log" ]; then
  echo "== $log"
  # The log is a DOS text file in code page 437.
  { iconv -f CP437 -t UTF-8 "$log" 2>/dev/null || cat "$log"; } | tr -d '\r'
fi
# Where the file went: the area, its file base, the pass-through copies
# and the node's archive, and the announcement packet.
for d in c/KV/INBOUND d/FILES/UTIL d/FILEBASE/IDX d/FILEBASE/HDR d/FILEBASE/TXT \
         c/KV/PASSTHRU c/KV/NETMAIL c/KV/ANNOUNCE; do
  echo "== $d: $(ls "$d" 2>/dev/null | tr '\n' ' ')"
done
# The listing of UTIL, the area that got the file, with the header and
# footer its include lines name (expanded from the sample templates).
for f in c/KV/TEMPLATE/UTIL.HDR d/LISTINGS/UTIL.DIR c/KV/TEMPLATE/UTIL.FTR; do
  if [ -f "$f" ]; then
    echo "== $f"
    tr -d '\r' < "$f"
  fi
done
# What binkd is to send: one flow file per node (the point's direct, the
# zone-1 node's crash in outbound.001), a host path a line, '^' before a
# file that binkd deletes once sent.
for f in $(find outbound* -type f -name '*.?lo' 2>/dev/null | sort); do
  echo "== flow file $f:"
  cat "$f"
done

# The area manager: the point 2:5020/1042.1 asks by netmail (to FileMgr,
# its password as the subject) to link the echo FIDO-PASS and to list its
# links; "kestova QUI MGR" answers with netmail of its own.
msgfield() { printf '%s' "$1"; head -c $(($2 - ${#1})) /dev/zero; }
msgword() { printf "$(printf '\\%03o\\%03o' $(($1 & 255)) $((($1 >> 8) & 255)))"; }
last=$(ls c/KV/NETMAIL | sed -n 's/^\([0-9]*\)\.MSG$/\1/p' | sort -n | tail -1)
request=c/KV/NETMAIL/$((${last:-0} + 1)).MSG
{
  msgfield 'Pat Point' 36; msgfield 'FileMgr' 36; msgfield 'POINTPW' 72
  msgfield '05 Mar 26  09:00:00' 20
  # TimesRead DestNode OrigNode Cost OrigNet DestNet DestZone OrigZone
  # DestPoint OrigPoint ReplyTo Attribute NextReply
  for w in 0 1042 1042 0 5020 5020 2 2 0 1 0 1 0; do msgword "$w"; done
  printf '\001INTL 2:5020/1042 2:5020/1042\r\001FMPT 1\r+FIDO-PASS\r%%LINKED\r---\r'
} > "$request"
echo "== area-manager request $request:"
tail -c +191 "$request" | tr '\r' '\n' | sed 's/\x01/^A/g'
lines=$(wc -l < "$log" 2>/dev/null || echo 0)
echo "== ./kestova QUI MGR"
set +e
./kestova QUI MGR
mgr_status=$?
set -e
echo "== exit code $mgr_status"
echo "== $log, the area manager's lines"
tail -n +$((lines + 1)) "$log" | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; } | tr -d '\r'
# The replies wait for binkd in the point's netmail packet (direct: .dut):
# after the 58-byte packet header, each message's addressee, sender,
# subject and text, ended by a zero byte.
for p in $(find outbound* -type f -name '*.?ut' 2>/dev/null | sort); do
  echo "== netmail packet $p (messages after the 58-byte header):"
  tail -c +59 "$p" | { iconv -f CP437 -t UTF-8 2>/dev/null || cat; } |
    tr '\r\000' '\n\n' | sed 's/\x01/^A/g'
done
[ "$status" -ne 0 ] && exit $status
exit $mgr_status
