#!/usr/bin/env bash
# Makes the APKs the benchmarks and bench/peers.sh measure, with Debian's
# Android tools (aapt, zipalign, apksigner) used as black boxes, signed v1 and
# v2 with the fixture key of tests/fixtures/real/keys:
#   OUT/large.apk        about 18 MB, 3,841 items: a manifest of a real app's
#                        size, resources, text assets (deflated) and image-like
#                        assets (stored)
#   OUT/large.axml       its compiled manifest
#   OUT/typical-K.apk    ten smaller APKs of 40 to 900 items
#   OUT/corpus/          1,000 APKs: hard links to the typical ones (copies
#                        where links cannot be made), so a directory walk
#                        meets 1,000 files and nothing else
#   OUT/corpus-small/    1,000 links to the committed sample.apk (5 items,
#                        3 KB), where the tool's own serial work shows most
# Nothing here is committed; the files are made again only when missing.
# Usage: bench/make-apks.sh [OUT]   (default build/bench/apks)
set -euo pipefail

HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"
OUT="${1:-$ROOT/build/bench/apks}"
KEYS="$ROOT/tests/fixtures/real/keys"
PW=fixtures
CORPUS_SIZE=1000

mkdir -p "$OUT"
OUT="$(cd "$OUT" && pwd)"
# corpus-small/ alone is quick to make; the rest is made when anything is missing.
small_corpus() {
  [ -f "$OUT/corpus-small.complete" ] && return 0
  rm -rf "$OUT/corpus-small"
  mkdir -p "$OUT/corpus-small"
  for i in $(seq 0 $((CORPUS_SIZE - 1))); do
    dst="$OUT/corpus-small/$(printf 'small-%04d.apk' "$i")"
    ln "$ROOT/tests/fixtures/real/sample.apk" "$dst" 2>/dev/null || cp "$ROOT/tests/fixtures/real/sample.apk" "$dst"
  done
  touch "$OUT/corpus-small.complete"
  echo "made $OUT/corpus-small: $CORPUS_SIZE APKs"
}
if [ -f "$OUT/large.apk" ] && [ -f "$OUT/large.axml" ] && [ -f "$OUT/corpus.complete" ]; then
  small_corpus
  exit 0
fi

"$ROOT/scripts/setup" aapt android-framework-res apksigner zipalign python3 unzip
FW="$(dpkg -L android-framework-res | grep 'framework-res\.apk$' | head -1)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export TZ=UTC LC_ALL=C.UTF-8

# tree DIR PACKAGE VERSIONCODE COMPONENTS TEXTS IMAGES SEED: a source tree for aapt
# with a manifest of COMPONENTS activities (plus services, receivers,
# permissions and meta-data in proportion), string resources, TEXTS
# compressible assets and IMAGES incompressible ones.
tree() {
  python3 - "$@" <<'PY'
import os, random, sys
d, pkg, vc, comps, texts, images, seed = sys.argv[1:]
vc = int(vc)
comps, texts, images = int(comps), int(texts), int(images)
rng = random.Random(int(seed))
os.makedirs(f"{d}/res/values", exist_ok=True)
os.makedirs(f"{d}/assets/data", exist_ok=True)
os.makedirs(f"{d}/assets/img", exist_ok=True)
A = 'xmlns:android="http://schemas.android.com/apk/res/android"'
perms = ["INTERNET", "ACCESS_NETWORK_STATE", "ACCESS_WIFI_STATE", "WAKE_LOCK", "VIBRATE",
         "RECEIVE_BOOT_COMPLETED", "CAMERA", "READ_CONTACTS", "ACCESS_FINE_LOCATION",
         "ACCESS_COARSE_LOCATION", "READ_EXTERNAL_STORAGE", "WRITE_EXTERNAL_STORAGE",
         "RECORD_AUDIO", "READ_PHONE_STATE", "FOREGROUND_SERVICE", "BLUETOOTH"]
m = [f'<?xml version="1.0" encoding="utf-8"?>',
     f'<manifest {A} package="{pkg}" android:versionCode="{vc}" android:versionName="{vc // 100}.{vc % 100}"'
     f' android:installLocation="auto">',
     '  <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="29" />']
for p in perms[: max(3, min(len(perms), comps // 3))]:
    m.append(f'  <uses-permission android:name="android.permission.{p}" />')
m.append('  <uses-feature android:name="android.hardware.camera" android:required="false" />')
m.append('  <application android:label="@string/app_name" android:allowBackup="true"'
         ' android:hardwareAccelerated="true" android:supportsRtl="true">')
for i in range(comps):
    cls = f"{pkg}.ui.Screen{i:03d}Activity"
    m.append(f'    <activity android:name="{cls}" android:label="@string/title_{i % 20}"'
             f' android:exported="{"true" if i % 4 == 0 else "false"}" android:screenOrientation="portrait"'
             f' android:configChanges="orientation|keyboardHidden|screenSize">')
    if i == 0:
        m.append('      <intent-filter><action android:name="android.intent.action.MAIN" />'
                 '<category android:name="android.intent.category.LAUNCHER" /></intent-filter>')
    elif i % 5 == 0:
        m.append('      <intent-filter><action android:name="android.intent.action.VIEW" />'
                 '<category android:name="android.intent.category.DEFAULT" />'
                 '<category android:name="android.intent.category.BROWSABLE" />'
                 f'<data android:scheme="https" android:host="s{i}.example.com" /></intent-filter>')
    m.append('    </activity>')
for i in range(max(1, comps // 6)):
    m.append(f'    <service android:name="{pkg}.svc.Worker{i:02d}Service" android:exported="false" />')
for i in range(max(1, comps // 8)):
    m.append(f'    <receiver android:name="{pkg}.rx.Event{i:02d}Receiver" android:exported="false">'
             '<intent-filter><action android:name="android.intent.action.BOOT_COMPLETED" /></intent-filter>'
             '</receiver>')
m.append(f'    <provider android:name="{pkg}.data.Store" android:authorities="{pkg}.store" android:exported="false" />')
for i in range(max(2, comps // 4)):
    m.append(f'    <meta-data android:name="{pkg}.config.key{i:03d}" android:value="value {i} of the configuration" />')
m.append('  </application>')
m.append('</manifest>')
open(f"{d}/AndroidManifest.xml", "w").write("\n".join(m) + "\n")
s = ['<?xml version="1.0" encoding="utf-8"?>', '<resources>', f'  <string name="app_name">App {pkg}</string>']
for i in range(20):
    s.append(f'  <string name="title_{i}">Screen title number {i}</string>')
for i in range(comps * 4):
    s.append(f'  <string name="text_{i:04d}">Some user visible text, line {i}, of {pkg}</string>')
s.append('</resources>')
open(f"{d}/res/values/strings.xml", "w").write("\n".join(s) + "\n")
words = "the of and a to in is you that it he was for on are as with his they at be this have from".split()
for i in range(texts):
    n = rng.randint(400, 1400)
    body = " ".join(rng.choice(words) for _ in range(n))
    open(f"{d}/assets/data/record-{i:05d}.json", "w").write('{"id": %d, "text": "%s"}\n' % (i, body))
for i in range(images):
    open(f"{d}/assets/img/tile-{i:05d}.png", "wb").write(rng.randbytes(rng.randint(2000, 14000)))
PY
}

# build NAME PACKAGE VERSIONCODE COMPONENTS TEXTS IMAGES SEED: OUT/NAME.apk.
build() {
  local name=$1
  tree "$WORK/$name" "${@:2}"
  aapt package -f -M "$WORK/$name/AndroidManifest.xml" -S "$WORK/$name/res" -A "$WORK/$name/assets" \
    -I "$FW" -0 png -F "$WORK/$name.unsigned.apk" >/dev/null
  zipalign -f 4 "$WORK/$name.unsigned.apk" "$WORK/$name.aligned.apk"
  apksigner sign --ks "$KEYS/rsakey.p12" --ks-pass "pass:$PW" --ks-key-alias rsakey \
    --v1-signing-enabled true --v2-signing-enabled true --v3-signing-enabled false \
    --out "$OUT/$name.apk" "$WORK/$name.aligned.apk"
  rm -f "$OUT/$name.apk.idsig"
  echo "made $OUT/$name.apk: $(zipinfo -1 "$OUT/$name.apk" | wc -l) items, $(stat -c %s "$OUT/$name.apk") bytes"
}

# 3,841 items: manifest, resources.arsc, 3,836 assets, three signature files.
build large com.example.bench.large 4021 60 2036 1800 1
unzip -p "$OUT/large.apk" AndroidManifest.xml >"$OUT/large.axml"

typical=()
for k in 0 1 2 3 4 5 6 7 8 9; do
  comps=$((8 + 5 * k))
  texts=$((20 + 45 * k))
  images=$((15 + 45 * k))
  build "typical-$k" "com.example.bench.app$k" $((100 + k)) $comps $texts $images $((10 + k))
  typical+=("$OUT/typical-$k.apk")
done

rm -rf "$OUT/corpus" "$OUT/corpus.complete"
mkdir -p "$OUT/corpus"
for i in $(seq 0 $((CORPUS_SIZE - 1))); do
  src="${typical[$((i % ${#typical[@]}))]}"
  dst="$OUT/corpus/$(printf 'app-%04d.apk' "$i")"
  ln "$src" "$dst" 2>/dev/null || cp "$src" "$dst"
done
# Beside the directory, not in it: a recursive scan meets every file there.
touch "$OUT/corpus.complete"
echo "made $OUT/corpus: $CORPUS_SIZE APKs"
small_corpus
