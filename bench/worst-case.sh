#!/usr/bin/env bash
# Runs bench_worst over every worst-case input, at half and at full size,
# under /usr/bin/time -v, and prints the input size, the time of the one run
# and the peak resident memory beside that of only reading the input file
# (work-kb is the difference: what the operation itself took). The hostile
# classes also run with an anomaly sink (+sink) and through the tool (+tool,
# BENCH_TOOL=PATH for another build; out-bytes is what it printed).
#   bench/worst-case.sh [BUILD_DIR]     (default build/bench, made by scripts/bench)
# BENCH_WORST=PATH runs another build of the program (an older tree, say).
# Then the classes only the file system makes (BENCH_FILES=0 leaves them
# out): sparse files whose size is not what they hold, alone and eight at
# -j 8, a --files-from FIFO nobody writes to ended by SIGTERM, and one
# 100 MB line as the list; the tool's wall time and peak memory each.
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
       reply-many reply-lengths reply-inflate-far reply-compressed-big many-signatures crc-variants shared-zeros-v1 many-pairs mf-sections sf-sections many-blocks decoy-pool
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

[ "${BENCH_FILES:-1}" = 0 ] || [ ! -x "$tool" ] && exit 0
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
# A file of SIZE bytes, sparse, ending in an empty end record.
sparse() {
  truncate -s "$2" "$1"
  printf 'PK\005\006\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' |
    dd of="$1" bs=1 seek=$(($2 - 22)) conv=notrunc status=none
}
file_row() {  # case, command...
  local c=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>/tmp/worst.run.$$ </dev/null || true
  printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' "$c+tool" 2 - "$(wall_ms /tmp/worst.run.$$)" \
    "$(rss /tmp/worst.run.$$)" - - -
}
sparse "$files/huge.apk" $((100 << 30))
file_row sparse-100g "$tool" signers --verify -j 2 "$files/huge.apk" tests/fixtures/real/sample.apk
mkdir "$files/eight"
for i in 1 2 3 4 5 6 7 8; do sparse "$files/eight/$i.apk" $((1 << 30)); done
file_row sparse-eight-j8 "$tool" signers --verify -j 8 -r "$files/eight"
mkfifo "$files/list"
# The tool waits on the FIFO; SIGTERM 0.2 s after it started ends it (the
# time from the signal to its end; no peak memory taken).
"$tool" scan --files-from "$files/list" >/dev/null 2>&1 &
pid=$!
sleep 0.2
signalled=$(date +%s%N)
kill -TERM "$pid"
wait "$pid" || true
printf '%-22s %5s %12s %10s %11s %11s %11s %12s\n' fifo-sigterm+tool 2 - \
  "$(( ($(date +%s%N) - signalled) / 1000000 )).0" - - - -
head -c 100000000 /dev/zero | tr '\0' a >"$files/line"
file_row one-100mb-line "$tool" scan --files-from "$files/line"
rm -f /tmp/worst.*.$$
