#!/usr/bin/env bash
# Times vltc's full backup and no-query restore of a 20,020-file tree at
# RESOURCEUTILIZATION 1, 2 and 4 (seconds, peak RSS, and the sessions that
# vltserver saw signed on for the run), against a vltserver child that keeps
# its data on 4 volumes and offers a restore 3 further paths
# (--volumes 4 --nqr-paths 3), a fresh catalogue for each backup; the
# restores read the last one. The restore at 1 is timed once more against
# the same catalogue served without further paths: a server that offers
# paths waits for the further sessions a client at 1 does not open.
#
# Usage: bench/resource_utilization_bench.sh [BUILD_DIR]   (default build/release)
#        FILES=N for another number of files (20 directories share them).
# Prints its figures; never fails on a timing.
set -u

build=${1:-build/release}
count=${FILES:-20000}
bin=$(cd "$build/bin" && pwd) || { echo "no $build/bin"; exit 1; }
work=$(mktemp -d /tmp/resource_utilization_bench.XXXXXX)
server_pid=
. "$(dirname "$0")/bench_vltserver.sh"
trap bench_cleanup EXIT

# The tree: 20 directories sharing the files and 20 files at the top, 1 to
# 16 KB of varied bytes each.
tree=$work/tree
python3 - "$tree" "$count" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
per = max(1, count // 20)
for d in range(20):
    sub = os.path.join(root, "d%02d" % d)
    os.makedirs(sub)
    for f in range(per):
        size = 1024 + (d * per + f) * 797 % 15360
        seed = (d * per + f) % 251
        with open(os.path.join(sub, "f%05d" % f), "wb") as out:
            out.write(bytes((i * 31 + seed) % 256 for i in range(size)))
for f in range(20):
    with open(os.path.join(root, "top%02d" % f), "wb") as out:
        out.write(b"top level file %d\n" % f)
EOF

serve() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  fi
  bench_start_vltserver "$bin" "$work" "$@" || exit 1
  printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
    "$port" >"$install/vlt.sys"
  echo "SERVERNAME local" >"$install/vlt.opt"
}
export VLT_DIR=$work/install VLT_LOG=$work/logs LD_LIBRARY_PATH=$bin

# Runs vltc under /usr/bin/time: "seconds peak-KB exit-code sessions", the
# sessions being the sign-ons the server logged during the run.
vltc_timed() {
  local before after rc
  before=$(grep -c " signed on" "$data/vltserver.log")
  (cd "$install" && /usr/bin/time -f "%e %M" -o "$work/time.out" "$bin/vltc" "$@" \
     -password=secret1 </dev/null >>"$work/vltc.out" 2>&1)
  rc=$?
  after=$(grep -c " signed on" "$data/vltserver.log")
  echo "$(tail -1 "$work/time.out") $rc $((after - before))"
}
files() { find "$1" -type f | wc -l; }
ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b > 0 else 'n/a')" "$1" "$2"; }
row() {  # label seconds peak-KB exit sessions reference-seconds [files]
  printf '%-34s %9s %10s %9s %9s %8s %s\n' "$1" "$2" "$3" "$5" "$(ratio "$2" "$6")" \
    "$([ "$4" = 0 ] && echo ok || echo "exit $4")" "${7:-}"
}

printf '%-34s %9s %10s %9s %9s %8s %s\n' "$(files "$tree") files" "seconds" "peak KB" "sessions" "/at 1" "result" "files back"
for level in 1 2 4; do
  # Each level backs up into a catalogue of its own: a second and third
  # version of every file would make the server expire the first ones.
  rm -rf "$work/data"
  serve --volumes 4 --nqr-paths 3
  read -r s kb rc sess <<<"$(vltc_timed selective "$tree/*" -subdir=yes -resourceutilization=$level)"
  [ "$level" = 1 ] && backup_at_1=$s
  row "full backup, RESOURCEUTILIZATION $level" "$s" "$kb" "$rc" "$sess" "$backup_at_1"
done
for level in 1 2 4; do
  rm -rf "$work/out"
  mkdir "$work/out"
  read -r s kb rc sess <<<"$(vltc_timed restore "$tree/*" "$work/out/" -subdir=yes -replace=all \
    -resourceutilization=$level)"
  [ "$level" = 1 ] && restore_at_1=$s
  row "restore, RESOURCEUTILIZATION $level" "$s" "$kb" "$rc" "$sess" "$restore_at_1" "$(files "$work/out")"
done
serve
rm -rf "$work/out"
mkdir "$work/out"
read -r s kb rc sess <<<"$(vltc_timed restore "$tree/*" "$work/out/" -subdir=yes -replace=all \
  -resourceutilization=1)"
row "restore at 1, no path offered" "$s" "$kb" "$rc" "$sess" "$restore_at_1" "$(files "$work/out")"
