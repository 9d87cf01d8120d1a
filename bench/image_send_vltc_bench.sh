#!/usr/bin/env bash
# The image plug-in's piImgSend of one file as a raw volume to vltserver on
# the loopback interface, against `vltc selective` of the same file to the
# same kind of server, in one run:
#
#   bash bench/image_send_vltc_bench.sh [BUILD_DIR]   (default build/release)
#
# The file is 4 GiB of random bytes (SIZE_MIB overrides), so that nothing
# compresses; it and the scratch directories go at the end. Each row prints
# seconds, MB/s and CPU seconds per GiB (the send's own process for the
# plug-in, vltc's user and system time for vltc); the last line the ratio of
# the plug-in's MB/s to vltc's. The figures are one run's; nothing here is a
# pass or a fail.
set -u

build=${1:-build/release}
size_mib=${SIZE_MIB:-4096}
. "$(dirname "$0")/bench_vltserver.sh"
bench_prepare "$build" image_send_bench
driver=$(cd "$build/bench" && pwd)/image_send_driver
plugin=$bin/plugins/libPiVolume.so
for f in "$driver" "$plugin"; do
  [ -e "$f" ] || { echo "bench: $f is missing (build the release preset)" >&2; exit 1; }
done

file=$work/volume.img
echo "bench: writing $size_mib MiB of random bytes to $file"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$((size_mib * 1024 * 1024))

row() {  # name seconds cpu
  awk -v n="$1" -v s="$2" -v c="$3" -v b="$bytes" \
    'BEGIN { printf "%-28s %8.2f s %9.1f MB/s %7.2f CPU s/GiB\n", n, s, b / s / 1e6, c / (b / 1073741824) }'
}

point_client() {
  printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
    "$port" >"$install/vlt.sys"
  echo "SERVERNAME local" >"$install/vlt.opt"
}

bench_start_vltserver "$bin" "$work/plugin" || exit 1
point_client
read -r ps pc prc < <(VLTI_DIR=$install VLTI_CONFIG=$install/vlt.opt VLTI_LOG=$work/logs \
  LD_LIBRARY_PATH=$bin "$driver" "$plugin" "$install" "$work/logs" BENCH SECRET1 "$file")
[ "${prc:-1}" = 0 ] || { echo "bench: piImgSend failed (${prc:-none})"; exit 1; }
kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=
rm -rf "$work/plugin/data"

bench_start_vltserver "$bin" "$work/vltc" || exit 1
point_client
mkdir -p "$install/zcx/zcxlib" && cp "$bin/zcx/zcxlib/libzcxlib.so" "$install/zcx/zcxlib/"
(cd "$install" && VLT_DIR=$install VLT_LOG=$work/logs LD_LIBRARY_PATH=$bin \
  /usr/bin/time -f "%e %U %S" -o "$work/time.out" "$bin/vltc" selective "$file" \
  -password=SECRET1 </dev/null >"$work/vltc.out" 2>&1)
vrc=$?
read -r vs vu vsys <"$work/time.out"
[ "$vrc" = 0 ] || { echo "bench: vltc selective failed ($vrc), see its output:"; tail -5 "$work/vltc.out"; exit 1; }
grep -q "backed up" "$work/vltc.out" || { echo "bench: vltc backed up nothing:"; tail -5 "$work/vltc.out"; exit 1; }
vc=$(awk -v u="$vu" -v s="$vsys" 'BEGIN { print u + s }')

grep "Total number of objects backed up" "$work/vltc.out" || true
row "piImgSend (plug-in)" "$ps" "$pc"
row "vltc selective" "$vs" "$vc"
awk -v p="$ps" -v v="$vs" 'BEGIN { printf "ratio piImgSend / vltc selective (MB/s): %.2f\n", v / p }'
