#!/usr/bin/env bash
# Times vltc's restore of a 20,020-file tree from a vltserver child, by the
# no-query restore and by the classic road, against `cp -a` of the tree and
# `tar -xf` of its tar file in the same run (seconds, ratios, peak RSS), and
# a RESTORE of a 100,000-line FILELIST (its seconds, the seconds per
# request the driver queues, and the driver's time waiting in addRequest,
# summed from the instrumentation trace's line per request).
#
# Usage: bench/restore_vltc_bench.sh [BUILD_DIR]   (default build/release)
#        LIST_LINES=N for another length of the file list.
# Prints its figures; never fails on a timing.
set -u

build=${1:-build/release}
lines=${LIST_LINES:-100000}
bin=$(cd "$build/bin" && pwd) || { echo "no $build/bin"; exit 1; }
work=$(mktemp -d /tmp/restore_vltc_bench.XXXXXX)
server_pid=
. "$(dirname "$0")/bench_vltserver.sh"
trap bench_cleanup EXIT

# The tree: 20 directories of 1,000 files each and 20 files at the top
# (20,020 files), 1 to 4 KB of varied bytes each.
tree=$work/tree
python3 - "$tree" <<'EOF'
import os, sys
root = sys.argv[1]
os.makedirs(root)
for d in range(20):
    sub = os.path.join(root, "d%02d" % d)
    os.makedirs(sub)
    for f in range(1000):
        size = 1024 + (d * 1000 + f) * 37 % 3072
        with open(os.path.join(sub, "f%04d" % f), "wb") as out:
            out.write(bytes((i * 31 + f) % 256 for i in range(size)))
for f in range(20):
    with open(os.path.join(root, "top%02d" % f), "wb") as out:
        out.write(b"top level file %d\n" % f)
EOF

bench_start_vltserver "$bin" "$work" || exit 1
printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
  "$port" >"$install/vlt.sys"
echo "SERVERNAME local" >"$install/vlt.opt"
export VLT_DIR=$install VLT_LOG=$work/logs LD_LIBRARY_PATH=$bin

vltc() { (cd "$install" && "$bin/vltc" "$@" -password=secret1 </dev/null >>"$work/vltc.out" 2>&1); }
# Runs the command under /usr/bin/time: "seconds peak-KB exit-code".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@"
  local rc=$?
  echo "$(tail -1 "$work/time.out") $rc"
}
# The same for vltc in its installation directory.
vltc_timed() {
  (cd "$install" && /usr/bin/time -f "%e %M" -o "$work/time.out" "$bin/vltc" "$@" \
     -password=secret1 </dev/null >>"$work/vltc.out" 2>&1)
  local rc=$?
  echo "$(tail -1 "$work/time.out") $rc"
}
files() { find "$1" -type f | wc -l; }

vltc selective "$tree/*" -subdir=yes || { echo "the backup failed; see $work/vltc.out"; exit 1; }

read -r cp_s cp_kb _ <<<"$(timed cp -a "$tree" "$work/cp_copy")"
tar -cf "$work/tree.tar" -C "$work" tree
mkdir "$work/tar_out"
read -r tar_s tar_kb _ <<<"$(timed tar -xf "$work/tree.tar" -C "$work/tar_out")"

mkdir "$work/nqr" "$work/classic"
read -r nqr_s nqr_kb nqr_rc <<<"$(vltc_timed restore "$tree/*" "$work/nqr/" -subdir=yes)"
read -r cl_s cl_kb cl_rc <<<"$(vltc_timed restore "$tree/*" "$work/classic/" -subdir=yes -disablenqr=yes)"

ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print('%.2f' % (a/b) if b > 0 else 'n/a')" "$1" "$2"; }
printf '%-28s %9s %10s %8s %8s  %s\n' "restore of 20,020 files" "seconds" "peak KB" "/cp -a" "/tar -xf" "files back"
printf '%-28s %9s %10s %8s %8s\n' "cp -a" "$cp_s" "$cp_kb" "1.00" "$(ratio "$cp_s" "$tar_s")"
printf '%-28s %9s %10s %8s %8s\n' "tar -xf" "$tar_s" "$tar_kb" "$(ratio "$tar_s" "$cp_s")" "1.00"
printf '%-28s %9s %10s %8s %8s %s\n' "vltc restore (no-query)" "$nqr_s" "$nqr_kb" \
  "$(ratio "$nqr_s" "$cp_s")" "$(ratio "$nqr_s" "$tar_s")" "$(files "$work/nqr") $([ "$nqr_rc" = 0 ] || echo "exit $nqr_rc")"
printf '%-28s %9s %10s %8s %8s %s\n' "vltc restore (classic)" "$cl_s" "$cl_kb" \
  "$(ratio "$cl_s" "$cp_s")" "$(ratio "$cl_s" "$tar_s")" "$(files "$work/classic") $([ "$cl_rc" = 0 ] || echo "exit $cl_rc")"

# The list's lines name the files again and again: one request each.
list=$work/list.txt
python3 - "$tree" "$list" "$lines" <<'EOF'
import os, sys
root, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
with open(out, "w") as o:
    for i in range(count):
        o.write(names[i % len(names)] + "\n")
EOF
mkdir "$work/listed"
trace=$work/trace.txt
read -r fl_s fl_kb fl_rc <<<"$(vltc_timed restore -filelist="$list" "$work/listed/" -replace=all \
  -traceflags=instrument -tracefile="$trace")"
# "addRequest: waited N us", one line per request handed to the controller.
read -r waits wait_us <<<"$(awk '/addRequest: waited/ { for (i = 1; i < NF; i++) if ($i == "waited") s += $(i + 1); n++ }
  END { printf "%d %d\n", n, s }' "$trace" 2>/dev/null)"
printf '%-28s %9s %10s  %s per request, %s files back %s\n' "FILELIST of $lines lines" "$fl_s" "$fl_kb" \
  "$(python3 -c "import sys; print('%.6f s' % (float(sys.argv[1]) / int(sys.argv[2])))" "$fl_s" "$lines")" \
  "$(files "$work/listed")" "$([ "$fl_rc" = 0 ] || echo "(exit $fl_rc)")"
printf '%-28s %9s %10s  %s calls, %s per call, %s of the run\n' "  waiting in addRequest" \
  "$(python3 -c "import sys; print('%.2f' % (int(sys.argv[1]) / 1e6))" "${wait_us:-0}")" "" "${waits:-0}" \
  "$(python3 -c "import sys; n=int(sys.argv[2]); print('%.6f s' % (int(sys.argv[1]) / 1e6 / n) if n else 'n/a')" "${wait_us:-0}" "${waits:-0}")" \
  "$(python3 -c "import sys; t=float(sys.argv[2]); print('%.0f%%' % (100 * int(sys.argv[1]) / 1e6 / t) if t > 0 else 'n/a')" "${wait_us:-0}" "$fl_s")"
