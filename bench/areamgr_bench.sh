#!/usr/bin/env bash
# Area manager throughput: one "kestova QUI MGR" run over a netmail
# directory of 1,000 and of 10,000 stored messages, one in ten a request
# to the area manager from a known node (a query of its links, answered by
# a reply message), the rest mail for others. Prints the time per message;
# work linear in the messages shows about the same figure for both counts.
#
#   bench/areamgr_bench.sh [BUILD_DIR]
#
# Settings (environment): COUNTS="1000 10000", WORK_ROOT=/tmp, KEEP=1.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
counts=${COUNTS:-1000 10000}
work=$(mktemp -d "${WORK_ROOT:-/tmp}/kvmgrbench.XXXXXX")
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

printf "%8s | %12s | %12s\n" messages "run (s)" "ms per msg"
for n in $counts; do
  dir=$work/sys$n
  mkdir -p "$dir"
  python3 - "$dir" "$n" <<'PY'
import os, struct, sys
dir, n = sys.argv[1], int(sys.argv[2])
nodes = "".join(f"""
[[node]]
NodeAddress = '9:100/{i}'
NodeSysop = 'Sysop {i}'
NodePassword = 'PW{i}'
TicMode = 'FILESANDTICS'
""" for i in range(1, 21))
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
SystemFlags = ['area-manager']
BbsType = 'dir-listings'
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
[[echo]]
EchoTag = 'BENCH-FILES'
EchoArea = 'BENCH'
EchoFlags = ['forward']
Links = [ { Node = '9:100/1', Flags = ['uplink'] }, { Node = '9:100/2' } ]
""" + nodes)
for d in ("c/IN", "c/OUT", "c/NETMAIL", "c/WORK", "c/EMB", "c/PKT", "c/TPL", "c/UPL",
          "d/FB/HDR", "d/FB/IDX", "d/FB/TXT", "d/BAD", "d/F/BENCH"):
    os.makedirs(os.path.join(dir, d), exist_ok=True)
def field(s, w):
    return s.encode().ljust(w, b"\0")[:w]
for i in range(n):
    node = i % 20 + 1
    mgr = i % 10 == 0
    to = "FileMgr" if mgr else f"Someone {i}"
    subj = f"PW{node}" if mgr else f"Hello {i}"
    h = (field(f"Sysop {node}", 36) + field(to, 36) + field(subj, 72) +
         field("01 Jan 24  12:00:00", 20) +
         struct.pack("<13H", 0, 10, node, 0, 100, 100, 9, 9, 0, 0, 0, 0x0001, 0))
    assert len(h) == 190
    body = (f"\x01INTL 9:100/10 9:100/{node}\r\x01MSGID: 9:100/{node} {i:08x}\r"
            + ("%QUERY\r" if mgr else "Some text\r")).encode() + b"\0"
    open(os.path.join(dir, f"c/NETMAIL/{i + 1}.MSG"), "wb").write(h + body)
PY
  (cd "$dir" && "$build/bin/kestova-setup" write --mkdirs kestova.toml >/dev/null)
  printf "C: %s/c\nD: %s/d\n" "$dir" "$dir" > "$dir/DRIVES.CFG"
  ln -sf "$build/bin/kestova" "$dir/kestova"
  sync
  start=$(date +%s.%N)
  (cd "$dir" && TZ=EST5EDT ./kestova QUI MGR >/dev/null)
  end=$(date +%s.%N)
  msgs=$(ls "$dir/c/NETMAIL" | wc -l)
  python3 -c "t=$end-$start; print(f'{$n:8d} | {t:12.2f} | {1000*t/$n:12.3f}   ($msgs messages after the run)')"
done
