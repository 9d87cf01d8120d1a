#!/usr/bin/env bash
# Restores 10,000 single files through vltagent (the GUI's diRestore, one
# verb per file in one transaction, so that the restore controller's queue
# of 50 requests is in the path; each request names its file as given, no
# wildcard and no subdirectories, as no query of the objects' attributes
# stands behind it; driven by agent_restore_driver) against
# `vltc restore` of the same files, each from the same vltserver on the
# loopback interface:
#
#   bash bench/agent_restore_bench.sh [BUILD_DIR]     (default build/release)
#
# Prints the seconds to the first restored file and in total of each, their
# ratios and the agent's peak RSS. The figures are one run's; nothing here
# is a pass or a fail. BENCH_FILES (10000) sets the number of files; an agent
# past BENCH_AGENT_RSS_LIMIT_MB (4096) of memory is stopped and reported.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
. "$root/bench/bench_vltserver.sh"
bench_prepare "$build" vlt_agent_restore_bench
driver=$build/bench/agent_restore_driver
[ -x "$driver" ] || { echo "bench: $driver is missing (build the release preset)" >&2; exit 1; }
[ -x "$bin/vltagent" ] || { echo "bench: $bin/vltagent is missing" >&2; exit 1; }
files=${BENCH_FILES:-10000}

# The agent signs its server session on without a password of its own.
bench_start_vltserver "$bin" "$work" --auth off || exit 1
mkdir -p "$install/zcx/zcxlib"
cp "$bin/zcx/zcxlib/libzcxlib.so" "$install/zcx/zcxlib/"
printf 'SERVERNAME LOCAL\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n  WEBPORTS 0 0\n' \
  "$port" >"$install/vlt.sys"
printf 'SERVERNAME LOCAL\nPASSWORD SECRET1\n' >"$install/vlt.opt"
vltc() {
  (cd "$install" && env -i PATH=/usr/bin:/bin HOME="$work" VLT_DIR="$install" VLT_LOG="$work/logs" \
    LD_LIBRARY_PATH="$install" "$bin/vltc" "$@")
}

# The files f00000 ... of 4 KiB each, random bytes, in one directory.
tree=$work/tree
mkdir -p "$tree/d"
echo "bench: generating $files files in $tree/d"
head -c $((4096 * files)) /dev/urandom >"$work/pool"
split -a 5 -d -b 4096 "$work/pool" "$tree/d/f"
rm -f "$work/pool"
vltc selective "$tree/d/*" >"$work/backup.out" 2>&1 ||
  { tail -n 5 "$work/backup.out" >&2; exit 1; }

fs=$(df --output=target "$tree" | tail -n 1)
hl=${tree#"$fs"}/d
[ "$fs" = / ] && hl=$tree/d

mkdir -p "$work/agent-dest" "$work/vltc-dest"
agent_rc=0
agent_out=$("$driver" "$bin/vltagent" "$install" "$work/logs" "$fs" "$hl" "$work/agent-dest" \
  "$files" | tail -n 1) || agent_rc=$?
read -r agent_first agent_secs agent_vote agent_reason agent_rss <<<"${agent_out:-0 0 -1 -1 0}"
agent_count=$(find "$work/agent-dest" -type f | wc -l)
[ "$agent_rc" = 0 ] || tail -n 8 "$work/logs/"*.log >&2

# vltc: the time of its first file by polling, as the driver does.
first=$work/vltc-dest/d/f00000
start=$(date +%s.%N)
vltc restore "$tree/d/*" "$work/vltc-dest/" -subdir=yes -replace=all >"$work/vltc.out" 2>&1 &
vltc_pid=$!
vltc_first=
while kill -0 "$vltc_pid" 2>/dev/null; do
  if [ -z "$vltc_first" ] && [ -e "$first" ]; then vltc_first=$(date +%s.%N); fi
  sleep 0.002
done
wait "$vltc_pid"
vltc_rc=$?
end=$(date +%s.%N)
[ -n "$vltc_first" ] || vltc_first=$end
vltc_secs=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
vltc_first_secs=$(awk -v a="$start" -v b="$vltc_first" 'BEGIN { print b - a }')
vltc_count=$(find "$work/vltc-dest" -type f | wc -l)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }
echo
printf '%-34s first file %7.3f s  total %7.2f s  %s files  diEndTxn %s/%s  peak RSS %s KiB%s\n' \
  "vltagent, $files diRestore verbs" "$agent_first" "$agent_secs" "$agent_count" "$agent_vote" \
  "$agent_reason" "$agent_rss" "$([ "$agent_rc" = 0 ] || echo "  (driver exit $agent_rc)")"
printf '%-34s first file %7.3f s  total %7.2f s  %s files%s\n' "vltc restore" "$vltc_first_secs" \
  "$vltc_secs" "$vltc_count" "$([ "$vltc_rc" = 0 ] || echo "  (exit $vltc_rc)")"
printf '%-34s first file %7.2f  total %7.2f\n' "ratio vltagent / vltc" \
  "$(ratio "$agent_first" "$vltc_first_secs")" "$(ratio "$agent_secs" "$vltc_secs")"
