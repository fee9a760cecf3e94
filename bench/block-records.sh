#!/usr/bin/env bash
# What a record from the APK Signing Block costs: the scan of a package signed
# with v2 alone (tests/fixtures/real/block/v2only.apk, whose record is the v2
# signer's) beside one signed v1 + v2 by the same tools (block/v1v2.apk, whose
# record is its .RSA's), side by side in one run: bench_apkinfo's scan from
# memory, from a file and from a file with an anomaly sink, then the tool's
# whole run on each under hyperfine. Pinned to the cores given (default 13,14,
# which the shared build machine keeps idle); the load average is printed at
# the start and the end.
#   bench/block-records.sh [CORES] [REPETITIONS]
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CORES="${1:-13,14}"
REPS="${2:-5}"
BUILD="$ROOT/build/bench"

"$ROOT/scripts/setup" libbenchmark-dev libssl-dev hyperfine
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${APKINFO_BUILD_JOBS:-4}" --target bench_apkinfo apkinfo_tool >/dev/null
BLOCK="$ROOT/tests/fixtures/real/block"

echo "cores $CORES; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$CORES" "$BUILD/bench/bench_apkinfo" --benchmark_filter='^scan/.*/block/' \
  --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true --benchmark_color=false
taskset -c "$CORES" hyperfine -N --style basic --warmup 20 --runs 300 \
  "$BUILD/tools/apkinfo/apkinfo scan $BLOCK/v2only.apk" "$BUILD/tools/apkinfo/apkinfo scan $BLOCK/v1v2.apk"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
