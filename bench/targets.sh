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
#                N = 1, 2, ... up to 8 and the number of cores given, with the
#                futex calls of each run where perf can count them
# The Python rows (scan_many, the Dask command) are bench/python.sh's; run it
# under the same taskset. Not run by CI: timings need idle cores.
#   bench/targets.sh [CPUS]    (default 13,14: the cores kept idle for timing)
# TOOL=path/to/apkinfo measures that build instead of building build/bench;
# APKS=DIR takes large.apk from DIR instead of making it.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CPUS="${1:-13,14}"
FIRST="${CPUS%%[,-]*}"
BUILD="$ROOT/build/bench"
APKS="${APKS:-$BUILD/apks}"

"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign hyperfine libssl-dev time
if [ -z "${TOOL:-}" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target apkinfo_tool >/dev/null
  TOOL="$BUILD/tools/apkinfo/apkinfo"
fi
[ -f "$APKS/large.apk" ] || "$HERE/make-apks.sh" "$APKS" >/dev/null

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
jobs=(1 2)
for j in 4 8 "$ncpus"; do
  if [ "$j" -le "$ncpus" ] || [ "$j" -eq 8 ]; then jobs+=("$j"); fi
done
mapfile -t jobs < <(printf '%s\n' "${jobs[@]}" | sort -nu)
cmds=()
for j in "${jobs[@]}"; do cmds+=("$TOOL scan -r --json -j $j $WORK/small"); done
taskset -c "$CPUS" hyperfine -N --style none --warmup 3 --runs 30 --export-json "$WORK/threads.json" "${cmds[@]}" >/dev/null 2>&1
futexes() {
  taskset -c "$CPUS" perf stat -x, -r 5 -e syscalls:sys_enter_futex "$@" 2>&1 >/dev/null | tail -1 | cut -d, -f1
}
echo "| -j | wall, median | speed-up over -j 1 | futex calls |"
echo "|---:|---:|---:|---:|"
base=$(median_ms "$WORK/threads.json" 0)
for k in "${!jobs[@]}"; do
  t=$(median_ms "$WORK/threads.json" "$k")
  f=$(futexes "$TOOL" scan -r --json -j "${jobs[$k]}" "$WORK/small" 2>/dev/null || echo "n/a")
  echo "| ${jobs[$k]} | $t ms | $(python3 -c "print(f'{$base/$t:.2f}x')") | $f |"
done
echo "target: -j 8 / -j 1 >= 6x on 8 idle cores, no collapse up to -j \$(nproc)"
echo "load average at the end: $(load)"
