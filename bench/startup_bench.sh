#!/usr/bin/env bash
# Start-up figures, two builds of olvex side by side: `olvex FILE` on a 2 KiB script and
# `olvex --version`, as callgrind's instruction counts (all threads; exact on a loaded machine)
# and, with perf, as task-clock CPU time over many runs interleaved round after round on one
# CPU. Both binaries must print the same bytes for the script, for examples/ and for the shared
# corpus when there is one (OLVEX_CORPUS, or the folder beside the checkout).
# Usage: bench/startup_bench.sh BEFORE_OLVEX AFTER_OLVEX [runs]
#   e.g. an install of main against build/olvex, or a build with -DOLVEX_STATIC=OFF.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 2 ] || { sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
before="$(realpath "$1")"
after="$(realpath "$2")"
runs="${3:-200}"
for b in "$before" "$after"; do
  [ -x "$b" ] || { echo "no olvex binary at $b" >&2; exit 1; }
done

dir="$(mktemp -d "${TMPDIR:-/tmp}/olvex-startup-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
bare="$(dirname "$after")/bare_parse"
[ -x "$bare" ] || { echo "no $bare to write the script with (a build with benchmarks)" >&2; exit 1; }
"$bare" --script 2048 > "$dir/s.bt"
printf 'script: %d bytes\n' "$(wc -c < "$dir/s.bt")"

corpus="${OLVEX_CORPUS:-}"
[ -n "$corpus" ] || [ ! -d "$here/../shared/corpus" ] || corpus="$here/../shared/corpus"
inputs=("$dir/s.bt" "$here"/examples/*.bt)
[ -z "$corpus" ] || inputs+=("$corpus"/*.bt)
same=0
for f in "${inputs[@]}"; do
  a_status=0 b_status=0
  "$before" "$f" > "$dir/a.out" 2> "$dir/a.err" || a_status=$?
  "$after" "$f" > "$dir/b.out" 2> "$dir/b.err" || b_status=$?
  if [ "$a_status" != "$b_status" ] || ! cmp -s "$dir/a.out" "$dir/b.out" || ! cmp -s "$dir/a.err" "$dir/b.err"; then
    echo "the two binaries differ on $f" >&2
    exit 1
  fi
  same=$((same + 1))
done
echo "output: byte for byte the same on $same inputs"

count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 > /dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
if command -v valgrind > /dev/null; then
  echo "$(count "$before" "$dir/s.bt") $(count "$after" "$dir/s.bt") $(count "$before" --version) $(count "$after" --version)" |
    awk '{ printf "instructions, olvex FILE:      before %d, after %d: %.2fx\n", $1, $2, $2 / $1
           printf "instructions, olvex --version: before %d, after %d: %.2fx\n", $3, $4, $4 / $3 }'
fi

# CPU time (task-clock) of many runs of each, interleaved in rounds of ten on one CPU (the CPUs
# of a shared machine differ in speed); perf itself is pinned, so that only olvex is counted.
cpu="${OLVEX_BENCH_CPU:-$(taskset -cp $$ | sed 's/.*: *//; s/[-,].*//')}"
msec() {
  taskset -c "$cpu" perf stat -x, -e task-clock -r 10 "$@" 2>&1 > /dev/null | awk -F, '$3 == "task-clock" { print $1 }'
}
if command -v perf > /dev/null && perf stat -e task-clock true > /dev/null 2>&1; then
  for _ in $(seq 1 $((runs / 10))); do
    echo "$(msec "$before" "$dir/s.bt") $(msec "$after" "$dir/s.bt") $(msec "$before" --version) $(msec "$after" --version)"
  done | awk -v cpu="$cpu" '
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return a[int((n + 1) / 2)]
    }
    { bf[NR] = $1; af[NR] = $2; rf[NR] = $2 / $1; bv[NR] = $3; av[NR] = $4; rv[NR] = $4 / $3 }
    END {
      printf "CPU, olvex FILE:      before %.3f ms, after %.3f ms: median %.2fx (%d rounds of 10 on CPU %s)\n", median(bf, NR), median(af, NR), median(rf, NR), NR, cpu
      printf "CPU, olvex --version: before %.3f ms, after %.3f ms: median %.2fx\n", median(bv, NR), median(av, NR), median(rv, NR)
    }'
fi
