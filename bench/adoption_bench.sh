#!/usr/bin/env bash
# Adoption throughput: one "kestova QUI ADO" run over an area directory of
# orphans (1 KB files nobody catalogued) beside an index of as many
# entries, for 1,000 and 10,000 orphans, each on a fresh system. Prints
# the time per adopted file; work linear in the orphans shows about the
# same figure for both counts.
#
#   bench/adoption_bench.sh [BUILD_DIR]
#
# Settings (environment): COUNTS="1000 10000", WORK_ROOT=/tmp, KEEP=1.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
counts=${COUNTS:-1000 10000}
work=$(mktemp -d "${WORK_ROOT:-/tmp}/kvadoptbench.XXXXXX")
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

printf "%8s | %12s | %12s\n" orphans "run (s)" "ms per file"
for n in $counts; do
  dir=$work/sys$n
  mkdir -p "$dir"
  python3 - "$dir" "$n" <<'PY'
import os, struct, sys
dir, n = sys.argv[1], int(sys.argv[2])
open(os.path.join(dir, "kestova.toml"), "w").write("""[system]
Addresses = ['9:100/10']
SystemName = 'Bench BBS'
SysopName = 'Bench Sysop'
Location = 'Nowhere'
TimeZone = 'UTC'
InboundDir = 'C:\\\\IN'
PassThruDir = 'C:\\\\OUT'
NetmailDir = 'C:\\\\NETMAIL'
WorkDir = 'C:\\\\WORK'
EmbeddedDir = 'C:\\\\EMB'
FileBaseDir = 'D:\\\\FB'
TemplateDir = 'C:\\\\TPL'
UplinkListDir = 'C:\\\\UPL'
AnnouncePktDir = 'C:\\\\PKT'
LogPath = 'C:\\\\KESTOVA.LOG'
ScreenMode = 'quiet'
SystemFlags = []
BbsType = 'dir-listings'
DupeMaxEntries = 0
MinFreeSpaceK = 1000
[drives]
C = 'c'
D = 'd'
[[area]]
AreaName = 'BAD_FILES'
AreaDir = 'D:\\\\BAD'
FileBaseName = 'BADFILES'
[[area]]
AreaName = 'BENCH'
AreaDir = 'D:\\\\F\\\\BENCH'
FileBaseName = 'BENCH'
AreaFlags = ['dupe-check']
AreaFlags2 = ['adopt']
SortKey = 'name'
SortOrder = 1
""")
for d in ("c/IN", "c/OUT", "c/NETMAIL", "c/WORK", "c/EMB", "c/PKT", "c/TPL", "c/UPL",
          "d/FB/HDR", "d/FB/IDX", "d/FB/TXT", "d/BAD", "d/F/BENCH"):
    os.makedirs(os.path.join(dir, d), exist_ok=True)
# As many catalogued entries as orphans (their files are not needed).
idx, hdr = bytearray(), bytearray()
for i in range(n):
    name = f"OLD{i:05d}.ZIP".encode()
    idx += name.ljust(13, b"\0") + struct.pack("<iHi", 1600000000 + i, 0x2000, i)
    h = bytearray(128)
    h[0:5] = b"BENCH"
    h[31:31 + len(name)] = name
    hdr += h
open(os.path.join(dir, "d/FB/IDX/BENCH.IDX"), "wb").write(idx)
open(os.path.join(dir, "d/FB/HDR/BENCH.HDR"), "wb").write(hdr)
old = 1600000000
for i in range(n):
    p = os.path.join(dir, f"d/F/BENCH/N{i:07d}.DAT")
    open(p, "wb").write(os.urandom(1024))
    os.utime(p, (old, old))
PY
  (cd "$dir" && "$build/bin/kestova-setup" write --mkdirs kestova.toml >/dev/null)
  printf "C: %s/c\nD: %s/d\n" "$dir" "$dir" > "$dir/DRIVES.CFG"
  ln -sf "$build/bin/kestova" "$dir/kestova"
  sync
  start=$(date +%s.%N)
  (cd "$dir" && TZ=EST5EDT ./kestova QUI ADO >/dev/null)
  end=$(date +%s.%N)
  entries=$(( $(stat -c %s "$dir/d/FB/IDX/BENCH.IDX") / 23 - n ))
  python3 -c "import sys; t=$end-$start; print(f'{$n:8d} | {t:12.2f} | {1000*t/$n:12.3f}   ({$entries} adopted)')"
done
