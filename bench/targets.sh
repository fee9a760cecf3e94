#!/usr/bin/env bash
# The process-level targets of docs/performance.md ("Start-up, the large APK,
# threads"), each pinned to the cores given and printed with the load
# average, the cores used and the build measured:
#   start-up     apkinfo --version beside an empty C program and the same
#                program linked to libcrypto and libz (hyperfine, one run,
#                interleaved, on the first core given)
#   large APK    apkinfo scan --json large.apk beside aapt dump badging, wall
#                time (hyperfine) and minor page faults (/usr/bin/time)
#   threads      apkinfo scan -r --json -j N over 1,000 links to sample.apk,
#                N = 1, 2, 4, 8, the number of cores given and twice that,
#                interleaved, with the futex calls and context switches of each
#                run where perf can count them; -j 8 / -j 1 against its target
#                (>= 6x on 8 idle cores), and whether any -j past the fastest
#                takes more than 1.25 times its time (a collapse)
#   Python       scan_many(jobs=1, 2, 4, 8) over the 1,000 typical APKs and the
#                Dask command on a started LocalCluster of 1 and 4 worker
#                processes (bench/python_bench.py --skip apk --skip androguard),
#                under the same taskset; PYTHON=0 leaves them out
# Not run by CI: timings need idle cores. The rows that need more cores:
#   bench/targets.sh 0-7       (8 idle cores, nothing else running: -j 8 / -j 1)
#   bench/targets.sh 0-14      (every core: no collapse up to -j $(nproc))
#   bench/targets.sh [CPUS]    (default 13,14: the cores kept idle for timing)
# TOOL=path/to/apkinfo measures that build instead of building build/bench
# (the Python rows then need PYTHONPATH set to that build's package);
# APKS=DIR takes the APKs from DIR instead of making them.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CPUS="${1:-13,14}"
FIRST="${CPUS%%[,-]*}"
BUILD="$ROOT/build/bench"
APKS="${APKS:-$BUILD/apks}"

PYTHON="${PYTHON:-1}"
"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign hyperfine libssl-dev time
if [ -z "${TOOL:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_TESTS=OFF \
    -DAPKINFO_BUILD_PYTHON=ON >/dev/null
  cmake --build "$BUILD" --target apkinfo_tool apkinfo_python >/dev/null
  TOOL="$BUILD/tools/apkinfo/apkinfo"
  export PYTHONPATH="$BUILD/python"
elif [ -z "${PYTHONPATH:-}" ]; then
  PYTHON=0
fi
[ -f "$APKS/large.apk" ] && [ -d "$APKS/corpus" ] || "$HERE/make-apks.sh" "$APKS" >/dev/null

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
printf 'int main(void) { return 0; }\n' >"$WORK/empty.c"
cc -O2 "$WORK/empty.c" -o "$WORK/empty"
cc -O2 "$WORK/empty.c" -o "$WORK/empty-crypto" -Wl,--no-as-needed -lcrypto -lz

ncpus=$(taskset -c "$CPUS" nproc)
load() { cut -d' ' -f1-3 /proc/loadavg; }
median_ms() {  # hyperfine JSON file, command index
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.2f" % (r["median"] * 1000))' "$1" "$2"
}

echo "tool: $TOOL"
echo "cores: $CPUS ($ncpus); load average at the start: $(load)"
echo

echo "### Start-up (core $FIRST)"
taskset -c "$FIRST" hyperfine -N --style none --warmup 200 --runs 3000 --export-json "$WORK/start.json" \
  "$WORK/empty" "$WORK/empty-crypto" "$TOOL --version" >/dev/null 2>&1
echo "| empty C program | the same with libcrypto and libz | apkinfo --version | target |"
echo "|---:|---:|---:|---:|"
echo "| $(median_ms "$WORK/start.json" 0) ms | $(median_ms "$WORK/start.json" 1) ms | $(median_ms "$WORK/start.json" 2) ms | <= 1.0 ms |"
echo "load average: $(load)"
echo

echo "### The large APK (core $FIRST)"
taskset -c "$FIRST" hyperfine -N --style none --warmup 20 --runs 300 --export-json "$WORK/large.json" \
  "$TOOL scan --json $APKS/large.apk" "aapt dump badging $APKS/large.apk" >/dev/null 2>&1
faults() {  # the median of 9 runs' minor page faults
  for _ in 1 2 3 4 5 6 7 8 9; do
    taskset -c "$FIRST" /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1
  done | sort -n | sed -n 5p
}
ours=$(median_ms "$WORK/large.json" 0)
theirs=$(median_ms "$WORK/large.json" 1)
ourFaults=$(faults "$TOOL" scan --json "$APKS/large.apk")
theirFaults=$(faults aapt dump badging "$APKS/large.apk")
echo "| | apkinfo scan --json | aapt dump badging | ratio | target |"
echo "|---|---:|---:|---:|---:|"
echo "| wall | $ours ms | $theirs ms | $(python3 -c "print(f'{$ours/$theirs:.2f}')") | <= 0.5 |"
echo "| minor page faults | $ourFaults | $theirFaults | $(python3 -c "print(f'{$ourFaults/$theirFaults:.2f}')") | <= 1.5 |"
echo "load average: $(load)"
echo

echo "### Threads: 1,000 links to sample.apk (cores $CPUS)"
mkdir "$WORK/small"
for ((i = 0; i < 1000; ++i)); do
  ln "$ROOT/tests/fixtures/real/sample.apk" "$WORK/small/$(printf 'a%04d.apk' "$i")" 2>/dev/null ||
    cp "$ROOT/tests/fixtures/real/sample.apk" "$WORK/small/$(printf 'a%04d.apk' "$i")"
done
jobs=(1 2 4 8 "$ncpus" $((ncpus * 2)))
mapfile -t jobs < <(printf '%s\n' "${jobs[@]}" | sort -nu)
cmds=()
for j in "${jobs[@]}"; do cmds+=("$TOOL scan -r --json -j $j $WORK/small"); done
# Interleaved (each round runs every -j once), so that a burst of other work
# falls on every row alike; medians and the fastest of 30 rounds.
taskset -c "$CPUS" python3 - "$WORK/threads.txt" 30 "${cmds[@]}" <<'EOF'
import os, statistics, sys, time
out, runs, cmds = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
null = os.open(os.devnull, os.O_WRONLY)
def once(c):
    a = time.perf_counter()
    pid = os.posix_spawn(c.split()[0], c.split(), os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
    os.waitpid(pid, 0)
    return time.perf_counter() - a
for c in cmds:
    for _ in range(3):
        once(c)
times = [[] for _ in cmds]
for _ in range(runs):
    for k, c in enumerate(cmds):
        times[k].append(once(c))
with open(out, "w") as f:
    for t in times:
        f.write("%.3f %.3f\n" % (statistics.median(t) * 1000, min(t) * 1000))
EOF
counts() {  # futex calls and context switches of one run (means of 5), where perf can count them
  taskset -c "$CPUS" perf stat -x, -r 5 -e syscalls:sys_enter_futex,context-switches "$@" 2>&1 >/dev/null |
    cut -d, -f1 | paste -sd/ -
}
echo "| -j | wall, median | wall, fastest | speed-up over -j 1 (medians) | futex calls / context switches |"
echo "|---:|---:|---:|---:|---:|"
mapfile -t rows <"$WORK/threads.txt"
base=${rows[0]%% *}
for k in "${!jobs[@]}"; do
  t=${rows[$k]%% *}
  fast=${rows[$k]##* }
  c=$(counts "$TOOL" scan -r --json -j "${jobs[$k]}" "$WORK/small" 2>/dev/null || true)
  echo "| ${jobs[$k]} | $t ms | $fast ms | $(python3 -c "print(f'{$base/$t:.2f}x')") | ${c:-n/a} |"
done
python3 - "$WORK/threads.txt" "$ncpus" "${jobs[@]}" <<'EOF'
import sys
rows = [float(l.split()[0]) for l in open(sys.argv[1])]
ncpus, jobs = int(sys.argv[2]), [int(j) for j in sys.argv[3:]]
t = dict(zip(jobs, rows))
print()
r = t[1] / t[8]
if ncpus >= 8:
    print(f"-j 8 / -j 1: {r:.2f}x (target >= 6x on 8 idle cores): {'met' if r >= 6 else 'not met'}")
else:
    print(f"-j 8 / -j 1: {r:.2f}x on {ncpus} cores (the target needs 8 idle cores: bench/targets.sh 0-7)")
best = rows.index(min(rows))
worst = max(rows[best:])
print(f"no collapse up to -j {max(jobs)}: the slowest -j from the fastest (-j {jobs[best]}) on takes "
      f"{worst / rows[best]:.2f}x its time (limit 1.25x): {'met' if worst <= 1.25 * rows[best] else 'not met'}")
EOF
echo "load average at the end: $(load)"
if [ "$PYTHON" != 0 ]; then
  echo
  echo "### Python: scan_many and the Dask command (cores $CPUS)"
  taskset -c "$CPUS" /usr/bin/python3 "$HERE/python_bench.py" --tool "$TOOL" --apks "$APKS" \
    --skip apk --skip androguard --runs "${RUNS:-5}" || true
fi
