#!/usr/bin/env bash
# Whole-process formatter figures as ratios to one bare parse of the same text (bare_parse):
# `olvex FILE` on a varied script (~1 MiB unless BYTES says otherwise), and `olvex --check` on
# that script once formatted.
# The three commands run interleaved, round after round, so load on the machine hits them
# alike; each round's ratios are taken within the round, wall-clock and CPU time apart. With
# --instructions, the figures are callgrind's instruction counts instead of times (slow, but
# exact on a loaded machine): the main thread's, which the result waits for, and all threads'.
# Usage: bench/format_ratio.sh [--instructions] [build-dir] [rounds] [bytes]
set -euo pipefail

mode=time
if [ "${1:-}" = "--instructions" ]; then mode=instructions; shift; fi
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$here/build}")"
rounds="${2:-9}"
bytes="${3:-1048576}"
olvex="$build/olvex"
bare="$build/bare_parse"
for b in "$olvex" "$bare"; do
  [ -x "$b" ] || { echo "no $b (run 'make build' first)" >&2; exit 1; }
done

dir="$(mktemp -d "${TMPDIR:-/tmp}/olvex-ratio-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$bare" --script "$bytes" > "$dir/raw.bt"
"$olvex" "$dir/raw.bt" > "$dir/formatted.bt"
"$bare" "$dir/raw.bt" && "$bare" "$dir/formatted.bt" || { echo "the scripts do not parse" >&2; exit 1; }
printf 'script: %d bytes, formatted %d bytes\n' "$(wc -c < "$dir/raw.bt")" "$(wc -c < "$dir/formatted.bt")"

if [ "$mode" = instructions ]; then
  # Instructions of the main thread, which the result waits for, and of all threads.
  count() {
    rm -f "$dir"/cg.out*
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir/cg.out" "$@" \
      > /dev/null 2> "$dir/cg.err"
    echo "$(sed -n 's/^totals: *//p' "$dir/cg.out-01") $(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/cg.err")"
  }
  echo "$(count "$bare" "$dir/raw.bt") $(count "$olvex" "$dir/raw.bt") $(count "$olvex" --check "$dir/formatted.bt")" |
    awk '{ printf "instructions: bare parse %.0f\n", $1
           printf "olvex FILE:    %.2fx a bare parse on the main thread, %.2fx in all\n", $3 / $1, $4 / $1
           printf "olvex --check: %.2fx a bare parse on the main thread, %.2fx in all (formatted input)\n", $5 / $1, $6 / $1 }'
  exit 0
fi

# Every run on one CPU (OLVEX_BENCH_CPU, else the first this script may use): the CPUs of a
# shared or virtual machine can differ in speed by a third, and a ratio of two runs on two of
# them says nothing.
cpu="${OLVEX_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')}"
# Wall-clock and CPU (user + system) seconds of one run; the output goes nowhere.
seconds() {
  local TIMEFORMAT='%R %U %S'
  { time taskset -c "$cpu" "$@" > /dev/null; } 2>&1 | awk '{ print $1, $2 + $3 }'
}
for _ in $(seq 1 "$rounds"); do
  echo "$(seconds "$bare" "$dir/raw.bt") $(seconds "$olvex" "$dir/raw.bt") $(seconds "$olvex" --check "$dir/formatted.bt")"
done | awk -v cpu="$cpu" '
  { pw[NR] = $1; pc[NR] = $2; fw[NR] = $3 / $1; fc[NR] = $4 / $2; cw[NR] = $5 / $1; cc[NR] = $6 / $2 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  END {
    printf "bare parse:    median %.3f s wall, %.3f s CPU over %d rounds on CPU %s\n", median(pw, NR), median(pc, NR), NR, cpu
    printf "olvex FILE:    median %.2fx a bare parse wall, %.2fx CPU\n", median(fw, NR), median(fc, NR)
    printf "olvex --check: median %.2fx a bare parse wall, %.2fx CPU (formatted input)\n", median(cw, NR), median(cc, NR)
  }'
