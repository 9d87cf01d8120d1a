#!/usr/bin/env bash
# The main job from start to end: install what the build needs, build the
# release preset into a private prefix, start vltserver on the loopback
# interface with a fresh data directory, back up a sample tree with vltc
# (selective, then incremental), restore it twice (no-query, then classic)
# into other directories and compare every byte and attribute with tools that
# share no code with the project.
#
#   bash scripts/demo.sh [--run-only] [--bin-dir DIR] [--work-dir DIR]
#
# --run-only skips the set-up script and the build and installs what is
# already built in the build directory whose bin/ --bin-dir names (default
# build/release/bin), through cmake --install. The work directory (default
# build/demo, mode 0700) is made afresh on every run.
#
# Exit 0 after "demo: OK"; 1 on any failure or difference (the paths are
# listed); 2 while vltc cannot restore yet (the backup half has run).
#
# The node's password is generated into a file of mode 0600 and reaches
# vltserver and vltc only through files: never a command line or the
# environment. The server is stopped on every exit.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
run_only=0
bin_dir=$root/build/release/bin
work=$root/build/demo

usage() {
  echo "usage: $0 [--run-only] [--bin-dir DIR] [--work-dir DIR]" >&2
  exit 1
}
while [ $# -gt 0 ]; do
  case $1 in
    --run-only) run_only=1 ;;
    --bin-dir) [ $# -ge 2 ] || usage; bin_dir=$2; shift ;;
    --work-dir) [ $# -ge 2 ] || usage; work=$2; shift ;;
    *) usage ;;
  esac
  shift
done

say() { printf 'demo: %s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}

node=DEMO
stanza=VLTSERVER
marker=.vlt-demo   # marks a directory as this script's, so a rerun may remove it
server_pid=

stop_server() {
  [ -n "$server_pid" ] || return 0
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    local waited=0
    while kill -0 "$server_pid" 2>/dev/null && [ $waited -lt 150 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  wait "$server_pid" 2>/dev/null || true
  server_pid=
  rm -f "$work/server.pid"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- Set-up and build --------------------------------------------------------------------

if [ $run_only = 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    "$root/scripts/install_deps.sh"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$root/scripts/install_deps.sh"
  else
    say "not root and no sudo: the set-up script is skipped (scripts/install_deps.sh)"
  fi
  (cd "$root" && cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$(nproc)" --target vlt_installation)
  bin_dir=$root/build/release/bin
fi

# The build directory holds bin/ and the install script that cmake --install runs.
build_dir=$(cd "$bin_dir/.." 2>/dev/null && pwd) || fail "$bin_dir does not exist: build first or name --bin-dir"
[ -e "$build_dir/cmake_install.cmake" ] ||
  fail "$build_dir is not a build directory (no cmake_install.cmake): build first or name --bin-dir"
for f in vltc vltserver EN_US/vltclientV3.cat zcx/zcxlib/libzcxlib.so; do
  [ -e "$bin_dir/$f" ] || fail "$bin_dir/$f is missing: build first or name --bin-dir"
done

# ---- The work directory, afresh ----------------------------------------------------------

umask 077
if [ -e "$work" ] || [ -L "$work" ]; then
  if [ -L "$work" ] || [ ! -d "$work" ] || { [ ! -e "$work/$marker" ] && [ -n "$(ls -A "$work")" ]; }; then
    fail "$work exists and is not a demo work directory; remove it or name another --work-dir"
  fi
  rm -rf -- "$work"
fi
mkdir -p -- "$(dirname "$work")"
mkdir -m 0700 -- "$work"
work=$(cd "$work" && pwd)
: >"$work/$marker"

prefix=$work/prefix      # the installation: programs, catalogue, crypto library, options
data=$work/server        # vltserver's data directory
src=$work/src            # the sample tree
logs=$work/logs
mkdir -p "$logs" "$work/passwords"
# The installed files are readable by all, as a system installation's are.
(umask 022 && cmake --install "$build_dir" --prefix "$prefix") >"$logs/install.out" 2>&1 ||
  { cat "$logs/install.out" >&2; fail "cmake --install $build_dir failed"; }

# ---- The server and the node -------------------------------------------------------------

password_file=$work/password      # mode 0600 through the umask
od -An -N12 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F >"$password_file"
echo >>"$password_file"
chmod 0600 "$password_file"
"$prefix/bin/vltserver" register-node --data-dir "$data" "$node" --password-file "$password_file" \
  >"$logs/register.out" 2>&1 || { cat "$logs/register.out" >&2; fail "the node $node could not be registered"; }

# Starts vltserver on the address and waits (30 s at most) for its first line,
# "vltserver listening on HOST port N": sets port, or leaves it empty when the
# server ended (the address was taken) or said nothing.
start_server() {
  port=
  : >"$work/server.out"
  "$prefix/bin/vltserver" serve --data-dir "$data" --listen "$1" \
    </dev/null >"$work/server.out" 2>>"$logs/server.err" &
  server_pid=$!
  echo "$server_pid" >"$work/server.pid"
  local waited=0 line
  while [ $waited -lt 300 ]; do
    # A whole line only: the count of newlines says the first one is complete.
    if [ "$(wc -l <"$work/server.out")" -ge 1 ]; then
      line=$(head -n 1 "$work/server.out")
      if [[ $line =~ \ port\ ([0-9]+)$ ]]; then
        port=${BASH_REMATCH[1]}
        return 0
      fi
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
  done
  stop_server
}

# The kernel's choice first. vltc's TCPPORT takes 1 to 32767, and Linux
# chooses from 32768 up by default, so a port it cannot name is given back and
# a free one of that range taken instead.
start_server 127.0.0.1:0
if [ -n "$port" ] && [ "$port" -gt 32767 ]; then
  stop_server
  port=
fi
for _ in $(seq 40); do
  [ -z "$port" ] || break
  start_server "127.0.0.1:$((20000 + RANDOM % 12768))"
done
if [ -z "$port" ]; then
  cat "$logs/server.err" >&2 2>/dev/null || true
  fail "vltserver did not start"
fi
say "vltserver listens on 127.0.0.1 port $port (data in $data)"

# vltc keeps a generated password only for root; another user's vltc reads
# it from the PASSWORD option of vlt.opt (mode 0600) on every sign-on.
access=GENERATE
[ "$(id -u)" = 0 ] || access=PROMPT
cat >"$prefix/vlt.sys" <<EOF
SERVERNAME $stanza
  COMMMETHOD TCPIP
  TCPSERVERADDRESS 127.0.0.1
  TCPPORT $port
  NODENAME $node
  PASSWORDACCESS $access
  PASSWORDDIR $work/passwords
  ERRORLOGNAME $logs/vlterror.log
  SCHEDLOGNAME $logs/vltsched.log
EOF
# Under GENERATE the first sign-on takes the password from standard input
# (the options file's script-input flag lets vltc read its password prompt
# from there) and keeps it in PASSWORDDIR; the PASSWORD option would not do,
# as vltc reads it only under PROMPT. Later runs sign on with the kept one.
if [ $access = GENERATE ]; then
  printf 'SERVERNAME %s\nTESTFLAG ENABLESCRIPTINPUT\n' "$stanza" >"$prefix/vlt.opt"
else
  { printf 'SERVERNAME %s\nPASSWORD ' "$stanza"; cat "$password_file"; } >"$prefix/vlt.opt"
fi
chmod 0600 "$prefix/vlt.opt"

# ---- The sample tree ---------------------------------------------------------------------

make_tree() {
  local t=$1
  mkdir -p "$t/level1/level2/level3" "$t/private" "$t/with blank" "$t/größe"
  : >"$t/empty"
  printf 'x' >"$t/one"
  head -c 32769 /dev/urandom >"$t/level1/odd-32769"
  head -c $((5 * 1024 * 1024)) /dev/urandom >"$t/level1/level2/random-5MiB"
  local i
  for i in $(seq 4000); do
    echo "line $i: the quick brown fox jumps over the lazy dog"
  done >"$t/level1/level2/level3/text.txt"
  echo "a name with a blank" >"$t/with blank/file with blank.txt"
  echo "ein Name in UTF-8" >"$t/größe/übersicht.txt"
  printf '#!/bin/sh\necho hello\n' >"$t/level1/run.sh"
  echo secret >"$t/private/key"
  ln -s level1/level2/level3/text.txt "$t/text-link"
  ln -s no/such/target "$t/level1/dangling"
  chmod 0600 "$t/private/key" "$t/empty"
  chmod 0640 "$t/level1/level2/level3/text.txt" "$t/one"
  chmod 0755 "$t/level1/run.sh"
  chmod 0700 "$t/private"
  if [ "$(id -u)" = 0 ] && id vlttest >/dev/null 2>&1; then
    echo "owned by the test user" >"$t/level1/theirs"
    chown vlttest:"$(id -gn vlttest)" "$t/level1/theirs"
    # An access control list beyond the mode bits, where the file system has them.
    setfacl -m u:vlttest:r "$t/one" 2>/dev/null || true
  fi
  # Past times, the directories last (an entry made in a directory moves its mtime).
  find "$t" -mindepth 1 ! -type d -exec touch -h -d '2003-04-05 06:07:08' {} +
  find "$t" -mindepth 1 -type d -exec touch -d '2001-02-03 04:05:06' {} +
}
# The tree has the modes of a user's files; the work directory keeps it private.
(umask 022 && make_tree "$src")

# ---- vltc --------------------------------------------------------------------------------

lang=C.UTF-8
locale -a 2>/dev/null | grep -qix 'en_US.utf8' && lang=en_US.UTF-8

# Runs vltc with the arguments in the installation directory; its output goes
# to logs/NAME.out and the exit code is returned. The caller gives its input.
vltc() {
  local name=$1
  shift
  local rc=0
  (cd "$prefix" && env -i PATH=/usr/bin:/bin HOME="$work" LANG=$lang VLT_DIR="$prefix" \
    VLT_LOG="$logs" LD_LIBRARY_PATH="$prefix/zcx32" "$prefix/bin/vltc" "$@") \
    >"$logs/$name.out" 2>&1 || rc=$?
  return $rc
}

# Backup commands: 0 is clean, 4 and 8 leave warnings the comparison judges.
backup() {
  local name=$1
  shift
  local rc=0
  vltc "$name" "$@" </dev/null || rc=$?
  if [ $rc -ge 12 ] || [ $rc = 1 ] || [ $rc = 2 ]; then
    tail -n 20 "$logs/$name.out" >&2
    fail "vltc $* ended with $rc (see $logs/$name.out)"
  fi
  [ $rc = 0 ] || say "vltc $1 ended with $rc (see $logs/$name.out)"
  return 0
}

rc=0
vltc sign-on query session <"$password_file" || rc=$?
if [ $access = GENERATE ]; then
  printf 'SERVERNAME %s\n' "$stanza" >"$prefix/vlt.opt"
  if [ $rc = 0 ] && [ ! -s "$work/passwords/KVD.PWD" ]; then rc=1; fi
fi
if [ $rc != 0 ]; then
  cat "$logs/sign-on.out" >&2
  fail "the first sign-on of $node failed ($rc)"
fi
if [ $access = GENERATE ]; then
  say "node $node signed on; its password is kept in $work/passwords"
else
  say "node $node signed on (not root: vltc reads the password from the 0600 vlt.opt)"
fi

say "selective backup of $src"
backup selective selective "$src/*" -subdir=yes
say "incremental backup of $src"
backup incremental incremental "$src/" -subdir=yes

# ---- Restore and compare -----------------------------------------------------------------

# Restores into the directory; 2 (after the message) while vltc cannot restore.
restore() {
  local name=$1 to=$2
  shift 2
  local rc=0
  vltc "$name" restore "$src/*" "$to/" -subdir=yes -replace=all "$@" </dev/null || rc=$?
  if grep -q 'VLM1184E' "$logs/$name.out"; then
    say "restore not built yet"
    exit 2
  fi
  if [ $rc -ge 12 ] || [ $rc = 1 ] || [ $rc = 2 ]; then
    tail -n 20 "$logs/$name.out" >&2
    fail "vltc restore into $to ended with $rc (see $logs/$name.out)"
  fi
  [ $rc = 0 ] || say "vltc restore into $to ended with $rc (see $logs/$name.out)"
}

# One line per object below the directory, "path<TAB>attributes": type, mode,
# owner, group, size (not for directories, whose size the file system
# decides) and mtime to the second; a link gives type, owner and target.
listing() {
  (cd "$1" && {
    find . -mindepth 1 ! -type l ! -type d -printf '%P\t%y %m %u %g %s %T@\n'
    find . -mindepth 1 -type d -printf '%P\t%y %m %u %g - %T@\n'
    find . -mindepth 1 -type l -printf '%P\t%y %u -> %l\n'
  } | sed -E 's/ ([0-9]+)\.[0-9]+$/ \1/' | LC_ALL=C sort)
}

# The lines of two listings by path: paths on one side only or with other
# attributes, one line each.
listing_diff() {
  awk -F '\t' '
    NR == FNR { a[$1] = $2; next }
    { if (!($1 in a)) print "only restored: " $1
      else if (a[$1] != $2) print "differs: " $1 " (" a[$1] " / " $2 ")"
      seen[$1] = 1 }
    END { for (p in a) if (!(p in seen)) print "missing: " p }
  ' <(listing "$1") <(listing "$2") | LC_ALL=C sort
}

# Differences between the sample tree and a restored copy, one per line.
compare() {
  local from=$1 to=$2 out
  out=$(LC_ALL=C diff -rq --no-dereference "$from" "$to" 2>&1) || printf '%s\n' "$out"
  listing_diff "$from" "$to"
  if command -v getfacl >/dev/null 2>&1; then
    out=$(diff <(cd "$from" && getfacl -R -P -s . 2>/dev/null | sed '/^# owner:/d; /^# group:/d') \
      <(cd "$to" && getfacl -R -P -s . 2>/dev/null | sed '/^# owner:/d; /^# group:/d')) ||
      printf 'access control lists differ:\n%s\n' "$out"
  fi
  if command -v getfattr >/dev/null 2>&1; then
    out=$(diff <(cd "$from" && getfattr -R -P -d -m - . 2>/dev/null) \
      <(cd "$to" && getfattr -R -P -d -m - . 2>/dev/null)) ||
      printf 'extended attributes differ:\n%s\n' "$out"
  fi
}

nqr=$work/restored-nqr
classic=$work/restored-classic
mkdir -m 0700 "$nqr" "$classic"
say "no-query restore into $nqr"
restore restore-nqr "$nqr"
say "classic restore into $classic"
restore restore-classic "$classic" -disablenqr=yes

# A restore of "<src>/*" keeps the source's own directory below the
# destination (the subtree of the source), as vltc's restore does.
differences=0
for to in "$nqr/${src##*/}" "$classic/${src##*/}"; do
  found=$(compare "$src" "$to")
  if [ -n "$found" ]; then
    say "$to differs from $src:"
    printf '%s\n' "$found" | sed 's/^/  /'
    differences=1
  fi
done
stop_server
[ $differences = 0 ] || exit 1
say OK
