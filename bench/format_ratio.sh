#!/usr/bin/env bash
# Whole-process formatter figures as ratios to one bare parse of the same text (bare_parse):
# `olvex FILE` on a ~1 MiB varied script, and `olvex --check` on that script once formatted.
# The three commands run interleaved, round after round, so load on the machine hits them
# alike; each round's ratios are taken within the round. With --instructions, the figures are
# instruction counts from callgrind instead of times (slow, but exact on a loaded machine).
# Usage: bench/format_ratio.sh [--instructions] [build-dir] [rounds]
set -euo pipefail

mode=time
if [ "${1:-}" = "--instructions" ]; then mode=instructions; shift; fi
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$here/build}")"
rounds="${2:-9}"
olvex="$build/olvex"
bare="$build/bare_parse"
for b in "$olvex" "$bare"; do
  [ -x "$b" ] || { echo "no $b (run 'make build' first)" >&2; exit 1; }
done

dir="$(mktemp -d "${TMPDIR:-/tmp}/olvex-ratio-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
"$bare" --script 1048576 > "$dir/raw.bt"
"$olvex" "$dir/raw.bt" > "$dir/formatted.bt"
"$bare" "$dir/raw.bt" && "$bare" "$dir/formatted.bt" || { echo "the scripts do not parse" >&2; exit 1; }
printf 'script: %d bytes, formatted %d bytes\n' "$(wc -c < "$dir/raw.bt")" "$(wc -c < "$dir/formatted.bt")"

if [ "$mode" = instructions ]; then
  count() {  # instructions of one run of the command
    valgrind --tool=callgrind --callgrind-out-file="$dir/cg.out" "$@" > /dev/null 2> "$dir/cg.err"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$dir/cg.err"
  }
  p=$(count "$bare" "$dir/raw.bt")
  f=$(count "$olvex" "$dir/raw.bt")
  c=$(count "$olvex" --check "$dir/formatted.bt")
  awk -v p="$p" -v f="$f" -v c="$c" 'BEGIN {
    printf "instructions: bare parse %.0f, olvex FILE %.0f (%.2fx), olvex --check %.0f (%.2fx)\n", p, f, f / p, c, c / p }'
  exit 0
fi

# CPU seconds (user + system) of one run; the output goes nowhere.
seconds() {
  local TIMEFORMAT='%U %S'
  { time "$@" > /dev/null; } 2>&1 | awk '{ print $1 + $2 }'
}
for _ in $(seq 1 "$rounds"); do
  p=$(seconds "$bare" "$dir/raw.bt")
  f=$(seconds "$olvex" "$dir/raw.bt")
  c=$(seconds "$olvex" --check "$dir/formatted.bt")
  echo "$p $f $c"
done | awk -v rounds="$rounds" '
  { p[NR] = $1; f[NR] = $2 / $1; c[NR] = $3 / $1 }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  END {
    printf "bare parse: median %.3f s CPU over %d rounds\n", median(p, NR), NR
    printf "olvex FILE:    median %.2fx a bare parse\n", median(f, NR)
    printf "olvex --check: median %.2fx a bare parse (formatted input)\n", median(c, NR)
  }'
