#!/usr/bin/env bash
# File echo throughput: 1,000 TICs with 10 KB files, each sent on to three
# FILESANDTICS downlinks, processed by one "kestova QUI ECH" run on a small
# system and on a large one (500 echoes and areas, 200 nodes, the echo's
# area holding 50,000 entries, a duplicate database of 1,000,000 records).
# Prints TICs per second for both and the ratio of the per-TIC costs; the
# large system may cost at most twice as much per TIC. Exit code 1 when it
# costs more.
#
#   bench/file_echo_bench.sh [BUILD_DIR] [TIC_COUNT]
#
# BSO=1 lays the systems out with a BinkleyTerm-style outbound: flow lines
# instead of attach messages.
#
# Needs python3 to lay out the systems. Work files go to a directory under
# /tmp that is removed at the end (KEEP=1 keeps it).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
tics=${2:-1000}
kestova=$build/bin/kestova
setup=$build/bin/kestova-setup
for p in "$kestova" "$setup"; do
  [[ -x $p ]] || { echo "missing $p: build the kestova and kestova-setup targets" >&2; exit 2; }
done

work=$(mktemp -d /tmp/kvechobench.XXXXXX)
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

# Lays out one system in $1: "small" or "large".
make_system() {
  local dir=$1 size=$2
  mkdir -p "$dir"
  python3 - "$dir" "$size" "$tics" <<'PY'
import os, random, struct, sys, zlib

dir, size, tics = sys.argv[1], sys.argv[2], int(sys.argv[3])
large = size == "large"
n_echoes = 500 if large else 5
n_nodes = 200 if large else 5
n_entries = 50000 if large else 0
n_dupes = 1000000 if large else 0
rnd = random.Random(1042)

out = []
w = out.append
w("""[system]
Addresses = ['9:100/10']
SystemName = 'Bench BBS'
SysopName = 'Bench Sysop'
Location = 'Nowhere'
TimeZone = 'UTC'
InboundDir = 'C:\\IN'
PassThruDir = 'C:\\OUT'
NetmailDir = 'C:\\NETMAIL'
WorkDir = 'C:\\WORK'
EmbeddedDir = 'C:\\EMB'
FileBaseDir = 'D:\\FB'
TemplateDir = 'C:\\TPL'
UplinkListDir = 'C:\\UPL'
AnnouncePktDir = 'C:\\PKT'
LogPath = 'C:\\KESTOVA.LOG'
LogAllMarks = true
LogStyle = 1
ScreenMode = 'quiet'
SystemFlags = []
BbsType = 'dir-listings'
UseBadFilesArea = true
DupeMaxEntries = 0
HistoryDays = 90
MinFreeSpaceK = 1000
ShareRetries = 1
ShareRetryDelay = 1

[drives]
C = 'c'
D = 'd'

[[area]]
AreaName = 'BAD_FILES'
AreaDir = 'D:\\BAD'
FileBaseName = 'BADFILES'
""")
if os.environ.get("BSO") == "1":
    # The attaches as flow lines of a BinkleyTerm-style outbound.
    w("""
[bso]
Outbound = 'outbound'
""")
# Filler areas and echoes first: the bench echo is the last one found.
fillers = n_nodes - 4
for i in range(n_echoes - 1):
    links = f"{{ Node = '9:200/{i % fillers + 1}', Flags = ['uplink'] }}"
    if fillers > 1:
        links += f", {{ Node = '9:200/{(i + 1) % fillers + 1}' }}"
    w(f"""
[[area]]
AreaName = 'AREA{i:04d}'
AreaDir = 'D:\\F\\A{i:04d}'
FileBaseName = 'A{i:04d}'
AreaFlags = ['dupe-check']

[[echo]]
EchoTag = 'ECHO-{i:04d}'
EchoArea = 'AREA{i:04d}'
HomeArea = 'AREA{i:04d}'
EchoFlags = ['forward', 'delete-tic', 'delete-file']
AkaUse = [1]
Links = [ {links} ]
""")
w("""
[[area]]
AreaName = 'BENCH'
AreaDir = 'D:\\F\\BENCH'
FileBaseName = 'BENCH'
AreaFlags = ['dupe-check']
SortKey = 'name'
SortOrder = 1

[[echo]]
EchoTag = 'BENCH-FILES'
EchoArea = 'BENCH'
HomeArea = 'BENCH'
EchoFlags = ['forward', 'delete-tic', 'delete-file']
AkaUse = [1]
Links = [
  { Node = '9:100/1', Flags = ['uplink'] },
  { Node = '9:100/2' },
  { Node = '9:100/3' },
  { Node = '9:100/4' },
]
""")
# Filler nodes first: the bench's own nodes are found last.
for i in range(fillers):
    w(f"""
[[node]]
NodeAddress = '9:200/{i + 1}'
NodeSysop = 'Filler {i}'
NodePassword = 'PW{i}'
TicMode = 'FILESANDTICS'
""")
w("""
[[node]]
NodeAddress = '9:100/1'
NodeSysop = 'Uplink'
NodePassword = 'UPPW'
TicMode = 'FILESANDTICS'
AutoAreaMode = 'none'
""")
for n in (2, 3, 4):
    w(f"""
[[node]]
NodeAddress = '9:100/{n}'
NodeSysop = 'Downlink {n}'
NodePassword = 'DOWN{n}'
TicMode = 'FILESANDTICS'
NodeFlavour = 'hold'
""")
open(os.path.join(dir, "kestova.toml"), "w").write("".join(out))

def mkdir(p):
    os.makedirs(os.path.join(dir, p), exist_ok=True)

for d in ("c/IN", "c/OUT", "c/NETMAIL", "c/WORK", "c/EMB", "c/PKT", "c/TPL", "c/UPL",
          "d/FB/HDR", "d/FB/IDX", "d/FB/TXT", "d/BAD", "d/F/BENCH"):
    mkdir(d)

# The bench area's file base: index, headers and one description line each.
idx, hdr, txt = bytearray(), bytearray(), bytearray()
for i in range(n_entries):
    name = f"OLD{i:05d}.ZIP".encode()
    date = 1600000000 + i
    idx += name.ljust(13, b"\0") + struct.pack("<iHi", date, 0x2000, i)
    h = bytearray(128)
    h[0:5] = b"BENCH"
    h[31:31 + len(name)] = name
    struct.pack_into("<Iiiiii", h, 76, 0, 10240, date, len(txt), 1 << 0, 0)
    struct.pack_into("<H", h, 92, 1)
    struct.pack_into("<I", h, 94, zlib.crc32(name))
    struct.pack_into("<H", h, 100, 0x2000)
    hdr += h
    txt += b"An old file of the bench area\r\n"
open(os.path.join(dir, "d/FB/IDX/BENCH.IDX"), "wb").write(idx)
open(os.path.join(dir, "d/FB/HDR/BENCH.HDR"), "wb").write(hdr)
open(os.path.join(dir, "d/FB/TXT/BENCH.TXT"), "wb").write(txt)

# Duplicate database: random CRCs of other areas.
with open(os.path.join(dir, "KVDUPE.DAT"), "wb") as f:
    chunk = 100000
    for start in range(0, n_dupes, chunk):
        f.write(rnd.randbytes(8 * min(chunk, n_dupes - start)))

# The inbound: TICs and their 10 KB files, all different.
for i in range(tics):
    data = rnd.randbytes(10240)
    name = f"F{i:07d}.DAT"
    open(os.path.join(dir, "c/IN", name), "wb").write(data)
    tic = (f"Area BENCH-FILES\r\nFile {name}\r\nOrigin 9:100/1\r\nFrom 9:100/1\r\n"
           f"To 9:100/10\r\nDesc Bench file {i}\r\nCRC {zlib.crc32(data):08X}\r\n"
           f"Path 9:100/1 1700000000\r\nSeenby 9:100/1\r\nPw UPPW\r\n")
    open(os.path.join(dir, "c/IN", f"T{i:07d}.TIC"), "wb").write(tic.encode())
PY
  (cd "$dir" && "$setup" write --mkdirs kestova.toml >/dev/null)
  ln -sf "$kestova" "$dir/kestova"
}

# Runs the file echo in $1 and prints the elapsed seconds, and the CPU
# seconds (user + system) in $work/cpu.$2: on a shared machine the elapsed
# time also holds the waits for other programs' disk writes.
run_echo() {
  local dir=$1 name=$2
  python3 - "$dir" "$work/cpu.$name" <<'PY'
import os, resource, subprocess, sys, time
dir, cpu_file = sys.argv[1], sys.argv[2]
env = dict(os.environ, TZ="EST5EDT")
start = time.monotonic()
subprocess.run(["./kestova", "QUI", "ECH"], cwd=dir, env=env, stdout=subprocess.DEVNULL,
               check=False)
elapsed = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
open(cpu_file, "w").write(f"{usage.ru_utime + usage.ru_stime:.2f}")
print(f"{elapsed:.3f}")
PY
}

report() {
  local name=$1 dir=$2 secs=$3
  local left done
  left=$(find "$dir/c/IN" -name '*.TIC' | wc -l)
  done=$((tics - left))
  python3 -c "print(f'$name: {$done} of {$tics} TICs in {$secs} s, {$done / $secs:.1f} TICs/s' +
               f' (CPU {$(cat "$work/cpu.$name"):.2f} s)')"
  [[ $left -eq 0 ]] || echo "$name: $left TICs were not processed (see $dir/c/KESTOVA.LOG)" >&2
}

echo "laying out the small and the large system..."
make_system "$work/small" small
make_system "$work/large" large
if [[ ${SETUP_ONLY:-0} == 1 ]]; then
  trap - EXIT
  echo "systems laid out in $work"
  exit 0
fi

small=$(run_echo "$work/small" small)
report small "$work/small" "$small"
large=$(run_echo "$work/large" large)
report large "$work/large" "$large"

python3 - "$small" "$large" <<'PY'
import sys
small, large = float(sys.argv[1]), float(sys.argv[2])
ratio = large / small
print(f"per-TIC cost, large / small: {ratio:.2f} (limit 2.00)")
sys.exit(0 if ratio <= 2.0 else 1)
PY
