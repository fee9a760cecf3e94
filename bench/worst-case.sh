#!/usr/bin/env bash
# Runs bench_worst over every worst-case input, at half and at full size,
# under /usr/bin/time -v, and prints the input size, the time of the one run
# and the peak resident memory beside that of only reading the input file
# (work-kb is the difference: what the operation itself took). The hostile
# classes also run with an anomaly sink (+sink) and through the tool (+tool,
# BENCH_TOOL=PATH for another build; out-bytes is what it printed).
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
tool=${BENCH_TOOL:-$dir/tools/apkinfo/apkinfo}
cases=(${BENCH_CASES:-manifest-fragments manifest-whole namespaces many-items many-records big-extra lying-manifests lying-signatures deep-der
       oids-past-end oid-sequence high-tag-flood records-shared end-tags
       reply-many reply-lengths reply-inflate-far reply-compressed-big many-signatures crc-variants shared-zeros-v1 many-pairs mf-sections sf-sections many-blocks
       split-many split-bomb split-nested split-dotdot})
# Cases also run as apkinfo scan runs them (with an anomaly sink: "+sink"),
# and through the tool itself ("+tool": the command below, its output counted).
sink_cases=" crc-variants many-items many-records lying-signatures deep-der oids-past-end oid-sequence high-tag-flood records-shared split-many split-bomb split-nested split-dotdot "
tool_command() {
  case $1 in
    end-tags|manifest-fragments) echo manifest ;;
    oids-past-end|oid-sequence|high-tag-flood|records-shared|many-records|crc-variants) echo "scan --json" ;;
    many-signatures|shared-zeros-v1) echo "signers --verify" ;;
    many-pairs|mf-sections|sf-sections|many-blocks) echo "signers --verify --json" ;;
    split-*) echo "info --verify --json" ;;
    *) echo "" ;;
  esac
}

rss() { grep 'Maximum resident' "$1" | awk '{print $NF}'; }
# "Elapsed (wall clock) time (h:mm:ss or m:ss): 0:01.23" in milliseconds.
wall_ms() {
  grep 'Elapsed (wall clock)' "$1" | awk '{print $NF}' |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.1f", s * 1000 }'
}

if [ ! -x "$tool" ]; then
  cmake --build "$dir" -j "${APKINFO_BUILD_JOBS:-4}" --target apkinfo_tool >/dev/null 2>&1 || true
fi

printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' case scale input-bytes time-ms rss-kb base-kb work-kb out-bytes
for c in "${cases[@]}"; do
  for s in 1 2; do
    "$bin" "$c" "$s" --write /tmp/worst.input.$$ >/dev/null
    /usr/bin/time -v "$bin" "$c" "$s" /tmp/worst.input.$$ --read >/dev/null 2>/tmp/worst.base.$$
    /usr/bin/time -v "$bin" "$c" "$s" /tmp/worst.input.$$ >/tmp/worst.out.$$ 2>/tmp/worst.run.$$
    input=$(sed -n 's/.*input \([0-9]*\) bytes.*/\1/p' /tmp/worst.out.$$)
    ms=$(sed -n 's/^time: \([0-9.]*\) ms/\1/p' /tmp/worst.out.$$)
    run=$(rss /tmp/worst.run.$$)
    base=$(rss /tmp/worst.base.$$)
    printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' "$c" "$s" "$input" "$ms" "$run" "$base" "$((run - base))" -
    if [[ $sink_cases == *" $c "* ]]; then
      /usr/bin/time -v "$bin" "$c" "$s" /tmp/worst.input.$$ --report >/tmp/worst.out.$$ 2>/tmp/worst.run.$$
      ms=$(sed -n 's/^time: \([0-9.]*\) ms/\1/p' /tmp/worst.out.$$)
      run=$(rss /tmp/worst.run.$$)
      printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' "$c+sink" "$s" "$input" "$ms" "$run" "$base" "$((run - base))" -
    fi
    command=$(tool_command "$c")
    if [ -n "$command" ] && [ -x "$tool" ]; then
      # The tool reads the file itself: its baseline is the tool's version run.
      /usr/bin/time -v "$tool" --version >/dev/null 2>/tmp/worst.base.$$
      /usr/bin/time -v "$tool" $command /tmp/worst.input.$$ 2>/tmp/worst.run.$$ | wc -c >/tmp/worst.out.$$ || true
      out=$(cat /tmp/worst.out.$$)
      run=$(rss /tmp/worst.run.$$)
      base=$(rss /tmp/worst.base.$$)
      printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' "$c+tool" "$s" "$input" "$(wall_ms /tmp/worst.run.$$)" \
        "$run" "$base" "$((run - base))" "$out"
    fi
  done
done
rm -f /tmp/worst.*.$$
