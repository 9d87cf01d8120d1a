#!/usr/bin/env bash
# Times a selective backup of the tree of bench/backup_vltc_bench.sh (20,020
# files, about 487 MiB, in /tmp) through vltagent (the GUI's diBackup,
# confirms 0, driven by agent_backup_driver) against `vltc selective` of the
# same tree, each on a fresh vltserver on the loopback interface:
#
#   bash bench/agent_backup_bench.sh [BUILD_DIR]     (default build/release)
#
# Prints the seconds of each, their ratio and the agent's peak RSS. The
# figures are one run's; nothing here is a pass or a fail. BENCH_DIRS (20)
# sets the number of directories of 1,001 files for a shorter run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
bin=$build/bin
driver=$build/bench/agent_backup_driver
for f in "$bin/vltc" "$bin/vltagent" "$bin/vltserver" "$bin/EN_US/vltclientV3.cat" \
  "$bin/zcx/zcxlib/libzcxlib.so" "$driver"; do
  [ -e "$f" ] || { echo "bench: $f is missing (build the release preset)" >&2; exit 1; }
done
dirs=${BENCH_DIRS:-20}

umask 077
scratch=$(mktemp -d /tmp/vlt_agent_backup_bench.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tree=$scratch/tree
install=$scratch/install
mkdir -p "$tree" "$install/EN_US" "$install/zcx/zcxlib" "$scratch/logs"
cp "$bin/EN_US/vltclientV3.cat" "$install/EN_US/"
cp "$bin/zcx/zcxlib/libzcxlib.so" "$install/zcx/zcxlib/"

# Directories of 1,001 files: 1,000 of 23 KiB and one of 1,934 KiB, random
# bytes so that nothing compresses.
echo "bench: generating the tree in $tree"
head -c $((23 * 1024 * 1000)) /dev/urandom >"$scratch/pool"
head -c $((1934 * 1024)) /dev/urandom >"$scratch/big"
for d in $(seq -w 1 "$dirs"); do
  mkdir "$tree/dir$d"
  split -a 4 -d -b $((23 * 1024)) "$scratch/pool" "$tree/dir$d/f"
  cp "$scratch/big" "$tree/dir$d/big"
done
rm -f "$scratch/pool" "$scratch/big"
echo "bench: $(find "$tree" -type f | wc -l) files, $(($(du -sb "$tree" | cut -f1) / 1024 / 1024)) MiB"
sync
tar -cf - -C "$tree" . | cat >/dev/null

# start_server NAME [SWITCH...]: a fresh server of its own data directory.
start_server() {
  local data=$scratch/data-$1 port
  shift
  head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F >"$scratch/password"
  echo >>"$scratch/password"
  "$bin/vltserver" register-node --data-dir "$data" BENCH --password-file "$scratch/password" >/dev/null
  for _ in $(seq 40); do
    port=$((20000 + RANDOM % 12768))
    "$bin/vltserver" serve --data-dir "$data" --listen "127.0.0.1:$port" "$@" </dev/null \
      >"$scratch/server.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
      grep -q ' port ' "$scratch/server.out" && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    grep -q ' port ' "$scratch/server.out" && break
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  done
  [ -n "$server_pid" ] || { echo "bench: vltserver did not start" >&2; exit 1; }
  printf 'SERVERNAME LOCAL\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n  WEBPORTS 0 0\n' \
    "$port" >"$install/vlt.sys"
  { printf 'SERVERNAME LOCAL\nPASSWORD '; cat "$scratch/password"; } >"$install/vlt.opt"
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# The file space of the tree: the mount point that holds it.
fs=$(df --output=target "$tree" | tail -n 1)
hl=${tree#"$fs"}
[ "$fs" = / ] && hl=$tree

# The agent signs its server session on without a password of its own.
start_server agent --auth off
agent_rc=0
agent_out=$("$driver" "$bin/vltagent" "$install" "$scratch/logs" "$fs" "$hl" | tail -n 1) ||
  agent_rc=$?
stop_server
read -r agent_secs agent_objects agent_vote agent_reason agent_rss <<<"${agent_out:-0 0 -1 -1 0}"

start_server vltc
vltc_rc=0
start=$(date +%s.%N)
(cd "$install" && env -i PATH=/usr/bin:/bin HOME="$scratch" VLT_DIR="$install" \
  VLT_LOG="$scratch/logs" LD_LIBRARY_PATH="$install" "$bin/vltc" selective "$tree/*" -subdir=yes \
  >"$scratch/vltc.out" 2>&1) || { vltc_rc=$?; tail -n 3 "$scratch/vltc.out" >&2; }
end=$(date +%s.%N)
stop_server
vltc_secs=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')

echo
printf '%-36s %8.2f s  %s objects  diEndTxn %s/%s  vltagent peak RSS %s KiB%s\n' \
  "vltagent selective (confirms 0)" "$agent_secs" "$agent_objects" "$agent_vote" \
  "$agent_reason" "$agent_rss" "$([ "$agent_rc" = 0 ] || echo "  (driver exit $agent_rc)")"
printf '%-36s %8.2f s%s\n' "vltc selective" "$vltc_secs" \
  "$([ "$vltc_rc" = 0 ] || echo "  (exit $vltc_rc)")"
grep -E 'objects (backed up|failed):' "$scratch/vltc.out" | sed 's/^/    /' || true
printf '%-36s %8.2f\n' "ratio vltagent / vltc" \
  "$(awk -v a="$agent_secs" -v b="$vltc_secs" 'BEGIN { print (b > 0 ? a / b : 0) }')"
