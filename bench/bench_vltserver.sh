# Sourced by the vltc benchmarks: a node and a vltserver child on loopback,
# and the clean-up they trap on exit.

# bench_prepare BUILD_DIR NAME checks that the release build has the
# programs, the catalogue and the crypto library, sets `bin` (the build's
# bin directory) and `work` (a new /tmp/NAME.XXXXXX) and traps the clean-up;
# it ends the script when something is missing.
bench_prepare() {
  local f
  bin=$(cd "$1/bin" && pwd) || { echo "no $1/bin"; exit 1; }
  for f in vltc vltserver EN_US/vltclientV3.cat zcx/zcxlib/libzcxlib.so; do
    [ -e "$bin/$f" ] || { echo "bench: $bin/$f is missing (build the release preset)" >&2; exit 1; }
  done
  work=$(mktemp -d "/tmp/$2.XXXXXX")
  server_pid=
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}
#
# bench_start_vltserver BIN WORK [SWITCH...] registers node BENCH (password
# SECRET1) in WORK/data, makes WORK/install with the message catalogue and
# WORK/logs, and starts vltserver on a free port of 127.0.0.1, with the
# switches given after the listen address. It sets `data`, `install`,
# `port` and `server_pid` (the caller's clean-up stops the server); it
# returns 1 when no port could be had. Called again on the same WORK it
# keeps the node and the catalogue.
bench_start_vltserver() {
  local bin=$1 work=$2 attempt candidate
  shift 2
  data=$work/data
  install=$work/install
  mkdir -p "$data" "$install" "$work/logs"
  chmod 700 "$data"
  cp -r "$bin/EN_US" "$install/"
  echo SECRET1 | "$bin/vltserver" register-node --data-dir "$data" BENCH --password-file - \
    >/dev/null 2>&1
  port=0
  for attempt in $(seq 1 40); do
    candidate=$((20000 + RANDOM % 12000))
    "$bin/vltserver" serve --data-dir "$data" --listen "127.0.0.1:$candidate" "$@" \
      >"$work/server.out" 2>&1 &
    server_pid=$!
    sleep 1
    if grep -q "listening" "$work/server.out"; then port=$candidate; return 0; fi
    wait "$server_pid" 2>/dev/null
    server_pid=
  done
  echo "no port for vltserver"
  return 1
}

# Stops the server bench_start_vltserver started and removes the script's
# scratch directory `work`.
bench_cleanup() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
