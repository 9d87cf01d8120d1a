#!/usr/bin/env bash
# Times vltc's backups of a generated tree against vltserver on the loopback
# interface, against cp -a and tar of the same tree in the same run:
#
#   bash bench/backup_vltc_bench.sh [BIN_DIR]     (default build/release/bin)
#
# The tree (20,020 files, about 487 MiB, in /tmp) and every scratch directory
# are deleted at the end. Rows: `vltc selective` (full) at RESOURCEUTILIZATION
# 1, 2, 5 and 10, each on a fresh server; then at 1 `vltc incremental` with
# nothing changed and with 1% of the files changed. Each prints seconds, peak
# RSS of vltc and its ratio to `cp -a` and to `tar -cf - | cat >/dev/null`
# (cat, because GNU tar reads nothing when its archive is /dev/null itself).
# A traced second selective at each value counts the threads started and the
# producer's waits on a full queue. The figures are one run's; nothing here
# is a pass or a fail.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/bin}
for f in vltc vltserver EN_US/vltclientV3.cat zcx/zcxlib/libzcxlib.so; do
  [ -e "$bin/$f" ] || { echo "bench: $bin/$f is missing (build the release preset)" >&2; exit 1; }
done

umask 077
scratch=$(mktemp -d /tmp/vlt_backup_bench.XXXXXX)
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

# 20 directories of 1,001 files: 1,000 of 23 KiB and one of 1,934 KiB
# (20 x 24,934 KiB = 487 MiB), random bytes so that nothing compresses.
echo "bench: generating the tree in $tree"
head -c $((23 * 1024 * 1000)) /dev/urandom >"$scratch/pool"
head -c $((1934 * 1024)) /dev/urandom >"$scratch/big"
for d in $(seq -w 1 20); do
  mkdir "$tree/dir$d"
  split -a 4 -d -b $((23 * 1024)) "$scratch/pool" "$tree/dir$d/f"
  cp "$scratch/big" "$tree/dir$d/big"
done
rm -f "$scratch/pool" "$scratch/big"
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "bench: $files files, $((bytes / 1024 / 1024)) MiB"

# Seconds, peak RSS (KiB) and exit code of a command run in the
# installation directory: sets secs, rss and rc. Its output is kept in
# last.out.
measure() {
  local out=$scratch/time.out start end
  rc=0
  start=$(date +%s.%N)
  if [ -x /usr/bin/time ]; then
    (cd "$install" && /usr/bin/time -f '%M' -o "$out" "$@" >"$scratch/last.out" 2>&1) || rc=$?
    rss=$(tail -n 1 "$out")
  else
    (cd "$install" && "$@" >"$scratch/last.out" 2>&1) || rc=$?
    rss=n/a
  fi
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
}

# The tree is written out and read once, so that every row reads it from the
# page cache alike.
sync
tar -cf - -C "$tree" . | cat >/dev/null
measure cp -a "$tree" "$scratch/copy"
cp_secs=$secs
rm -rf "$scratch/copy"
# shellcheck disable=SC2016 # the inner shell expands $1
measure bash -c 'tar -cf - -C "$1" . | cat >/dev/null' tar "$tree"
tar_secs=$secs

start_server() {
  local data=$scratch/data-$1
  head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F >"$scratch/password"
  echo >>"$scratch/password"
  "$bin/vltserver" register-node --data-dir "$data" BENCH --password-file "$scratch/password" >/dev/null
  local port
  for _ in $(seq 40); do
    port=$((20000 + RANDOM % 12768))
    "$bin/vltserver" serve --data-dir "$data" --listen "127.0.0.1:$port" </dev/null \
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
  printf 'SERVERNAME LOCAL\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n  RESOURCEUTILIZATION %s\n' \
    "$port" "$1" >"$install/vlt.sys"
  { printf 'SERVERNAME LOCAL\nPASSWORD '; cat "$scratch/password"; } >"$install/vlt.opt"
}
stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
vltc=(env -i PATH=/usr/bin:/bin HOME="$scratch" VLT_DIR="$install" VLT_LOG="$scratch/logs"
  LD_LIBRARY_PATH="$install" "$bin/vltc")

# One row of figures; a vltc that did not end with 0 is shown with its code
# and its objects' figures.
row() {
  printf '%-40s %8.2f s  peak RSS %8s KiB  /cp -a %6.2f  /tar %6.2f%s\n' "$1" "$2" "$3" \
    "$(awk -v a="$2" -v b="$cp_secs" 'BEGIN { print a / b }')" \
    "$(awk -v a="$2" -v b="$tar_secs" 'BEGIN { print a / b }')" \
    "$([ "$rc" = 0 ] || echo "  (exit $rc)")"
  grep -E 'objects (backed up|failed|inspected):' "$scratch/last.out" | sed 's/^/    /' || true
}

echo
printf '%-40s %8.2f s\n' "cp -a" "$cp_secs" "tar -cf - | cat >/dev/null" "$tar_secs"
for ru in 1 2 5 10; do
  start_server "$ru"
  measure "${vltc[@]}" selective "$tree/*" -subdir=yes
  row "vltc selective, RESOURCEUTILIZATION $ru" "$secs" "$rss"
  # The same again, traced and not timed: the threads the run starts and the
  # times the producer waits for room in a full queue.
  rm -f "$scratch/trace.txt"
  measure "${vltc[@]}" selective "$tree/*" -subdir=yes -traceflags=thread,fifo \
    -tracefile="$scratch/trace.txt"
  printf '    traced run: %s threads started, %s producer waits on a full queue\n' \
    "$(grep -c 'Starting thread' "$scratch/trace.txt" 2>/dev/null || echo 0)" \
    "$(grep -c 'Producer is waiting on consumer' "$scratch/trace.txt" 2>/dev/null || echo 0)"
  rm -f "$scratch/trace.txt"
  if [ "$ru" = 1 ]; then
    measure "${vltc[@]}" incremental "$tree/" -subdir=yes
    row "vltc incremental, nothing changed" "$secs" "$rss"
    # 1% of the files get new bytes (and so a new mtime).
    find "$tree" -type f >"$scratch/files"
    head -n $((files / 100)) "$scratch/files" | while read -r f; do
      head -c 100 /dev/urandom | dd of="$f" conv=notrunc status=none
    done
    measure "${vltc[@]}" incremental "$tree/" -subdir=yes
    row "vltc incremental, 1% changed" "$secs" "$rss"
  fi
  stop_server
  rm -rf "$scratch/data-$ru"
done
