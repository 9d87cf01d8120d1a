#!/usr/bin/env bash
# The README's demo command, its run phase on the programs of this build:
#   backup_demo_test.sh DEMO_SCRIPT BIN_DIR WORK_DIR
# Passes when the demo says "demo: OK" and exits 0. While vltc cannot
# restore, the demo ends with 2 after its backups; then this checks the backup
# half itself: vltserver holds one active backup version of every object of
# the sample tree. Either way the password file, the options file and the work
# directory are private and no vltserver is left running.
set -uo pipefail

demo=$1
bin_dir=$2
work=$3

failed=0
problem() {
  echo "FAILED: $*" >&2
  failed=1
}

# Two runs: the second starts afresh (a new node password, a new data
# directory) and is the one checked.
bash "$demo" --run-only --bin-dir "$bin_dir" --work-dir "$work" >/dev/null 2>&1
first_password=$(head -n 1 "$work/password" 2>/dev/null)
output=$(bash "$demo" --run-only --bin-dir "$bin_dir" --work-dir "$work" 2>&1)
rc=$?
printf '%s\n' "$output"
if [ -z "$first_password" ] || [ "$first_password" = "$(head -n 1 "$work/password")" ]; then
  problem "the second run did not register the node afresh"
fi

mode() { stat -c %a "$1" 2>/dev/null; }
[ "$(mode "$work")" = 700 ] || problem "the work directory has mode $(mode "$work"), not 700"
[ "$(mode "$work/password")" = 600 ] || problem "the password file has mode $(mode "$work/password")"
[ "$(mode "$work/prefix/vlt.opt")" = 600 ] || problem "vlt.opt has mode $(mode "$work/prefix/vlt.opt")"
# As root vltc keeps the generated password: after the first sign-on the
# options file holds neither the password nor the script-input flag.
if [ "$(id -u)" = 0 ]; then
  [ "$(mode "$work/passwords/KVD.PWD")" = 600 ] ||
    problem "the kept password file has mode $(mode "$work/passwords/KVD.PWD")"
  if grep -qiE '^(PASSWORD|TESTFLAG)' "$work/prefix/vlt.opt" 2>/dev/null; then
    problem "vlt.opt keeps the first sign-on's settings"
  fi
fi
# The server of the run is gone: its pid file is removed and no vltserver
# serves this data directory.
[ ! -e "$work/server.pid" ] || problem "the demo left its server's pid file"
for p in /proc/[0-9]*; do
  if tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF -- "serve --data-dir $work/server "; then
    problem "vltserver (process ${p#/proc/}) still runs"
  fi
done
# The password is in no log or output of the run.
if [ -s "$work/password" ]; then
  secret=$(head -n 1 "$work/password")
  if grep -rqiF -- "$secret" "$work/logs" "$work/server/vltserver.log" 2>/dev/null ||
    printf '%s' "$output" | grep -qiF -- "$secret"; then
    problem "the password shows in the demo's output or logs"
  fi
fi

# A name as vltserver list-objects shows it: printable bytes as they are,
# others and the quote and backslash as \xNN.
quoted() {
  local hex out="" h c
  hex=$(printf '%s' "$1" | od -An -v -tx1 | tr -s ' \n' ' ')
  for h in $hex; do
    case $h in
      22 | 5c) out+="\\x$(echo "$h" | tr a-f A-F)" ;;
      [2-6][0-9a-f] | 7[0-9a-e])
        printf -v c '%b' "\\x$h"
        out+=$c
        ;;
      *) out+="\\x$(echo "$h" | tr a-f A-F)" ;;
    esac
  done
  printf '%s' "$out"
}

case $rc in
  0)
    printf '%s\n' "$output" | grep -qx 'demo: OK' || problem "exit 0 without \"demo: OK\""
    ;;
  2)
    # Only the missing restore may end the demo so.
    printf '%s\n' "$output" | grep -qx 'demo: restore not built yet' ||
      problem "exit 2 without \"demo: restore not built yet\""
    grep -q 'VLM1184E' "$work/logs/restore-nqr.out" 2>/dev/null ||
      problem "exit 2 though vltc restore did not answer unsupported"
    listed=$("$bin_dir/vltserver" list-objects --data-dir "$work/server") ||
      problem "vltserver list-objects failed"
    # The stored names, hl and ll together, of the backup versions in the
    # state given (any when empty).
    stored_names() {
      printf '%s\n' "$listed" | STATE=$1 awk '
        / repo=backup / && index($0, " state=" ENVIRON["STATE"]) {
          hl = $0; sub(/.* hl="/, "", hl); sub(/" ll=".*/, "", hl)
          ll = $0; sub(/.* ll="/, "", ll); sub(/" owner=".*/, "", ll)
          print hl ll
        }'
    }
    # How many of the names end with the given tail.
    ending() {
      TAIL=$1 awk '
        { t = ENVIRON["TAIL"]; if (length($0) >= length(t) && substr($0, length($0) - length(t) + 1) == t) n++ }
        END { print n + 0 }'
    }
    active=$(stored_names active)
    all=$(stored_names "")
    count=0
    while IFS= read -r -d '' entry; do
      # The file-space name is not part of hl, so the stored name ends with
      # the path below the work directory. On a fresh server each object
      # has one version, the active one.
      tail=$(quoted "${entry#"$work"}")
      n=$(printf '%s\n' "$active" | ending "$tail")
      [ "$n" = 1 ] || problem "$entry: $n active backup versions, not 1"
      n=$(printf '%s\n' "$all" | ending "$tail")
      [ "$n" = 1 ] || problem "$entry: $n backup versions on a fresh server, not 1"
      count=$((count + 1))
    done < <(find "$work/src" -mindepth 1 -print0)
    [ $count -ge 15 ] || problem "the sample tree has only $count objects"
    echo "backup half checked: $count objects of the sample tree stored once each"
    ;;
  *)
    problem "the demo ended with $rc"
    ;;
esac
exit $failed
