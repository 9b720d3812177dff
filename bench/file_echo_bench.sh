#!/usr/bin/env bash
# File echo throughput: TICs with 10 KB files, each sent on to three
# FILESANDTICS downlinks, processed by one "kestova QUI ECH" run on a small
# system and on a large one (500 echoes and areas, 200 nodes, the echo's
# area holding 50,000 entries, a duplicate database of 1,000,000 records),
# for batches of 100, 1,000 and 5,000 TICs, each run on a fresh copy of the
# system. Beside them, the I/O floor of the same work (bench/io_floor.c:
# only the reads, copies, appends and writes, synced as the file echo syncs
# them), and the system calls per TIC (strace -c -f, when strace is
# installed). Prints one table of medians and the ratios the file echo is
# held to:
#
#   5,000 TICs cost at most 1.3 times per TIC what 100 TICs cost (both systems)
#   the large system at most 1.5 times the small one per TIC
#   the large system within 3 times the I/O floor per TIC
#   at most 100 system calls per TIC on the large system
#   a peak resident size under 64 MB on the large system
#
# Exit code 1 when a ratio is over its limit.
#
#   bench/file_echo_bench.sh [BUILD_DIR]
#
# Settings (environment):
#   COUNTS="100 1000 5000"  TIC counts of the runs
#   RUNS=3                  runs of each count and system (the median is shown)
#   WORK_ROOT=/tmp          where the systems are laid out (its file system is
#                           the one measured: /dev/shm for tmpfs)
#   STRACE_COUNT=1000       TIC count of the strace runs (STRACE=0: none)
#   KEEP=1                  keep the work directory
#   BSO=1                   lay the systems out with a BinkleyTerm-style outbound
#                           (flow lines instead of attach messages)
#
# Needs python3 to lay out the systems and a C compiler for the I/O floor.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
counts=${COUNTS:-100 1000 5000}
runs=${RUNS:-3}
kestova=$build/bin/kestova
setup=$build/bin/kestova-setup
for p in "$kestova" "$setup"; do
  [[ -x $p ]] || { echo "missing $p: build the kestova and kestova-setup targets" >&2; exit 2; }
done

work=$(mktemp -d "${WORK_ROOT:-/tmp}/kvechobench.XXXXXX")
[[ ${KEEP:-0} == 1 ]] || trap 'rm -rf "$work"' EXIT

"${CC:-cc}" -O2 -o "$work/io_floor" "$here/bench/io_floor.c"

# Lays out one system in $1 ("small" or "large"), without inbound files.
make_system() {
  local dir=$1 size=$2
  mkdir -p "$dir"
  python3 - "$dir" "$size" <<'PY'
import os, random, struct, sys, zlib

dir, size = sys.argv[1], sys.argv[2]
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

PY
  (cd "$dir" && "$setup" write --mkdirs kestova.toml >/dev/null)
  ln -sf "$kestova" "$dir/kestova"
}

# The inbound files of the largest run: TICs and their 10 KB files, all
# different; a run takes the first ones.
make_inbound() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys, zlib
dir, tics = sys.argv[1], int(sys.argv[2])
os.makedirs(dir, exist_ok=True)
rnd = random.Random(7)
for i in range(tics):
    data = rnd.randbytes(10240)
    name = f"F{i:07d}.DAT"
    open(os.path.join(dir, name), "wb").write(data)
    tic = (f"Area BENCH-FILES\r\nFile {name}\r\nOrigin 9:100/1\r\nFrom 9:100/1\r\n"
           f"To 9:100/10\r\nDesc Bench file {i}\r\nCRC {zlib.crc32(data):08X}\r\n"
           f"Path 9:100/1 1700000000\r\nSeenby 9:100/1\r\nPw UPPW\r\n")
    open(os.path.join(dir, f"T{i:07d}.TIC"), "wb").write(tic.encode())
PY
}

max=0
for n in $counts; do ((n > max)) && max=$n; done
echo "laying out the small and the large system and $max inbound TICs in $work..."
make_system "$work/tpl/small" small
make_system "$work/tpl/large" large
make_inbound "$work/tpl/inbound" "$max"

# The runs, each on a fresh copy of its system; one JSON line per run.
python3 - "$work" "$counts" "$runs" "${STRACE:-1}" "${STRACE_COUNT:-1000}" <<'PY' > "$work/results"
import json, os, shutil, subprocess, sys, time

work, counts, runs = sys.argv[1], [int(c) for c in sys.argv[2].split()], int(sys.argv[3])
want_strace, strace_count = sys.argv[4] == "1", int(sys.argv[5])
tpl = os.path.join(work, "tpl")
env = dict(os.environ, TZ="EST5EDT")

def fresh(size, tics):
    run = os.path.join(work, "run")
    shutil.rmtree(run, ignore_errors=True)
    shutil.copytree(os.path.join(tpl, size), run, symlinks=True)
    with open(os.path.join(run, "DRIVES.CFG"), "w") as f:
        f.write(f"C: {run}/c\nD: {run}/d\n")
    inbound = os.path.join(run, "c", "IN")
    for i in range(tics):
        for name in (f"F{i:07d}.DAT", f"T{i:07d}.TIC"):
            shutil.copyfile(os.path.join(tpl, "inbound", name), os.path.join(inbound, name))
    return run

def timed(argv, cwd):
    sys.stderr.flush()
    start = time.monotonic()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.monotonic() - start
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, status

def left(run):
    return sum(1 for n in os.listdir(os.path.join(run, "c", "IN")) if n.endswith(".TIC"))

def emit(**kw):
    print(json.dumps(kw), flush=True)

for r in range(runs):
    for tics in counts:
        for size in ("small", "large"):
            run = fresh(size, tics)
            elapsed, cpu, rss, status = timed(["./kestova", "QUI", "ECH"], run)
            emit(kind=size, tics=tics, elapsed=elapsed, cpu=cpu, rss_kb=rss, left=left(run))
        run = fresh("large", tics)
        elapsed, cpu, rss, status = timed([os.path.join(work, "io_floor"), run], run)
        emit(kind="floor", tics=tics, elapsed=elapsed, cpu=cpu, rss_kb=rss, left=left(run))
        print(f"  run {r + 1} of {runs}, {tics} TICs done", file=sys.stderr)

if want_strace and shutil.which("strace"):
    for size in ("small", "large"):
        run = fresh(size, strace_count)
        out = os.path.join(work, f"strace.{size}")
        subprocess.run(["strace", "-c", "-f", "-o", out, "./kestova", "QUI", "ECH"], cwd=run,
                       env=env, stdout=subprocess.DEVNULL, check=False)
        calls, top = 0, []
        for line in open(out):
            f = line.split()
            if len(f) >= 5 and f[-1] == "total":
                calls = int(f[3])
            elif len(f) >= 5 and f[0][0].isdigit() and f[3].isdigit():
                top.append((int(f[3]), f[-1]))
        top.sort(reverse=True)
        emit(kind="strace", system=size, tics=strace_count, calls=calls, top=top[:8],
             left=left(run))
shutil.rmtree(os.path.join(work, "run"), ignore_errors=True)
PY

python3 - "$work/results" "$counts" "${WORK_ROOT:-/tmp}" <<'PY'
import json, statistics, subprocess, sys

rows = [json.loads(l) for l in open(sys.argv[1])]
counts = [int(c) for c in sys.argv[2].split()]
fs = subprocess.run(["stat", "-f", "-c", "%T", sys.argv[3]], capture_output=True,
                    text=True).stdout.strip() or "?"

def med(kind, tics, key):
    v = [r[key] for r in rows if r["kind"] == kind and r["tics"] == tics]
    return statistics.median(v) if v else float("nan")

def per_tic(kind, tics, key="elapsed"):
    return 1000.0 * med(kind, tics, key) / tics

bad = [r for r in rows if r.get("left", 0)]
for r in bad:
    print(f"warning: {r['left']} TICs left in the inbound by a {r['kind']} run of {r['tics']}")

n = sum(1 for r in rows if r["kind"] == "small" and r["tics"] == counts[0])
print(f"\nfile echo on {fs} ({sys.argv[3]}), median of {n} runs, ms per TIC "
      "(elapsed, CPU in brackets)")
print(f"{'TICs':>6} | {'small':>15} | {'large':>15} | {'I/O floor':>9} | {'large/small':>11} | "
      f"{'large/floor':>11} | {'large RSS':>9}")
for t in counts:
    s, l, f = per_tic("small", t), per_tic("large", t), per_tic("floor", t)
    sc, lc = per_tic("small", t, "cpu"), per_tic("large", t, "cpu")
    rss = max((r["rss_kb"] for r in rows if r["kind"] == "large" and r["tics"] == t), default=0)
    print(f"{t:>6} | {s:7.2f} ({sc:5.2f}) | {l:7.2f} ({lc:5.2f}) | {f:9.3f} | {l / s:11.2f} | "
          f"{l / f:11.1f} | {rss / 1024:6.1f} MB")

checks = []
lo, hi = min(counts), max(counts)
if hi != lo:
    for kind in ("small", "large"):
        checks.append((f"{kind}: per TIC at {hi} / at {lo} TICs", per_tic(kind, hi) / per_tic(kind, lo), 1.3))
checks.append(("large / small per TIC (worst count)",
               max(per_tic("large", t) / per_tic("small", t) for t in counts), 1.5))
checks.append(("large / I/O floor per TIC (worst count)",
               max(per_tic("large", t) / per_tic("floor", t) for t in counts), 3.0))
for r in rows:
    if r["kind"] == "strace":
        calls = r["calls"] / r["tics"]
        top = ", ".join(f"{name} {c / r['tics']:.0f}" for c, name in r["top"])
        print(f"system calls per TIC, {r['system']} ({r['tics']} TICs): {calls:.0f} ({top})")
        if r["system"] == "large":
            checks.append(("system calls per TIC, large", calls, 100))
rss = max((r["rss_kb"] for r in rows if r["kind"] == "large"), default=0) / 1024
checks.append(("peak resident size of the large system, MB", rss, 64))

failed = 0
print()
for name, value, limit in checks:
    ok = value <= limit
    failed += not ok
    print(f"{name:45s} {value:8.2f}  (limit {limit:g}){'' if ok else '  OVER'}")
sys.exit(1 if failed else 0)
PY
