#!/usr/bin/env bash
# Runs bench_worst over every worst-case input, at half and at full size,
# under /usr/bin/time -v, and prints the input size, the time of the one run
# and the peak resident memory beside that of only reading the input file
# (work-kb is the difference: what the operation itself took).
#   bench/worst-case.sh [BUILD_DIR]     (default build/bench, made by scripts/bench)
# BENCH_WORST=PATH runs another build of the program (an older tree, say).
# Not run by CI: timings need a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench}
if [ ! -x "$dir/bench/bench_worst" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPKINFO_BUILD_BENCH=ON -DAPKINFO_BUILD_TESTS=OFF >/dev/null
  cmake --build "$dir" -j "${APKINFO_BUILD_JOBS:-4}" --target bench_worst >/dev/null
fi
bin=${BENCH_WORST:-$dir/bench/bench_worst}
cases=(${BENCH_CASES:-manifest-fragments manifest-whole namespaces many-items many-records big-extra lying-manifests lying-signatures deep-der
       reply-many reply-lengths reply-inflate-far reply-compressed-big})

rss() { grep 'Maximum resident' "$1" | awk '{print $NF}'; }

printf '%-22s %5s %12s %10s %11s %11s %11s\n' case scale input-bytes time-ms rss-kb base-kb work-kb
for c in "${cases[@]}"; do
  for s in 1 2; do
    "$bin" "$c" "$s" --write /tmp/worst.input.$$ >/dev/null
    /usr/bin/time -v "$bin" "$c" "$s" /tmp/worst.input.$$ --read >/dev/null 2>/tmp/worst.base.$$
    /usr/bin/time -v "$bin" "$c" "$s" /tmp/worst.input.$$ >/tmp/worst.out.$$ 2>/tmp/worst.run.$$
    input=$(sed -n 's/.*input \([0-9]*\) bytes.*/\1/p' /tmp/worst.out.$$)
    ms=$(sed -n 's/^time: \([0-9.]*\) ms/\1/p' /tmp/worst.out.$$)
    run=$(rss /tmp/worst.run.$$)
    base=$(rss /tmp/worst.base.$$)
    printf '%-22s %5s %12s %10s %11s %11s %11s\n' "$c" "$s" "$input" "$ms" "$run" "$base" "$((run - base))"
  done
done
rm -f /tmp/worst.*.$$
