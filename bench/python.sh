#!/usr/bin/env bash
# Times the Python package and its Dask command (bench/python_bench.py) in the
# Release tree build/bench, on the APKs of bench/make-apks.sh, beside the tool
# of the same build and androguard's Python API (Debian's androguard). Prints
# the tables and the targets; exit status 2 when a target is not met.
# Arguments go to the script, e.g. bench/python.sh --runs 3 --skip androguard
# Not run by CI: timings need a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup libbenchmark-dev libssl-dev androguard
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DAPKINFO_BUILD_BENCH=ON -DAPKINFO_BUILD_TESTS=OFF -DAPKINFO_BUILD_PYTHON=ON >/dev/null
cmake --build "$root/build/bench" -j "${APKINFO_BUILD_JOBS:-4}" --target apkinfo_tool apkinfo_python
bench/make-apks.sh "$root/build/bench/apks"
PYTHONPATH="$root/build/bench/python" exec /usr/bin/python3 "$root/bench/python_bench.py" \
  --tool "$root/build/bench/tools/apkinfo/apkinfo" --apks "$root/build/bench/apks" "$@"
