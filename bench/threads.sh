#!/usr/bin/env bash
# The thread-scaling curve of `apkinfo scan -r --json -j N` over a directory of
# small APKs, for N from 1 to the processors this process may use (nproc):
# wall time of hyperfine runs on warm files (the median, and the fastest,
# which a machine shared with other work disturbs least), files per second
# and the speed-up over -j 1 from the fastest, and the CPU seconds of a run.
#   bench/threads.sh [FILES] [RUNS]   (default 20000 files, 10 runs per N)
# The files are hard links to the committed sample and DSA APKs (a few KiB
# each, one signature file), so the curve shows what the tool spends per
# file beside the scan itself: threads, output and their coordination. Run it
# on a quiet machine; the load average at the start and the end is printed.
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
FILES="${1:-20000}"
RUNS="${2:-10}"
BUILD="$ROOT/build/bench-threads"

"$ROOT/scripts/setup" hyperfine python3
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target apkinfo_tool >/dev/null
TOOL="$BUILD/tools/apkinfo/apkinfo"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/corpus"
for ((i = 0; i < FILES; ++i)); do
  if ((i % 2 == 0)); then src=sample; else src=dsa; fi
  ln "$ROOT/tests/fixtures/real/$src.apk" "$WORK/corpus/$(printf 'a%06d.apk' "$i")" 2>/dev/null ||
    cp "$ROOT/tests/fixtures/real/$src.apk" "$WORK/corpus/$(printf 'a%06d.apk' "$i")"
done

cores=$(nproc)
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg); $cores processors; $FILES files"
for ((j = 1; j <= cores; ++j)); do
  hyperfine -N --style none --runs "$RUNS" --warmup 2 --export-json "$WORK/j$j.json" \
    "$TOOL scan -r --json -j $j $WORK/corpus" >/dev/null
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK" "$cores" "$FILES" <<'EOF'
import json, sys
work, cores, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = []
for j in range(1, cores + 1):
    r = json.load(open(f"{work}/j{j}.json"))["results"][0]
    rows.append((j, r["median"], min(r["times"]), r["user"] + r["system"]))
base = rows[0][2]
print("| -j | wall, median | wall, fastest | files/s | speed-up | CPU s |")
print("|---:|---:|---:|---:|---:|---:|")
for j, median, fastest, cpu in rows:
    print(f"| {j} | {median * 1000:.0f} ms | {fastest * 1000:.0f} ms | {files / fastest:,.0f} | "
          f"{base / fastest:.2f}x | {cpu:.2f} |")
EOF
