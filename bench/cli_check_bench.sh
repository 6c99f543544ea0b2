#!/usr/bin/env bash
# Whole-process figure: one `olvex --check` run over many small scripts, start to exit, on
# every CPU the process may use and pinned to one (taskset -c 0), the runs interleaved round
# after round. The scripts are the shared corpus of real scripts copied forty times
# (OLVEX_CORPUS names it; otherwise the shared folder beside the checkout), as they stand;
# without one, 1,000 generated scripts, formatted first so that the check passes. Both runs
# must print the same and end with the same status.
# Usage: bench/cli_check_bench.sh [path/to/olvex] [runs]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
olvex="$(realpath "${1:-$here/build/olvex}")"
runs="${2:-5}"
corpus="${OLVEX_CORPUS:-}"
[ -n "$corpus" ] || [ ! -d "$here/../shared/corpus" ] || corpus="$here/../shared/corpus"

[ -x "$olvex" ] || { echo "no olvex binary at $olvex (run 'make build' first)" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/olvex-bench-XXXXXX")"
trap 'rm -rf "$dir"' EXIT

if [ -n "$corpus" ] && compgen -G "$corpus/*.bt" > /dev/null; then
  for i in $(seq -w 1 40); do
    mkdir "$dir/copy_$i"
    cp "$corpus"/*.bt "$dir/copy_$i/"
  done
else
  for i in $(seq 1 1000); do
    cat > "$dir/script_$i.bt" <<SCRIPT
#!/usr/bin/env bpftrace
// Latency of read($i) calls per process.
tracepoint:syscalls:sys_enter_read /pid != $i/ { @start[tid] = nsecs; }
tracepoint:syscalls:sys_exit_read /@start[tid]/ {
  @usecs[comm] = hist((nsecs - @start[tid]) / 1000);
  if (args.ret < 0) { @errors[comm, args.ret] = count(); }
  delete(@start[tid]);
}
interval:s:$(( i % 60 + 1 )) { print(@usecs); clear(@usecs); }
END { clear(@start); }
SCRIPT
  done
  (cd "$dir" && "$olvex" --write script_*.bt)
fi

cd "$dir"
shopt -s nullglob
files=(*/*.bt *.bt)
bytes=$(cat "${files[@]}" | wc -c)

# Microseconds of one run; its output and status are kept under the name given.
run() {
  local name="$1" start end status=0
  shift
  start=$(date +%s%N)
  "$@" --check "${files[@]}" > "$name.out" 2> "$name.err" || status=$?
  end=$(date +%s%N)
  echo "$status" > "$name.status"
  echo $(( (end - start) / 1000 ))
}
all=() one=()
for _ in $(seq 1 "$runs"); do
  all+=($(run all "$olvex"))
  one+=($(run one taskset -c 0 "$olvex"))
  for part in out err status; do
    cmp -s "all.$part" "one.$part" || { echo "pinned to one CPU the run differs ($part)" >&2; exit 1; }
  done
done

median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
ms() { printf '%d.%03d ms' $(( $1 / 1000 )) $(( $1 % 1000 )); }
m_all=$(median "${all[@]}") m_one=$(median "${one[@]}")
printf 'olvex --check over %d scripts (%d bytes, status %s), median of %d runs:\n' \
  "${#files[@]}" "$bytes" "$(cat all.status)" "$runs"
printf '  %d CPUs: %s; pinned to one CPU: %s; %s times faster\n' "$(nproc)" "$(ms "$m_all")" "$(ms "$m_one")" \
  "$(awk -v a="$m_all" -v b="$m_one" 'BEGIN { printf "%.2f", b / a }')"
