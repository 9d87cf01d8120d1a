#!/usr/bin/env bash
# The image plug-in's piImgGet of an image from vltserver on the loopback
# interface into a file, with and without read-back verification, against
# dd writing the same bytes to a file of the same disk, in one run:
#
#   bash bench/image_restore_vltc_bench.sh [BUILD_DIR]   (default build/release)
#
# The volume is a file of 4 GiB of random bytes (SIZE_MIB overrides), sent
# as a raw volume by image_send_driver, then restored twice by
# image_get_driver; each restored file must equal the volume (cmp), else the
# run stops. The plug-in does not sync a restored file, so dd runs without
# conv=fdatasync. Each row prints seconds, MB/s and CPU seconds per GiB of
# the restoring process (dd's user and system time for dd); the last lines
# the ratios of the plug-in's MB/s to dd's. The figures are one run's;
# nothing here is a pass or a fail. The volume and the scratch directories
# go at the end.
set -u

build=${1:-build/release}
size_mib=${SIZE_MIB:-4096}
. "$(dirname "$0")/bench_vltserver.sh"
bench_prepare "$build" image_restore_bench
send_driver=$(cd "$build/bench" && pwd)/image_send_driver
get_driver=$(cd "$build/bench" && pwd)/image_get_driver
plugin=$bin/plugins/libPiVolume.so
for f in "$send_driver" "$get_driver" "$plugin"; do
  [ -e "$f" ] || { echo "bench: $f is missing (build the release preset)" >&2; exit 1; }
done

file=$work/volume.img
restored=$work/restored.img
echo "bench: writing $size_mib MiB of random bytes to $file"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
bytes=$((size_mib * 1024 * 1024))

row() {  # name seconds cpu
  awk -v n="$1" -v s="$2" -v c="$3" -v b="$bytes" \
    'BEGIN { printf "%-34s %8.2f s %9.1f MB/s %7.2f CPU s/GiB\n", n, s, b / s / 1e6, c / (b / 1073741824) }'
}

bench_start_vltserver "$bin" "$work/server" || exit 1
printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
  "$port" >"$install/vlt.sys"
echo "SERVERNAME local" >"$install/vlt.opt"

plugin_env() {
  VLTI_DIR=$install VLTI_CONFIG=$install/vlt.opt VLTI_LOG=$work/logs LD_LIBRARY_PATH=$bin "$@"
}

read -r ss sc src < <(plugin_env "$send_driver" "$plugin" "$install" "$work/logs" BENCH SECRET1 "$file")
[ "${src:-1}" = 0 ] || { echo "bench: piImgSend failed (${src:-none})"; exit 1; }
echo "bench: image sent in $ss s"

# Each timed run starts with no dirty pages left by the one before (the
# volume, the server's copy, the last restored file) still being written.
settle() { sync; sleep 1; }

# restore VERIFY: sets gs (seconds) and gc (CPU seconds) of one piImgGet
# into a new file, checked against the volume and removed.
restore() {
  local grc
  rm -f "$restored"
  settle
  read -r gs gc grc < <(plugin_env "$get_driver" "$plugin" "$install" "$work/logs" BENCH SECRET1 \
    "$file" "$restored" "$1" 2>"$work/get.err")
  if [ "${grc:-1}" != 0 ]; then
    echo "bench: piImgGet with verify $1 failed (${grc:-none}):"
    tail -5 "$work/get.err"
    exit 1
  fi
  cmp -s "$file" "$restored" || { echo "bench: the restored file differs from the volume (verify $1)"; exit 1; }
  rm -f "$restored"
}

restore 0
ps=$gs pc=$gc
restore 1
vs=$gs vc=$gc

kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null; server_pid=

rm -f "$restored"
settle
/usr/bin/time -f "%e %U %S" -o "$work/time.out" dd if="$file" of="$restored" bs=256K status=none
drc=$?
read -r ds du dsys <"$work/time.out"
[ "$drc" = 0 ] || { echo "bench: dd failed ($drc)"; exit 1; }
rm -f "$restored"
dc=$(awk -v u="$du" -v s="$dsys" 'BEGIN { print u + s }')

row "piImgGet into a file" "$ps" "$pc"
row "piImgGet into a file, verified" "$vs" "$vc"
row "dd bs=256K of the same bytes" "$ds" "$dc"
awk -v p="$ps" -v v="$vs" -v d="$ds" \
  'BEGIN { printf "ratio piImgGet / dd (MB/s): %.2f, verified %.2f\n", d / p, d / v }'
