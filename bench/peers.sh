#!/usr/bin/env bash
# Times `apkinfo scan` beside the tools one would otherwise use to get the
# package name, the version code and the first certificate's MD5 of an APK,
# in one run on the same files, and prints a table with the ratios:
#   aapt dump badging                        (package and version only)
#   aapt + unzip | openssl pkcs7 | openssl x509 | md5sum   (all three facts)
#   apksigner verify --print-certs
#   androguard (package, version code, MD5 of the first certificate)
# each as a whole process per APK, and over a directory of 1,000 APKs
# (apkinfo scan -r -j 1, -j 8 and -j N against a shell loop over the peer,
# and against cat reading every file whole once); and apkinfo -j 1 against
# -j 8 over 1,000 copies of the small sample APK.
# Timing is hyperfine's, on warm files. Run it by hand on a quiet machine; it
# takes about ten minutes (PEERS_SLOW=0 leaves out the directory loops of
# apksigner and androguard, which take most of it).
# Usage: bench/peers.sh
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
BUILD="$ROOT/build/bench"
APKS="$BUILD/apks"
SLOW="${PEERS_SLOW:-1}"
JOBS="$(nproc)"

"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign openssl unzip hyperfine androguard \
  python3 libbenchmark-dev libssl-dev
# androguard is Debian's, for Debian's own Python.
PY=/usr/bin/python3

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_BENCH=ON \
  -DAPKINFO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${APKINFO_BUILD_JOBS:-4}" --target apkinfo_tool >/dev/null
APKINFO="$BUILD/tools/apkinfo/apkinfo"
"$HERE/make-apks.sh" "$APKS"
CORPUS="$APKS/corpus"
SMALL="$APKS/corpus-small"

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The peers as commands of one APK each.
cat >"$WORK/pipeline.sh" <<'EOF'
aapt dump badging "$1" >/dev/null
unzip -p "$1" 'META-INF/*.RSA' 'META-INF/*.DSA' 2>/dev/null | openssl pkcs7 -inform DER -print_certs |
  openssl x509 -outform DER | md5sum
EOF
cat >"$WORK/peer_androguard.py" <<'EOF'
import hashlib, logging, sys
logging.disable(logging.WARNING)
from androguard.core.bytecodes.apk import APK
apk = APK(sys.argv[1])
der = apk.get_certificate_der(apk.get_signature_names()[0])
print(apk.get_package(), apk.get_androidversion_code(), hashlib.md5(der).hexdigest())
EOF
# loop.sh PEER DIR: the peer once per APK of the directory, in name order.
cat >"$WORK/loop.sh" <<EOF
peer=\$1
for f in "\$2"/*.apk; do
  case \$peer in
    aapt) aapt dump badging "\$f" ;;
    pipeline) bash "$WORK/pipeline.sh" "\$f" ;;
    apksigner) apksigner verify --print-certs "\$f" ;;
    androguard) $PY "$WORK/peer_androguard.py" "\$f" ;;
  esac
done >/dev/null 2>&1
EOF

# Results first: every peer must say what apkinfo says, or the times compare
# different work.
check() {  # check APK
  local f=$1 ours theirs
  ours="$("$APKINFO" scan --json "$f" | $PY -c 'import json,sys; r=json.load(sys.stdin)["records"][0]; print(r["packageName"], r["versionCode"], r["certDigest"])')"
  theirs="$($PY "$WORK/peer_androguard.py" "$f" 2>/dev/null)"
  local badging pkg vc md5
  badging="$(aapt dump badging "$f" | head -1)"
  pkg="$(sed -E "s/.* name='([^']*)'.*/\1/" <<<"$badging")"
  vc="$(sed -E "s/.* versionCode='([^']*)'.*/\1/" <<<"$badging")"
  md5="$(bash "$WORK/pipeline.sh" "$f" | cut -d' ' -f1)"
  if [ "$ours" != "$theirs" ] || [ "$ours" != "$pkg $vc $md5" ]; then
    echo "peers.sh: $f: apkinfo says '$ours', androguard '$theirs', aapt + openssl '$pkg $vc $md5'" >&2
    exit 1
  fi
}
# The largest APK, a typical one, and the committed v1 + v2 one (apksigner
# refuses the v1-only fixtures: their target SDK asks for v2).
SINGLES=("$APKS/large.apk" "$APKS/typical-4.apk" "$ROOT/tests/fixtures/real/v1v2.apk")
for f in "${SINGLES[@]}" "$CORPUS/app-0000.apk"; do check "$f"; done

LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "peers.sh: $(nproc) cores, load average $LOAD_BEFORE before the run" >&2

n=0
time_set() {  # time_set RUNS WARMUP NAME=COMMAND...: one hyperfine run, its JSON kept
  local runs=$1 warmup=$2
  shift 2
  local args=()
  for nc in "$@"; do args+=(-n "${nc%%=*}" "${nc#*=}"); done
  n=$((n + 1))
  hyperfine -N --style none --runs "$runs" --warmup "$warmup" --export-json "$WORK/set-$n.json" \
    "${args[@]}" >/dev/null
}

for f in "${SINGLES[@]}"; do
  b="$(basename "$f")"
  time_set 20 3 \
    "one:$b:apkinfo=$APKINFO scan --json $f" \
    "one:$b:aapt=aapt dump badging $f" \
    "one:$b:pipeline=bash $WORK/pipeline.sh $f" \
    "one:$b:androguard=$PY $WORK/peer_androguard.py $f"
  time_set 5 1 "one:$b:apksigner=apksigner verify --print-certs $f"
done

time_set 10 2 \
  "dir:apkinfo -j 1=$APKINFO scan -r -j 1 --json $CORPUS" \
  "dir:apkinfo -j 8=$APKINFO scan -r -j 8 --json $CORPUS" \
  "dir:apkinfo -j $JOBS=$APKINFO scan -r -j $JOBS --json $CORPUS"
time_set 10 2 "dir:read whole (cat)=bash -c 'cat $CORPUS/*.apk >/dev/null'"
time_set 20 3 \
  "small:apkinfo -j 1=$APKINFO scan -r -j 1 --json $SMALL" \
  "small:apkinfo -j 8=$APKINFO scan -r -j 8 --json $SMALL"
time_set 3 1 "dir:aapt=bash $WORK/loop.sh aapt $CORPUS"
time_set 2 0 "dir:pipeline=bash $WORK/loop.sh pipeline $CORPUS"
if [ "$SLOW" != 0 ]; then
  time_set 1 0 "dir:androguard=bash $WORK/loop.sh androguard $CORPUS"
  time_set 1 0 "dir:apksigner=bash $WORK/loop.sh apksigner $CORPUS"
fi

LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"
$PY - "$WORK" "$(ls "$CORPUS" | wc -l)" "$JOBS" "$LOAD_BEFORE" "$LOAD_AFTER" <<'EOF'
import glob, json, os, sys
work, count, jobs, before, after = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
med = {}
for path in sorted(glob.glob(os.path.join(work, "set-*.json"))):
    for r in json.load(open(path))["results"]:
        med[r["command"]] = r["median"]

def ms(s): return f"{s * 1000:.2f} ms"
names = {"apkinfo": "apkinfo scan --json", "aapt": "aapt dump badging",
         "pipeline": "aapt + openssl pipeline", "apksigner": "apksigner verify --print-certs",
         "androguard": "androguard (package, version, cert MD5)"}
targets = []
print(f"Per APK, one whole process each (median of hyperfine runs; {os.cpu_count()} cores, "
      f"load average {before} before, {after} after)")
print()
print("| APK | tool | time | tool / apkinfo |")
print("|---|---|---:|---:|")
for key in [k for k in med if k.startswith("one:") and k.endswith(":apkinfo")]:
    apk = key.split(":")[1]
    ours = med[key]
    for peer in ["apkinfo", "aapt", "pipeline", "apksigner", "androguard"]:
        t = med.get(f"one:{apk}:{peer}")
        if t is None: continue
        print(f"| {apk} | {names[peer]} | {ms(t)} | {t / ours:.1f}x |")
    if apk == "large.apk" and f"one:{apk}:aapt" in med:
        r = ours / med[f"one:{apk}:aapt"]
        targets.append((f"one APK ({apk}): apkinfo / aapt dump badging", f"{r:.2f}", "<= 0.50", r <= 0.5))
print()
print(f"Over a directory of {count} APKs (one process for apkinfo, a shell loop of one process per APK for the peers)")
print()
print("| tool | total | per APK | tool / apkinfo -j 1 |")
print("|---|---:|---:|---:|")
base = med.get("dir:apkinfo -j 1")
for key in [k for k in med if k.startswith("dir:")]:
    t = med[key]
    label = key[4:]
    label = names.get(label, label.replace("apkinfo", "apkinfo scan -r --json"))
    print(f"| {label} | {t:.2f} s | {ms(t / count)} | {t / base:.2f}x |")
if base:
    for peer, limit in [("aapt", 10), ("pipeline", 50)]:
        t = med.get(f"dir:{peer}")
        if t is None: continue
        r = t / base
        targets.append((f"{count} APKs: {names[peer]} / apkinfo -j 1", f"{r:.1f}x", f">= {limit}x", r >= limit))
    whole = med.get("dir:read whole (cat)")
    if whole:
        r = base / whole
        targets.append((f"{count} APKs: apkinfo -j 1 / reading every file whole (cat)", f"{r:.2f}x", "<= 1.25x",
                        r <= 1.25))
    t8 = med.get("dir:apkinfo -j 8")
    if t8:
        r = base / t8
        targets.append((f"{count} APKs: throughput -j 8 / -j 1", f"{r:.2f}x", ">= 5x", r >= 5))
s1, s8 = med.get("small:apkinfo -j 1"), med.get("small:apkinfo -j 8")
if s1 and s8:
    print()
    print(f"Over {count} copies of the small sample APK (5 items)")
    print()
    print("| tool | total | per APK | -j 1 / tool |")
    print("|---|---:|---:|---:|")
    for label, t in [("apkinfo scan -r --json -j 1", s1), ("apkinfo scan -r --json -j 8", s8)]:
        print(f"| {label} | {t * 1000:.1f} ms | {t / count * 1e6:.1f} us | {s1 / t:.2f}x |")
    targets.append((f"{count} small APKs: throughput -j 8 / -j 1", f"{s1 / s8:.2f}x", ">= 5x", s1 / s8 >= 5))
    tn = med.get(f"dir:apkinfo -j {jobs}")
    if tn and jobs != "8":
        targets.append((f"{count} APKs: throughput -j {jobs} / -j 1 (for information)", f"{base / tn:.2f}x", "", True))
print()
print("| target | measured | limit | |")
print("|---|---:|---:|---|")
for name, value, limit, met in targets:
    print(f"| {name} | {value} | {limit} | {'met' if met else 'NOT MET' if limit else ''} |")
EOF
