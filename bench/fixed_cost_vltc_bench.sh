#!/usr/bin/env bash
# Times a command's fixed cost: `vltc query session` and an incremental
# backup of a directory holding one unchanged file, each run 20 times against
# one vltserver child on loopback, with the median, the mean, the fastest and
# the slowest run in seconds. A third row times `true` the same way, the cost
# of starting any program from this script.
#
# Usage: bench/fixed_cost_vltc_bench.sh [BUILD_DIR] [RUNS]
#        (defaults build/release and 20)
# Every scratch directory, in /tmp, is deleted at the end. Prints its
# figures; never fails on a timing.
set -u

build=${1:-build/release}
runs=${2:-20}
. "$(dirname "$0")/bench_vltserver.sh"
bench_prepare "$build" fixed_cost_bench

bench_start_vltserver "$bin" "$work" || exit 1
mkdir -p "$install/zcx/zcxlib" "$work/one"
cp "$bin/zcx/zcxlib/libzcxlib.so" "$install/zcx/zcxlib/"
echo "one file" >"$work/one/file"
printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
  "$port" >"$install/vlt.sys"
echo "SERVERNAME local" >"$install/vlt.opt"
export VLT_DIR=$install VLT_LOG=$work/logs LD_LIBRARY_PATH=$bin

vltc() { (cd "$install" && "$bin/vltc" "$@" -password=secret1 </dev/null >>"$work/vltc.out" 2>&1); }

# The first backup sends the file; the timed ones find it unchanged.
vltc incremental "$work/one/" -subdir=yes || { echo "the first backup failed:"; tail -n 5 "$work/vltc.out"; exit 1; }

# Runs the command RUNS times and prints one row: median, mean, fastest and
# slowest seconds, and the runs that did not end with 0.
row() {
  local label=$1 i start end rc failed=0
  shift
  : >"$work/times"
  for i in $(seq 1 "$runs"); do
    start=$(date +%s.%N)
    "$@"
    rc=$?
    end=$(date +%s.%N)
    [ "$rc" = 0 ] || failed=$((failed + 1))
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' >>"$work/times"
  done
  sort -n "$work/times" | awk -v label="$label" -v failed="$failed" '
    { t[NR] = $1; sum += $1 }
    END {
      median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%-40s median %7.3f s  mean %7.3f s  fastest %7.3f s  slowest %7.3f s%s\n",
             label, median, sum / NR, t[1], t[NR], (failed > 0 ? "  (" failed " runs failed)" : "")
    }'
}

echo "bench: $runs runs each"
row "true" true
row "vltc query session" vltc query session
row "vltc incremental, one unchanged file" vltc incremental "$work/one/" -subdir=yes
