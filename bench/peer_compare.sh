#!/usr/bin/env bash
# Side by side: vltc against a fresh vltserver on the loopback interface, and
# the other tools of the field that are installed (restic, Borg, rsync, GNU
# tar, cp -a), on one generated tree, warm cache, in one run.
#
#   bash bench/peer_compare.sh [switches]          (release preset first)
#
#   --bin DIR        vltc, vltserver and the catalogue (build/release/bin)
#   --files N        small files (20000), of --min..--max KiB random bytes
#   --min K --max K  their sizes in KiB (1 and 16)
#   --big N          large files (20) of --big-mib MiB (16), half random
#                    bytes, half text
#   --runs N         runs of each tool (3); the table gives their medians
#   --tools LIST     comma-separated subset of vltc,restic,borg,rsync,tar,cp
#   --quick-runs N   runs of the fixed-cost figures below (20)
#   --resourceutilization N
#                    vltc's RESOURCEUTILIZATION (its default when not given)
#   --keep           keeps the scratch directory
#
# Steps per tool and run, each on a fresh repository: full backup,
# incremental with nothing changed, incremental after 1% of the files got
# new bytes, restore of the whole tree into an empty directory. Each restore
# is compared with the tree (names, bytes, modes) and a difference marked.
# Figures per step: seconds, processor seconds (user + system, of the tool's
# processes; vltserver's own on its row), peak resident KiB (of the tool;
# vltserver's VmHWM on its row) and bytes stored; each step's time as a
# ratio to cp -a's full copy (cp -a has no incremental: its full copy
# stands for every backup step, its copy back for the restore) and to
# restic's same step. Then `vltc query session` and an incremental of a
# directory of one file, each timed over --quick-runs runs.
# A tool that is not installed is a skipped column; nothing here fails on a
# figure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/release/bin
small=20000 min_kib=1 max_kib=16 big=20 big_mib=16 runs=3 quick_runs=20 keep=0 resource=
tools=vltc,restic,borg,rsync,tar,cp
while [ $# -gt 0 ]; do
  case $1 in
    --bin) bin=$2; shift ;;
    --files) small=$2; shift ;;
    --min) min_kib=$2; shift ;;
    --max) max_kib=$2; shift ;;
    --big) big=$2; shift ;;
    --big-mib) big_mib=$2; shift ;;
    --runs) runs=$2; shift ;;
    --tools) tools=$2; shift ;;
    --quick-runs) quick_runs=$2; shift ;;
    --resourceutilization) resource=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
    *) echo "peer_compare: unknown switch $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
for f in vltc vltserver EN_US/vltclientV3.cat zcx/zcxlib/libzcxlib.so; do
  [ -e "$bin/$f" ] || { echo "peer_compare: $bin/$f is missing (build the release preset)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "peer_compare: /usr/bin/time is needed for the figures" >&2; exit 1; }

# The tools this run compares: those asked for and installed.
declare -A have
for t in ${tools//,/ }; do
  case $t in
    vltc) have[vltc]=1 ;;
    restic) command -v restic >/dev/null && have[restic]=1 ;;
    borg) command -v borg >/dev/null && have[borg]=1 ;;
    rsync) command -v rsync >/dev/null && have[rsync]=1 ;;
    tar) command -v tar >/dev/null && have[tar]=1 ;;
    cp) have[cp]=1 ;;
    *) echo "peer_compare: unknown tool $t" >&2; exit 2 ;;
  esac
  [ -n "${have[$t]:-}" ] || echo "peer_compare: $t is not installed: its column is skipped"
done

umask 077
work=$(mktemp -d /tmp/peer_compare.XXXXXX)
server_pid=
. "$root/bench/bench_vltserver.sh"
finish() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  server_pid=
  [ "$keep" = 1 ] && echo "peer_compare: scratch kept in $work" || rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

tree=$work/tree
results=$work/results.tsv
: >"$results"

# ---- The tree ---------------------------------------------------------------
echo "peer_compare: generating $small files of $min_kib-$max_kib KiB and $big of $big_mib MiB in $tree"
python3 - "$tree" "$small" "$min_kib" "$max_kib" "$big" "$big_mib" <<'EOF'
import os, random, sys
root, small, lo, hi, big, big_mib = sys.argv[1], *map(int, sys.argv[2:])
rng = random.Random(20020)
os.makedirs(root)
per_dir = 100
pool = os.urandom(hi * 1024 * 64)
for i in range(small):
    d = os.path.join(root, "d%03d" % (i // (per_dir * 100)), "s%05d" % (i // per_dir))
    if i % per_dir == 0:
        os.makedirs(d, exist_ok=True)
    size = rng.randint(lo * 1024, hi * 1024)
    at = rng.randrange(0, len(pool) - size)
    with open(os.path.join(d, "f%06d.bin" % i), "wb") as out:
        # A fresh prefix keeps two files from sharing their bytes.
        out.write(os.urandom(64) + pool[at:at + size - 64])
words = ("backup restore archive server client volume catalogue object version "
         "policy class group session verb data text line file tree node").split()
big_dir = os.path.join(root, "large")
if big:
    os.makedirs(big_dir)
for i in range(big):
    path = os.path.join(big_dir, "large%02d.%s" % (i, "bin" if i % 2 == 0 else "txt"))
    with open(path, "wb") as out:
        left = big_mib * 1024 * 1024
        while left > 0:
            if i % 2 == 0:
                chunk = os.urandom(min(left, 1 << 20))
            else:
                lines, length = [], 0
                while length < min(left, 1 << 20):
                    lines.append((" ".join(rng.choices(words, k=12)) + "\n").encode())
                    length += len(lines[-1])
                chunk = b"".join(lines)[:min(left, 1 << 20)]
            out.write(chunk)
            left -= len(chunk)
EOF
[ -d "$tree" ] || { echo "peer_compare: the tree could not be made" >&2; exit 1; }
file_count=$(find "$tree" -type f | wc -l)
tree_bytes=$(du -sb "$tree" | cut -f1)
echo "peer_compare: $file_count files, $((tree_bytes / 1024 / 1024)) MiB; $runs run(s) of each tool"
sync
# Read once, so that every tool finds the tree in the page cache alike.
tar -cf - -C "$tree" . | cat >/dev/null

# ---- Measuring --------------------------------------------------------------
# Runs a command under /usr/bin/time in directory $1: sets secs, cpu (user +
# system of it and its children), peak (KiB) and rc. Output in $work/last.out.
measure() {
  local dir=$1
  shift
  rc=0
  (cd "$dir" && /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "$@" >"$work/last.out" 2>&1) || rc=$?
  read -r secs user sys peak < <(tail -n 1 "$work/time.out")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}
# One row of results: step tool seconds cpu peak stored verdict.
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }
stored_bytes() { du -sb "$@" 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'; }
# A restore matches the tree: the same names, bytes, and modes of files.
verify() {
  local restored=$1
  if diff -rq --no-dereference "$tree" "$restored" >"$work/diff.out" 2>&1 &&
     [ "$(cd "$tree" && find . -printf '%m %y %p\n' | sort | md5sum)" = \
       "$(cd "$restored" && find . -printf '%m %y %p\n' | sort | md5sum)" ]; then
    echo same
  else
    echo "DIFFERS($(wc -l <"$work/diff.out"))"
  fi
}
# 1% of the small files (and one large file when there are any) get new bytes
# of their size, and so a new mtime.
change_one_percent() {
  find "$tree" -type f -name 'f*.bin' | shuf -n $(( (small + 99) / 100 )) --random-source=<(yes "$1") |
    while read -r f; do
      head -c "$(stat -c %s "$f")" /dev/urandom >"$f.new" && mv -f "$f.new" "$f"
    done
  if [ "$big" -gt 0 ]; then
    head -c 4096 /dev/urandom | dd of="$tree/large/large00.bin" conv=notrunc status=none
  fi
}
server_cpu() {  # utime + stime of vltserver, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$server_pid/stat" 2>/dev/null || echo 0
}
server_peak() { awk '/VmHWM/ { print $2 }' "/proc/$server_pid/status" 2>/dev/null || echo 0; }

# ---- vltc and vltserver -----------------------------------------------------
vltc_env=()
vltc_start() {
  local where=$1
  rm -rf "$where"
  mkdir -p "$where"
  bench_start_vltserver "$bin" "$where" || return 1
  mkdir -p "$install/zcx/zcxlib"
  cp "$bin/zcx/zcxlib/libzcxlib.so" "$install/zcx/zcxlib/"
  printf 'SERVERNAME local\n  COMMMETHOD TCPIP\n  TCPSERVERADDRESS 127.0.0.1\n  TCPPORT %s\n  NODENAME BENCH\n' \
    "$port" >"$install/vlt.sys"
  [ -n "$resource" ] && printf '  RESOURCEUTILIZATION %s\n' "$resource" >>"$install/vlt.sys"
  printf 'SERVERNAME local\n' >"$install/vlt.opt"
  vltc_env=(env -i PATH=/usr/bin:/bin HOME="$where" VLT_DIR="$install" VLT_LOG="$where/logs"
    LD_LIBRARY_PATH="$install" "$bin/vltc")
}
vltc_stop() {
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
# One vltc step and the server's share of it.
vltc_step() {
  local step=$1
  shift
  local before
  before=$(server_cpu)
  measure "$install" "${vltc_env[@]}" "$@" -password=secret1
  local verdict=ok
  [ "$rc" = 0 ] || verdict="exit $rc"
  # The tree's last directory comes back below the destination.
  [ "$step" = restore ] && verdict="$verdict $(verify "$restored/tree")"
  record "$step" vltc "$secs" "$cpu" "$peak" "" "$verdict"
  record "$step" "vltserver" "" "$(awk -v a="$before" -v b="$(server_cpu)" 'BEGIN { printf "%.2f", b - a }')" \
    "$(server_peak)" "$(stored_bytes "$data")" ""
}
run_vltc() {
  local w=$work/vltc
  vltc_start "$w" || { echo "peer_compare: vltserver did not start"; return; }
  vltc_step full incremental "$tree/" -subdir=yes
  vltc_step none incremental "$tree/" -subdir=yes
  change_one_percent "$1"
  vltc_step onepct incremental "$tree/" -subdir=yes
  restored=$w/restored
  mkdir -p "$restored"
  vltc_step restore restore "$tree/*" "$restored/" -subdir=yes
  vltc_stop
  rm -rf "$w"
}

# ---- The others ------------------------------------------------------------
run_restic() {
  local repo=$work/restic/repo out=$work/restic/restored
  rm -rf "$work/restic"
  mkdir -p "$work/restic"
  export RESTIC_PASSWORD=peer-compare RESTIC_CACHE_DIR=$work/restic/cache
  restic -r "$repo" init -q >/dev/null 2>&1 || { echo "peer_compare: restic init failed"; return; }
  local step
  for step in full none onepct; do
    [ "$step" = onepct ] && change_one_percent "$1"
    measure "$work" restic -r "$repo" backup -q "$tree"
    record "$step" restic "$secs" "$cpu" "$peak" "$(stored_bytes "$repo")" "$([ "$rc" = 0 ] && echo ok || echo "exit $rc")"
  done
  measure "$work" restic -r "$repo" restore latest -q --target "$out"
  record restore restic "$secs" "$cpu" "$peak" "$(stored_bytes "$repo")" "$(verify "$out$tree")"
  rm -rf "$work/restic"
}
run_borg() {
  local repo=$work/borg/repo out=$work/borg/restored n=0
  rm -rf "$work/borg"
  mkdir -p "$work/borg" "$out"
  export BORG_PASSPHRASE=peer-compare BORG_BASE_DIR=$work/borg/base
  borg init -e repokey "$repo" >/dev/null 2>&1 || { echo "peer_compare: borg init failed"; return; }
  local step
  for step in full none onepct; do
    [ "$step" = onepct ] && change_one_percent "$1"
    n=$((n + 1))
    measure "$work" borg create "$repo::run$n" "$tree"
    record "$step" borg "$secs" "$cpu" "$peak" "$(stored_bytes "$repo")" "$([ "$rc" = 0 ] && echo ok || echo "exit $rc")"
  done
  measure "$out" borg extract "$repo::run$n"
  record restore borg "$secs" "$cpu" "$peak" "$(stored_bytes "$repo")" "$(verify "$out$tree")"
  rm -rf "$work/borg"
}
run_rsync() {
  local copy=$work/rsync/copy out=$work/rsync/restored
  rm -rf "$work/rsync"
  mkdir -p "$work/rsync"
  local step
  for step in full none onepct; do
    [ "$step" = onepct ] && change_one_percent "$1"
    measure "$work" rsync -a "$tree/" "$copy/"
    record "$step" rsync "$secs" "$cpu" "$peak" "$(stored_bytes "$copy")" "$([ "$rc" = 0 ] && echo ok || echo "exit $rc")"
  done
  measure "$work" rsync -a "$copy/" "$out/"
  record restore rsync "$secs" "$cpu" "$peak" "$(stored_bytes "$copy")" "$(verify "$out")"
  rm -rf "$work/rsync"
}
run_tar() {
  local d=$work/tar out=$work/tar/restored n=0
  rm -rf "$d"
  mkdir -p "$d" "$out"
  local step
  for step in full none onepct; do
    [ "$step" = onepct ] && change_one_percent "$1"
    n=$((n + 1))
    # GNU tar's listed incremental: level 0, then what changed since.
    measure "$work" tar -cf "$d/level$n.tar" -g "$d/snapshot" -C "$tree" .
    record "$step" tar "$secs" "$cpu" "$peak" "$(stored_bytes "$d"/level*.tar)" "$([ "$rc" = 0 ] && echo ok || echo "exit $rc")"
  done
  # shellcheck disable=SC2016 # the inner shell expands its arguments
  measure "$out" bash -c 'for a in "$@"; do tar -xf "$a" -g /dev/null || exit 1; done' tar "$d"/level1.tar "$d"/level2.tar "$d"/level3.tar
  record restore tar "$secs" "$cpu" "$peak" "$(stored_bytes "$d"/level*.tar)" "$(verify "$out")"
  rm -rf "$d"
}
run_cp() {
  local d=$work/cp
  rm -rf "$d"
  mkdir -p "$d"
  measure "$work" cp -a "$tree" "$d/copy"
  record full cp "$secs" "$cpu" "$peak" "$(stored_bytes "$d/copy")" ok
  measure "$work" cp -a "$d/copy" "$d/restored"
  record restore cp "$secs" "$cpu" "$peak" "$(stored_bytes "$d/copy")" "$(verify "$d/restored")"
  rm -rf "$d"
}

for run in $(seq 1 "$runs"); do
  for t in vltc restic borg rsync tar cp; do
    [ -n "${have[$t]:-}" ] || continue
    echo "peer_compare: run $run of $runs: $t"
    "run_$t" "$run-$t"
  done
done

# ---- The table --------------------------------------------------------------
echo
python3 - "$results" "$file_count" "$tree_bytes" "$runs" <<'EOF'
import statistics, sys
path, files, size, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rows = {}
for line in open(path):
    step, tool, secs, cpu, peak, stored, verdict = (line.rstrip("\n").split("\t") + [""] * 7)[:7]
    rows.setdefault((step, tool), []).append((secs, cpu, peak, stored, verdict))
def med(values):
    v = [float(x) for x in values if x not in ("", None)]
    return statistics.median(v) if v else None
steps = [("full", "full backup"), ("none", "incremental, nothing changed"),
         ("onepct", "incremental, 1% changed"), ("restore", "restore of the whole tree")]
tools = ["vltc", "vltserver", "restic", "borg", "rsync", "tar", "cp"]
print("%d files, %.1f MiB, medians of %s run(s); ratios are of seconds" % (files, size / 2**20, runs))
print("%-30s %-10s %9s %9s %10s %12s %8s %9s  %s" % ("step", "tool", "seconds", "cpu s", "peak MiB",
      "stored MiB", "/cp -a", "/restic", "restore"))
for step, title in steps:
    cp_ref = med([r[0] for r in rows.get(("full" if step != "restore" else "restore", "cp"), [])])
    restic_ref = med([r[0] for r in rows.get((step, "restic"), [])])
    for tool in tools:
        got = rows.get((step, tool))
        if not got:
            continue
        secs, cpu, peak, stored = (med([r[i] for r in got]) for i in range(4))
        verdicts = sorted(set(r[4] for r in got if r[4]))
        fmt = lambda v, f: (f % v) if v is not None else "-"
        ratio = lambda ref: ("%.2f" % (secs / ref)) if secs is not None and ref else "-"
        print("%-30s %-10s %9s %9s %10s %12s %8s %9s  %s" % (
            title, tool, fmt(secs, "%.2f"), fmt(cpu, "%.2f"),
            fmt(peak / 1024 if peak is not None else None, "%.1f"),
            fmt(stored / 2**20 if stored is not None else None, "%.1f"),
            ratio(cp_ref) if tool != "vltserver" else "", ratio(restic_ref) if tool != "vltserver" else "",
            ",".join(verdicts)))
        title = ""
EOF

# ---- A command's fixed cost --------------------------------------------------
if [ -n "${have[vltc]:-}" ]; then
  w=$work/quick
  if vltc_start "$w"; then
    one=$w/one
    mkdir -p "$one"
    echo "one file" >"$one/only"
    measure "$install" "${vltc_env[@]}" incremental "$one/" -subdir=yes -password=secret1
    : >"$w/q.times"
    : >"$w/i.times"
    for _ in $(seq 1 "$quick_runs"); do
      measure "$install" "${vltc_env[@]}" query session -password=secret1
      echo "$secs $rc" >>"$w/q.times"
      measure "$install" "${vltc_env[@]}" incremental "$one/" -subdir=yes -password=secret1
      echo "$secs $rc" >>"$w/i.times"
    done
    summary() {
      sort -n "$1" | awk -v what="$2" '{ t[NR] = $1; if ($2 != 0) bad++ }
        END { printf "%-44s median %6.3f s  min %6.3f s  max %6.3f s  (%d runs%s)\n", what,
              (NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2), t[1], t[NR], NR,
              bad ? ", " bad " not exit 0" : "" }'
    }
    echo
    summary "$w/q.times" "vltc query session"
    summary "$w/i.times" "vltc incremental of a one-file directory"
    vltc_stop
  fi
fi
