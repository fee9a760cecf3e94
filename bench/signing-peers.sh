#!/usr/bin/env bash
# Times `apkinfo signers --verify` beside `apksigner verify --print-certs -v`
# on the same warm files in one run (hyperfine, one whole process per APK),
# after checking that both give the same verdict and the same signer
# SHA-256, and prints the table with the ratio and the target (apkinfo at
# least 50x cheaper per APK).
# Usage: bench/signing-peers.sh [APK...]   (default: the typical and the large
# APK of bench/make-apks.sh, and the committed v1+v2+v3 and rotated fixtures)
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$ROOT/build/bench"
APKS="$BUILD/apks"

"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign hyperfine python3 libbenchmark-dev libssl-dev
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_BENCH=ON \
  -DAPKINFO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${APKINFO_BUILD_JOBS:-4}" --target apkinfo_tool >/dev/null
APKINFO="$BUILD/tools/apkinfo/apkinfo"
"$HERE/make-apks.sh" "$APKS"

if [ $# -eq 0 ]; then
  set -- "$APKS/typical-4.apk" "$APKS/large.apk" "$ROOT/tests/fixtures/signing/v1v2v3.apk" \
    "$ROOT/tests/fixtures/signing/rotated.apk"
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# Same verdict, same signers, before anything is timed.
for apk in "$@"; do
  ours=$("$APKINFO" signers --verify --json "$apk" | python3 -c '
import json, sys
j = json.load(sys.stdin)
best = next((s for s in ("v3.1", "v3", "v2") if j["schemes"][s]["status"] == "verified"), None)
certs = [s["certificates"][0]["sha256"] for s in j[best]] if best else \
        [s["certificates"][s["signerCertificate"] - 1]["sha256"] for s in j["v1"]]
print(j["verdict"] == "verified", " ".join(certs))')
  theirs=$(apksigner verify --print-certs -v "$apk" 2>&1 | python3 -c '
import sys
lines = sys.stdin.read().splitlines()
certs = [l.split(": ")[1] for l in lines if "certificate SHA-256 digest" in l]
print("Verifies" in lines, " ".join(certs))')
  if [ "$ours" != "$theirs" ]; then
    echo "signing-peers: $apk: apkinfo says '$ours', apksigner '$theirs'" >&2
    exit 1
  fi
done

printf '\n| APK | tool | time | tool / apkinfo |\n|---|---|---:|---:|\n'
worst=""
for apk in "$@"; do
  name=$(basename "$apk")
  hyperfine -N --warmup 3 --min-runs 10 --export-json "$WORK/t.json" \
    "$APKINFO signers --verify $apk" "apksigner verify --print-certs -v $apk" >/dev/null 2>&1
  python3 - "$WORK/t.json" "$name" >>"$WORK/rows" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0]["median"], r[1]["median"]
print(f"| {sys.argv[2]} | apkinfo signers --verify | {ours * 1000:.2f} ms | 1.0x |")
print(f"| {sys.argv[2]} | apksigner verify --print-certs -v | {theirs * 1000:.2f} ms | {theirs / ours:.1f}x |")
print(f"RATIO {sys.argv[2]} {theirs / ours:.1f}", file=sys.stderr)
PY
done 2>"$WORK/ratios"
cat "$WORK/rows"
printf '\n| target | measured | limit | |\n|---|---:|---:|---|\n'
status=0
while read -r _ name ratio; do
  met=$(python3 -c "print('met' if $ratio >= 50 else 'not met')")
  [ "$met" = met ] || status=2
  echo "| apksigner verify / apkinfo signers --verify, $name | ${ratio}x | >= 50x | $met |"
done <"$WORK/ratios"
exit $status
