#!/usr/bin/env bash
# Whole-process figure: one `olvex --check` run over 1,000 small scripts, start to exit.
# Usage: bench/cli_check_bench.sh [path/to/olvex] [runs]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
olvex="$(realpath "${1:-$here/build/olvex}")"
runs="${2:-5}"
count=1000

[ -x "$olvex" ] || { echo "no olvex binary at $olvex (run 'make build' first)" >&2; exit 1; }

dir="$(mktemp -d "${TMPDIR:-/tmp}/olvex-bench-XXXXXX")"
trap 'rm -rf "$dir"' EXIT

for i in $(seq 1 "$count"); do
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

cd "$dir"
# Format once so that every check passes and the run ends with status 0.
"$olvex" --write script_*.bt
bytes=$(cat script_*.bt | wc -c)

times=()
for _ in $(seq 1 "$runs"); do
  start=$(date +%s%N)
  "$olvex" --check script_*.bt
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
best=${sorted[0]}
median=${sorted[$(( runs / 2 ))]}
printf 'olvex --check over %d scripts (%d bytes): best %d.%03d ms, median %d.%03d ms of %d runs\n' \
  "$count" "$bytes" $(( best / 1000 )) $(( best % 1000 )) $(( median / 1000 )) $(( median % 1000 )) "$runs"
