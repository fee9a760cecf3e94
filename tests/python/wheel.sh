#!/usr/bin/env bash
# The package as pip installs it: a wheel made by `python3 -m build` (setup.py
# taking this build tree's extension, not building it again), installed into a
# throwaway virtual environment, and the Python smoke tests run against that
# installed package from a folder outside the sources and the build tree.
#   wheel.sh SOURCE_DIR BUILD_DIR TOOL
set -euo pipefail
source=$1 build=$2 tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

APKINFO_BUILD_DIR=$build /usr/bin/python3 -m build --wheel --no-isolation --outdir "$work/dist" "$source" \
  >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
wheel=$(ls "$work"/dist/apkinfo-*.whl)
contents=$(/usr/bin/python3 -m zipfile -l "$wheel")
for f in apkinfo/__init__.py apkinfo/_native.cpython- apkinfo/apkinfo-signing.so apkinfo/dask/__main__.py apkinfo/py.typed \
  apkinfo/schemas/scan.schema.json; do
  grep -q "$f" <<<"$contents" || { echo "$(basename "$wheel") lacks $f"; exit 1; }
done

# Debian's pytest and Dask come from the system's packages.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index --no-deps "$wheel"
mkdir "$work/elsewhere"
cd "$work/elsewhere"
"$work/venv/bin/python" -c '
import sys, apkinfo, apkinfo.dask
assert apkinfo.__file__.startswith(sys.argv[1]), apkinfo.__file__
assert apkinfo.scan(sys.argv[2]).records[0].cert_digest == "7f2790749477824df161683d43ce4b74"
' "$work/venv/" "$source/tests/fixtures/real/sample.apk"
APKINFO_TOOL=$tool APKINFO_FIXTURES=$source/tests/fixtures PYTHONDONTWRITEBYTECODE=1 \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider --rootdir "$work/elsewhere" \
  "$source/tests/python/test_scan.py" "$source/tests/python/test_many.py" "$source/tests/python/test_cloud.py"
echo "$(basename "$wheel"): installed into a fresh venv, imported and tested from outside the tree"
