#!/usr/bin/env bash
# Split packages and v4 beside what they are measured against, side by side
# in one run of bench_apkinfo (bench/SplitsBench.cpp): info of a stored
# container against info of its APKs one by one (each without and with
# verification), and v4 verification against hashing the APK once with
# SHA-256 (the fixtures' 600 KiB big.apk, and bench/make-apks.sh's 18 MB
# large.apk signed again here with --v4-signing-enabled as large-v4.apk);
# then the tool's whole run on a container and on its APKs under hyperfine.
# Pinned to the cores given (default 13,14, which the shared build machine
# keeps idle); the load average is printed at the start and the end.
#   bench/splits.sh [CORES] [REPETITIONS]
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
CORES="${1:-13,14}"
REPS="${2:-7}"
BUILD="$ROOT/build/bench"
APKS="$BUILD/apks"
KEYS="$ROOT/tests/fixtures/real/keys"
SPLITS="$ROOT/tests/fixtures/splits"

"$ROOT/scripts/setup" libbenchmark-dev libssl-dev hyperfine apksigner
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${APKINFO_BUILD_JOBS:-4}" --target bench_apkinfo apkinfo_tool >/dev/null
[ -f "$APKS/large.apk" ] || "$HERE/make-apks.sh" "$APKS" >/dev/null
if [ ! -f "$APKS/large-v4.apk.idsig" ]; then
  apksigner sign --ks "$KEYS/rsakey.p12" --ks-pass pass:fixtures --ks-key-alias rsakey \
    --v4-signing-enabled true --out "$APKS/large-v4.apk" "$APKS/large.apk"
fi

echo "cores $CORES; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$CORES" "$BUILD/bench/bench_apkinfo" --apks="$APKS" --benchmark_filter='^(info|v4|sha256/whole)/' \
  --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true --benchmark_color=false
tool="$BUILD/tools/apkinfo/apkinfo"
taskset -c "$CORES" hyperfine -N --style basic --warmup 20 --runs 200 \
  "$tool info --verify $SPLITS/app.apks" \
  "$tool info -j 1 --verify $SPLITS/apk/base.apk $SPLITS/apk/split_config.fr.apk $SPLITS/apk/split_config.de.apk"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
