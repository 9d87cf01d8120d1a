#!/usr/bin/env bash
# Times `vltc restore` of the backup benchmark's tree (20 directories of
# 1,000 files of 23 KiB and one of 1,934 KiB: 20,020 files, 487 MiB of random
# bytes) from a vltserver child into an empty directory, at
# RESOURCEUTILIZATION 1 and 4, against `cp -a` of the same tree in the same
# run: seconds and the ratio to cp -a, and the files that came back.
#
# Usage: bench/restore_run_bench.sh [BUILD_DIR]   (default build/release)
# The tree and every scratch directory, in /tmp, are deleted at the end.
# Prints its figures; never fails on a timing.
set -u

build=${1:-build/release}
. "$(dirname "$0")/bench_vltserver.sh"
bench_prepare "$build" restore_run_bench

tree=$work/tree
mkdir -p "$tree"
echo "bench: generating the tree in $tree"
head -c $((23 * 1024 * 1000)) /dev/urandom >"$work/pool"
head -c $((1934 * 1024)) /dev/urandom >"$work/big"
for d in $(seq -w 1 20); do
  mkdir "$tree/dir$d"
  split -a 4 -d -b $((23 * 1024)) "$work/pool" "$tree/dir$d/f"
  cp "$work/big" "$tree/dir$d/big"
done
rm -f "$work/pool" "$work/big"
files() { find "$1" -type f | wc -l; }
echo "bench: $(files "$tree") files, $(($(du -sb "$tree" | cut -f1) / 1024 / 1024)) MiB"

bench_start_vltserver "$bin" "$work" || exit 1
# The options of one resource utilisation.
options() {
  printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n  RESOURCEUTILIZATION %s\n' \
    "$port" "$1" >"$install/vlt.sys"
}
echo "SERVERNAME local" >"$install/vlt.opt"
export VLT_DIR=$install VLT_LOG=$work/logs LD_LIBRARY_PATH=$bin

vltc() { (cd "$install" && "$bin/vltc" "$@" -password=secret1 </dev/null >>"$work/vltc.out" 2>&1); }
# Seconds (wall) and exit code of a command: "seconds exit-code".
timed() {
  local start end rc
  start=$(date +%s.%N)
  "$@"
  rc=$?
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') $rc"
}

options 1
vltc selective "$tree/*" -subdir=yes || { echo "the backup failed:"; tail -n 5 "$work/vltc.out"; exit 1; }

# The tree is read once, so that cp -a reads it from the page cache as the
# backup left it.
sync
read -r cp_s _ <<<"$(timed cp -a "$tree" "$work/cp_copy")"
rm -rf "$work/cp_copy"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-36s %9s %8s  %s\n' "restore of the backup tree" "seconds" "/cp -a" "files back"
printf '%-36s %9s %8s\n' "cp -a" "$cp_s" "1.00"
for ru in 1 4; do
  options "$ru"
  dst=$work/restored-$ru
  mkdir "$dst"
  read -r s rc <<<"$(timed vltc restore "$tree/*" "$dst/" -subdir=yes)"
  printf '%-36s %9s %8s  %s%s\n' "vltc restore, RESOURCEUTILIZATION $ru" "$s" "$(ratio "$s" "$cp_s")" \
    "$(files "$dst")" "$([ "$rc" = 0 ] || echo " (exit $rc)")"
  # The scratch directory goes at the end: a failing run shows its last lines.
  [ "$rc" = 0 ] || tail -n 5 "$work/vltc.out" | sed 's/^/    /'
  rm -rf "$dst"
done
