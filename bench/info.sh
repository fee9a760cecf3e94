#!/usr/bin/env bash
# Times `apkinfo info` beside what it is held to, in one run on the same warm
# files (hyperfine), and prints a table with the ratios:
#   info against scan, on the typical APKs of bench/make-apks.sh (one process
#     over the ten, and one process per APK), target at most 1.5x;
#   info over the 1,000-APK corpus (-j 1, one process) against `aapt dump
#     badging` once per APK, per APK, target at least 10x cheaper;
#   info --digests against hashing the file with SHA-256 once (sha256sum,
#     and openssl dgst -sha256), on the large APK and the corpus, target at
#     most 1.2x.
# Pinned to cores 13 and 14 (BENCH_CORES), which the shared machine keeps
# idle; the load average is printed before and after. Takes about two minutes.
# Usage: bench/info.sh
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$ROOT/build/bench"
APKS="$BUILD/apks"
CORES="${BENCH_CORES:-13,14}"

"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign openssl hyperfine python3 >/dev/null
PY=/usr/bin/python3

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${APKINFO_BUILD_JOBS:-4}" --target apkinfo_tool >/dev/null
APKINFO="$BUILD/tools/apkinfo/apkinfo"
"$HERE/make-apks.sh" "$APKS" >/dev/null
CORPUS="$APKS/corpus"
TYPICAL=("$APKS"/typical-*.apk)

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cat >"$WORK/aapt-loop.sh" <<'EOF'
for f in "$1"/*.apk; do aapt dump badging "$f"; done >/dev/null 2>&1
EOF

# The same facts first: info's package and version are badging's.
for f in "${TYPICAL[0]}" "$CORPUS/app-0000.apk"; do
  ours="$("$APKINFO" info --json "$f" | $PY -c 'import json,sys; j=json.load(sys.stdin); print(j["package"], j["versionCode"])')"
  theirs="$(aapt dump badging "$f" | head -1 | sed -E "s/.* name='([^']*)' versionCode='([^']*)'.*/\1 \2/")"
  [ "$ours" = "$theirs" ] || { echo "info.sh: $f: info says '$ours', aapt '$theirs'" >&2; exit 1; }
done

LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
n=0
time_set() {  # time_set RUNS WARMUP NAME=COMMAND...
  local runs=$1 warmup=$2
  shift 2
  local args=()
  for nc in "$@"; do args+=(-n "${nc%%=*}" "${nc#*=}"); done
  n=$((n + 1))
  taskset -c "$CORES" hyperfine -N --style none --runs "$runs" --warmup "$warmup" \
    --export-json "$WORK/set-$n.json" "${args[@]}" >/dev/null
}

time_set 30 3 \
  "typical:scan=$APKINFO scan -j 1 --json ${TYPICAL[*]}" \
  "typical:info=$APKINFO info -j 1 --json ${TYPICAL[*]}"
time_set 30 3 \
  "one:scan=$APKINFO scan --json ${TYPICAL[4]}" \
  "one:info=$APKINFO info --json ${TYPICAL[4]}"
time_set 5 1 \
  "corpus:scan=$APKINFO scan -r -j 1 --json $CORPUS" \
  "corpus:info=$APKINFO info -r -j 1 --json $CORPUS"
time_set 2 0 "corpus:aapt=bash $WORK/aapt-loop.sh $CORPUS"
time_set 20 3 \
  "large:sha256sum=sha256sum $APKS/large.apk" \
  "large:openssl=openssl dgst -sha256 $APKS/large.apk" \
  "large:info=$APKINFO info --json $APKS/large.apk" \
  "large:info --digests=$APKINFO info --json --digests $APKS/large.apk"
time_set 5 1 \
  "corpus:sha256sum=bash -c 'sha256sum $CORPUS/*.apk >/dev/null'" \
  "corpus:info --digests=$APKINFO info -r -j 1 --json --digests $CORPUS"

LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"
$PY - "$WORK" "$(ls "$CORPUS" | wc -l)" "$CORES" "$LOAD_BEFORE" "$LOAD_AFTER" "$(nproc --all)" <<'EOF'
import glob, json, os, sys
work, count, cores, before, after, total = sys.argv[1:7]
count = int(count)
med = {}
for path in sorted(glob.glob(os.path.join(work, "set-*.json"))):
    for r in json.load(open(path))["results"]:
        med[r["command"]] = r["median"]

def ms(s): return f"{s * 1000:.2f} ms"
print(f"apkinfo info, pinned to cores {cores} of {total}; load average {before} before, {after} after")
print("median of hyperfine runs, warm files\n")
print("| measure | apkinfo info | reference | ratio | target |")
print("|---|---|---|---|---|")
rows = [
    ("10 typical APKs, one process", "typical:info", "typical:scan", "scan", "<= 1.5x"),
    ("one typical APK (typical-4), one process", "one:info", "one:scan", "scan", "<= 1.5x"),
    (f"{count} APKs, -r -j 1, one process", "corpus:info", "corpus:scan", "scan", "<= 1.5x"),
]
for what, a, b, name, target in rows:
    print(f"| {what} | {ms(med[a])} | {name} {ms(med[b])} | {med[a] / med[b]:.2f}x | {target} |")
per_info = med["corpus:info"] / count
per_aapt = med["corpus:aapt"] / count
print(f"| per APK over the corpus | {ms(per_info)} | aapt dump badging {ms(per_aapt)} | "
      f"{per_aapt / per_info:.1f}x cheaper | >= 10x cheaper |")
print(f"| large.apk, --digests | {ms(med['large:info --digests'])} | sha256sum {ms(med['large:sha256sum'])} | "
      f"{med['large:info --digests'] / med['large:sha256sum']:.2f}x | <= 1.2x |")
print(f"| large.apk, --digests | {ms(med['large:info --digests'])} | openssl dgst -sha256 {ms(med['large:openssl'])} | "
      f"{med['large:info --digests'] / med['large:openssl']:.2f}x | (SHA-NI SHA-256) |")
print(f"| large.apk, info alone | {ms(med['large:info'])} | | | |")
print(f"| {count} APKs, --digests | {ms(med['corpus:info --digests'])} | sha256sum {ms(med['corpus:sha256sum'])} | "
      f"{med['corpus:info --digests'] / med['corpus:sha256sum']:.2f}x | <= 1.2x |")
EOF
