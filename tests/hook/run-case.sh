#!/usr/bin/env bash
# Runs one case of the update hook's table (cases, beside this script) under one shell, in private
# mount and pid namespaces: a tmpfs on /var, and overlays that put the stand-in pre-update at
# /usr/sbin/pre-update and the case's settings at /etc/default/pre-update and take logger out of
# /usr/bin (a stand-in first on PATH records what the hook logs). The machine's /var, /usr, /etc
# and system log are never touched. Needs root.
#
#   run-case.sh HOOK SHELL CASE WORKDIR
#
# SHELL is dash, bash or busybox (busybox sh, with links to busybox's applets first on PATH, as on a
# device without coreutils). The shipped settings are HOOK's directory's pre-update.default.
# WORKDIR is emptied, then keeps what the case left: stdout, stderr, records (the logger's), runs
# (one line per run of the stand-in, its argument count) and meas.txt (/var/meas afterwards).
# Exits 0 when every check passed, 1 when one failed, 77 when the case cannot run here.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/$(basename "${BASH_SOURCE[0]}")

skip() {
  echo "run-case: skipped: $*"
  exit 77
}

die() {
  echo "run-case: $*" >&2
  exit 1
}

if [ "${1-}" != --inside ]; then
  [ $# -eq 4 ] || die "usage: run-case.sh HOOK SHELL CASE WORKDIR"
  [ "$(id -u)" -eq 0 ] || skip "needs root (namespaces, mounts)"
  case $2 in
  dash | bash | busybox) command -v "$2" >/dev/null || skip "$2 is not installed" ;;
  *) die "unknown shell $2" ;;
  esac
  command -v unshare >/dev/null || skip "unshare is not installed"
  grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
    skip "no overlay file system"
  exec unshare --mount --pid --fork --mount-proc --propagation private -- \
    bash "$self" --inside "$@"
fi
shift
hook=$(realpath "$1") shell=$2 case_name=$3 work=$4
defaults=$(dirname "$hook")/pre-update.default

trim() {
  local value=$1
  value=${value#"${value%%[![:space:]]*}"}
  printf '%s' "${value%"${value##*[![:space:]]}"}"
}

row=$(grep -E "^$case_name +\|" "$here/cases") || die "no case $case_name in $here/cases"
IFS='|' read -r _ tool earlier logger settings status runs database kept stderr stdout <<<"$row"
for field in tool earlier logger settings status runs database kept stderr stdout; do
  printf -v "$field" '%s' "$(trim "${!field}")"
done

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
case $work/ in /var/* | /usr/* | /etc/*) die "WORKDIR must lie outside /var, /usr and /etc" ;; esac

# The time stamp of the earlier database, and the name it is moved to.
earlier_time='2026-01-02 03:04:05 UTC'
earlier_epoch=$(date -d "$earlier_time" +%s)
declare -A fixture=() # name in /var/meas -> content, of everything the hook must not change
declare -A snapshot=() # the fixture's snapshots (named in the field kept when they stay)
decoys=(energy-notes.db energy-20250101T000000Z.db.bak other.db energy-2025010T000000Z.db
  energy-20240101T000000Z-01.db)

# --- the private system -------------------------------------------------------------------------

layers=$work/layers
mkdir "$layers"
mount -t tmpfs -o mode=700 tmpfs "$layers" || skip "cannot mount a tmpfs here"
mount -t tmpfs -o mode=755 tmpfs /var

writable() {
  local dir=$1 layer
  layer=$layers/$(printf '%s' "$dir" | tr / -)
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir" ||
    skip "cannot mount an overlay on $dir here"
}
writable /usr/sbin
writable /usr/bin
writable /etc/default

[ "$tool" = absent ] || install -m 755 "$here/standin-pre-update" /usr/sbin/pre-update
printf 'behaviour=%s\nruns=%s\n' "$tool" "$work/runs" >/usr/sbin/pre-update.case
: >"$work/runs"

rm -f /usr/bin/logger
bin=$work/bin
mkdir "$bin"
: >"$work/records"
if [ "$logger" != missing ]; then
  install -m 755 "$here/standin-logger" "$bin/logger"
  printf 'mode=%s\nrecords=%s\n' "$logger" "$work/records" >"$bin/logger.case"
fi
path=$bin
if [ "$shell" = busybox ]; then
  mkdir "$work/busybox"
  busybox --install -s "$work/busybox"
  rm -f "$work/busybox/logger"
  path=$path:$work/busybox
fi
path=$path:/usr/sbin:/usr/bin:/sbin:/bin

case $settings in
@absent) rm -f /etc/default/pre-update ;;
*)
  {
    cat "$defaults"
    printf 'PRE_UPDATE_PAUSE=0\nPRE_UPDATE_TIME_LIMIT=1\n'
    [ "$settings" = - ] || printf '%s\n' "$settings"
  } >/etc/default/pre-update
  ;;
esac

# --- what /var holds before ---------------------------------------------------------------------

fixture_file() {
  mkdir -p "$(dirname "/var/meas/$1")"
  printf '%s\n' "$1" >"/var/meas/$1"
  fixture[$1]=$1
}

fixture_snapshot() {
  fixture_file "energy-$1.db"
  snapshot[energy-$1.db]=1
}

earlier_database() {
  mkdir -p /var/meas
  echo earlier >/var/meas/energy.db
  touch -d "$earlier_time" /var/meas/energy.db
}

case $earlier in
none) ;;
empty) mkdir /var/meas ;;
one) earlier_database ;;
clash)
  earlier_database
  fixture_snapshot 20260102T030405Z
  fixture_snapshot 20260102T030405Z-1
  ;;
many)
  earlier_database
  # Modification times run against the names: pruning goes by name.
  minutes=0
  for stamp in 20250101T000000Z 20250101T000000Z-1 20250101T000000Z-2 20250101T000000Z-10 \
    20250601T120000Z 20251231T235959Z; do
    fixture_snapshot "$stamp"
    touch -d "@$((earlier_epoch - minutes * 60))" "/var/meas/energy-$stamp.db"
    minutes=$((minutes + 1))
  done
  for name in "${decoys[@]}"; do
    fixture_file "$name"
  done
  ln -s other.db /var/meas/energy-20240101T000000Z.db
  mkdir /var/meas/energy-20230101T000000Z.db
  ;;
read-only)
  earlier_database
  mount --bind /var/meas /var/meas
  mount -o remount,bind,ro /var/meas
  ;;
dir) fixture_file energy.db/inside ;;
link)
  fixture_file target.db
  ln -s target.db /var/meas/energy.db
  ;;
*) die "unknown earlier '$earlier'" ;;
esac

# --- the run ------------------------------------------------------------------------------------

case $shell in
busybox) interpreter=(busybox sh) ;;
*) interpreter=("$shell") ;;
esac
# Arguments as a framework passes them; settings in the environment that the hook must ignore.
env -i PATH="$path" TZ=JST-9 PRE_UPDATE_ATTEMPTS=9 PRE_UPDATE_KEEP=0 PRE_UPDATE_ON_FAILURE=warn \
  "${interpreter[@]}" "$hook" install /tmp/update.swu >"$work/stdout" 2>"$work/stderr" &
hook_pid=$!
if [ "$tool" = interrupted ]; then
  for _ in $(seq 600); do
    [ ! -s "$work/runs" ] || break
    sleep 0.05
  done
  kill -s TERM "$hook_pid"
fi
hook_status=0
wait "$hook_pid" || hook_status=$?

# Every process the hook started must be gone: this shell is the namespace's first process.
leftovers=()
for entry in /proc/[0-9]*; do
  [ "${entry#/proc/}" = 1 ] || leftovers+=("${entry#/proc/}")
done

# --- the checks ---------------------------------------------------------------------------------

failures=()
failed() { failures+=("$*"); }

[ "$hook_status" = "$status" ] || failed "exit status $hook_status, expected $status"

for pid in "${leftovers[@]}"; do
  failed "process left behind: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null || true)"
done

mapfile -t run_lines <"$work/runs"
[ "${#run_lines[@]}" = "$runs" ] || failed "the stand-in ran ${#run_lines[@]} times, expected $runs"
for count in "${run_lines[@]}"; do
  [ "$count" = 0 ] || failed "the stand-in got $count arguments, expected none"
done
if [ "$tool" = interrupted ]; then
  [ "$(cat "$work/runs.signals" 2>/dev/null)" = TERM ] ||
    failed "the hook did not pass its TERM on to the running tool"
fi

# stderr: one pattern per line.
mapfile -t err_lines <"$work/stderr"
err_patterns=()
if [ "$stderr" != - ]; then
  pattern_list=${stderr// ++ /$'\n'}
  mapfile -t err_patterns <<<"$pattern_list"
fi
if [ "${#err_lines[@]}" != "${#err_patterns[@]}" ]; then
  failed "${#err_lines[@]} lines on standard error, expected ${#err_patterns[@]}"
else
  for i in "${!err_patterns[@]}"; do
    [[ ${err_lines[i]} =~ ^pre-update-hook:\ ${err_patterns[i]}$ ]] ||
      failed "standard error line $((i + 1)) does not match '${err_patterns[i]}'"
  done
fi

# stdout: one line per run, the last one naming the attempt that saved the counters.
mapfile -t out_lines <"$work/stdout"
if [ "${#out_lines[@]}" != "$runs" ]; then
  failed "${#out_lines[@]} lines on standard output, expected one per run ($runs)"
else
  attempts=$runs
  [ "$stdout" = - ] || attempts=$((runs - 1))
  for ((i = 0; i < attempts; i++)); do
    [[ ${out_lines[i]} =~ ^pre-update-hook:\ attempt\ $((i + 1))\ of\ [0-9]+\ saved\ nothing:\ . ]] ||
      failed "standard output line $((i + 1)) does not report attempt $((i + 1)): ${out_lines[i]}"
  done
  if [ "$stdout" != - ]; then
    [[ ${out_lines[runs - 1]} =~ ^pre-update-hook:\ $stdout$ ]] ||
      failed "the last line on standard output does not match '$stdout'"
  fi
fi

# The system log gets the lines of standard error and the success line, no others.
expected_records=()
record() { expected_records+=("$(printf -- '-t\tpre-update-hook\t-p\tdaemon.%s\t--\t%s' "$1" "${2#pre-update-hook: }")"); }
if [ "$logger" != missing ]; then
  for i in "${!err_lines[@]}"; do
    priority=warning
    if [ "$database" != new ] && [ "$i" -eq $((${#err_lines[@]} - 1)) ] && [ "$status" = 1 ]; then
      priority=err
    fi
    record "$priority" "${err_lines[i]}"
  done
  [ "$database" != new ] || [ "${#out_lines[@]}" -eq 0 ] || record info "${out_lines[-1]}"
fi
if ! diff <(printf '%s\n' "${expected_records[@]}" | sed '/^$/d') "$work/records" \
  >"$work/records.diff"; then
  failed "the logger records differ (< expected, > found): $(cat "$work/records.diff")"
fi

# /var/meas: the database, the snapshots kept, and everything else as the fixture left it.
expected_names=()
case $database in
new | earlier | dir | link) expected_names+=(energy.db) ;;
none) ;;
*) die "unknown database '$database'" ;;
esac
[ "$kept" = - ] || for stamp in $kept; do expected_names+=("energy-$stamp.db"); done
for name in "${!fixture[@]}"; do
  case $name in energy.db/*) continue ;; esac
  [ -n "${snapshot[$name]-}" ] || expected_names+=("$name")
done
[ "$earlier" != many ] || expected_names+=(energy-20240101T000000Z.db energy-20230101T000000Z.db)
if [ -d /var/meas ]; then
  (cd /var/meas && find . -mindepth 1 -maxdepth 1 -printf '%f %y %s %TY-%Tm-%TdT%TT\n') |
    sort >"$work/meas.txt"
else
  : >"$work/meas.txt"
fi
if ! diff <(printf '%s\n' "${expected_names[@]}" | sed '/^$/d' | sort) \
  <(cut -d' ' -f1 "$work/meas.txt") >"$work/meas.diff"; then
  failed "/var/meas holds other names (< expected, > found): $(cat "$work/meas.diff")"
fi

content_is() {
  [ -f "/var/meas/$1" ] && [ ! -L "/var/meas/$1" ] && [ "$(cat "/var/meas/$1")" = "$2" ]
}

case $database in
new) content_is energy.db "run $runs" || failed "energy.db is not the last run's file" ;;
earlier) content_is energy.db earlier || failed "energy.db is no longer the earlier database" ;;
dir) [ "$(stat -c %F /var/meas/energy.db)" = directory ] || failed "energy.db is no longer the directory" ;;
link) [ "$(readlink /var/meas/energy.db)" = target.db ] || failed "energy.db is no longer the link" ;;
esac
[ "$kept" = - ] || for stamp in $kept; do
  name=energy-$stamp.db
  if [ -n "${fixture[$name]-}" ]; then
    continue
  fi
  content_is "$name" earlier || failed "$name does not hold the earlier database"
  [ "$(stat -c %Y "/var/meas/$name" 2>/dev/null)" = "$earlier_epoch" ] ||
    failed "$name lost the earlier database's modification time"
done
for name in "${!fixture[@]}"; do
  [ ! -e "/var/meas/$name" ] || content_is "$name" "${fixture[$name]}" ||
    failed "$name was changed"
done
if [ "$earlier" = many ]; then
  [ "$(readlink /var/meas/energy-20240101T000000Z.db)" = other.db ] ||
    failed "the link energy-20240101T000000Z.db was changed"
  [ -d /var/meas/energy-20230101T000000Z.db ] ||
    failed "the directory energy-20230101T000000Z.db was changed"
fi

# Nothing beside /var/meas.
others=$(find /var -mindepth 1 -maxdepth 1 ! -name meas -printf '%f ')
[ -z "$others" ] || failed "the hook left in /var: $others"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'run-case %s under %s:\n' "$case_name" "$shell"
  printf '  FAILED: %s\n' "${failures[@]}"
  printf -- '-- exit status %s; standard output:\n' "$hook_status"
  cat "$work/stdout"
  echo "-- standard error:"
  cat "$work/stderr"
  echo "-- logger records:"
  cat "$work/records"
  echo "-- /var/meas (name, type, size, modified):"
  cat "$work/meas.txt"
  exit 1
fi
echo "run-case $case_name under $shell: passed (exit status $hook_status, $runs runs)"
