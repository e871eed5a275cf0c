#!/usr/bin/env bash
# Runs one case of the update hook's table (cases, beside this script) under one shell, in private
# mount and pid namespaces: a folder of WORKDIR (on disk, as a device's data partition) on /var,
# and overlays that put the stand-in pre-update at
# /usr/sbin/pre-update and the case's settings at /etc/default/pre-update and take logger out of
# /usr/bin (a stand-in first on PATH records what the hook logs). The machine's /var, /usr, /etc
# and system log are never touched. Needs root.
#
#   run-case.sh HOOK SHELL CASE WORKDIR
#
# SHELL is dash, bash or busybox (busybox sh, with links to busybox's applets first on PATH, as on a
# device without coreutils). The shipped settings are HOOK's directory's pre-update.default.
# WORKDIR is emptied, then keeps what the case left: stdout, stderr, records (the logger's), runs
# (one line per run of the stand-in, its argument count) and meas.txt (/var/meas afterwards); for
# two hooks at once, the second's stdout.2 and stderr.2. HOOK_WITHOUT_LINKS names the program that
# runs a command where hard links fail (earlier ending in +no-links).
# Exits 0 when every check passed, 1 when one failed, 77 when the case cannot run here.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/$(basename "${BASH_SOURCE[0]}")
# shellcheck source=scripts/lib/wait-until.sh
. "$here/../../scripts/lib/wait-until.sh"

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
without_links=''
case $earlier in *+no-links)
  earlier=${earlier%+no-links}
  without_links=${HOOK_WITHOUT_LINKS:?names no program}
  ;;
esac
[ "$earlier" != odd-dates ] || earlier_time='1970-01-01 00:00:05 UTC'
earlier_epoch=$(date -d "$earlier_time" +%s)
# A snapshot's size where the data partition is nearly full.
big=65536
declare -A fixture=() # name in /var/meas -> content, of everything the hook must not change
declare -A snapshot=() # the fixture's snapshots (named in the field kept when they stay)
decoys=(energy-notes.db energy-20250101T000000Z.db.bak other.db energy-2025010T000000Z.db
  energy-20240101T000000Z-01.db)

# --- the private system -------------------------------------------------------------------------

layers=$work/layers
mkdir "$layers"
mount -t tmpfs -o mode=700 tmpfs "$layers" || skip "cannot mount a tmpfs here"
mkdir -m 755 "$work/var"
mount --bind "$work/var" /var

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
printf 'behaviour=%s\nruns=%s\nsize=%s\n' "$tool" "$work/runs" "$big" >/usr/sbin/pre-update.case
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

# The settings' lines are separated by " ++ "; a line "@argument VALUE" is the hook's first
# argument instead.
hook_arguments=(install /tmp/update.swu)
setting_lines=()
if [ "$settings" != - ]; then
  mapfile -t setting_lines <<<"${settings// ++ /$'\n'}"
fi
for i in "${!setting_lines[@]}"; do
  case ${setting_lines[i]} in "@argument "*)
    hook_arguments=("${setting_lines[i]#@argument }" /tmp/update.swu)
    unset 'setting_lines[i]'
    ;;
  esac
done
case $settings in
@absent) rm -f /etc/default/pre-update ;;
@directory)
  rm -f /etc/default/pre-update
  mkdir /etc/default/pre-update
  ;;
*)
  {
    cat "$defaults"
    printf 'PRE_UPDATE_PAUSE=0\nPRE_UPDATE_TIME_LIMIT=1\n'
    [ ${#setting_lines[@]} -eq 0 ] || printf '%s\n' "${setting_lines[@]}"
  } >/etc/default/pre-update
  ;;
esac

# --- what /var holds before ---------------------------------------------------------------------

# SIZE bytes more than the first line, written out: a tmpfs counts no holes.
pad() { # file [size]
  [ -z "${2-}" ] || head -c "$2" /dev/zero >>"$1"
}

fixture_file() { # name [size]
  mkdir -p "$(dirname "/var/meas/$1")"
  printf '%s\n' "$1" >"/var/meas/$1"
  pad "/var/meas/$1" "${2-}"
  fixture[$1]=$1
}

fixture_snapshot() { # stamp [size]
  fixture_file "energy-$1.db" "${2-}"
  snapshot[energy-$1.db]=1
}

# SQLite's companion files of the earlier database, which must travel with it.
companions=(-journal -wal -shm)
earlier_database() { # [size]
  mkdir -p /var/meas
  echo earlier >/var/meas/energy.db
  pad /var/meas/energy.db "${1-}"
  touch -d "$earlier_time" /var/meas/energy.db
  earlier_inode=$(stat -c %i /var/meas/energy.db)
}

# A nearly full data partition that is not tmpfs is hard to come by in a test: a small tmpfs,
# whose warning the case then expects.
small_partition() { # KiB
  mkdir -p /var/meas
  mount -t tmpfs -o "size=${1}k,mode=755" tmpfs /var/meas
}

case $earlier in
none) ;;
empty) mkdir /var/meas ;;
one) earlier_database ;;
one-journal)
  earlier_database
  for suffix in "${companions[@]}"; do
    echo "earlier$suffix" >"/var/meas/energy.db$suffix"
  done
  ;;
tmpfs)
  small_partition 1024
  earlier_database
  ;;
full-room)
  # Room for four snapshots (68 KiB each on a tmpfs): the earlier database and two older ones
  # leave room for the new one only once the oldest is gone.
  small_partition $((4 * 68 - 8))
  fixture_snapshot 000001-20251201T000000Z "$big"
  fixture_snapshot 000002-20251215T000000Z "$big"
  earlier_database "$big"
  ;;
full-no-room)
  small_partition $((3 * 68 / 2))
  earlier_database "$big"
  ;;
odd-dates)
  # Written before the clock was set (1970), beside one of a clock that ran ahead (2099).
  earlier_database
  fixture_snapshot 20990101T000000Z
  fixture_snapshot 000001-20260101T000000Z
  ;;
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
if [ -n "$without_links" ]; then
  probe=0
  "$without_links" true || probe=$?
  [ "$probe" -ne 77 ] || skip "hard links cannot be made to fail here (no seccomp)"
  [ "$probe" -eq 0 ] || die "$without_links does not run: exit status $probe"
  interpreter=("$without_links" "${interpreter[@]}")
fi
start_hook() { # suffix of the output files
  env -i PATH="$path" TZ=JST-9 PRE_UPDATE_ATTEMPTS=9 PRE_UPDATE_KEEP=0 PRE_UPDATE_ON_FAILURE=warn \
    "${interpreter[@]}" "$hook" "${hook_arguments[@]}" >"$work/stdout$1" 2>"$work/stderr$1" &
}

run_started() { [ -s "$work/runs" ]; }
processes_named() { grep -qx "$1" /proc/[0-9]*/comm 2>/dev/null; }
second_hook_waits() { processes_named flock || [ "$(wc -l <"$work/runs")" -ge 2 ]; }

# Another hook holds the lock for longer than this one waits.
if [ "$tool" = blocked ]; then
  exec 8</var
  flock 8
fi
start_hook ''
hook_pid=$!
case $tool in
interrupted | killed)
  wait_until 30 run_started || die "the stand-in never ran"
  kill -s "$([ "$tool" = killed ] && echo KILL || echo TERM)" "$hook_pid"
  ;;
concurrent)
  # The second hook starts while the first one's run goes on, which ends once the second is
  # waiting for its turn (or, without a lock, has run the tool itself).
  wait_until 30 run_started || die "the stand-in never ran"
  start_hook .2
  second_pid=$!
  wait_until 30 second_hook_waits || die "the second hook neither waited nor ran"
  : >"$work/runs.go"
  ;;
esac
hook_status=0
wait "$hook_pid" || hook_status=$?
second_status=0
[ "$tool" != concurrent ] || wait "$second_pid" || second_status=$?
[ "$tool" != blocked ] || exec 8<&-

# Every process the hook started must be gone (at once, or soon after a KILL of the hook alone):
# this shell is the namespace's first process.
only_this_shell() {
  leftovers=()
  for entry in /proc/[0-9]*; do
    [ "${entry#/proc/}" = 1 ] || [ "${entry#/proc/}" = $BASHPID ] || leftovers+=("${entry#/proc/}")
  done
  [ ${#leftovers[@]} -eq 0 ]
}
wait_until 30 only_this_shell || true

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
case $tool in interrupted | killed)
  [ "$(cat "$work/runs.signals" 2>/dev/null)" = TERM ] ||
    failed "the running tool was not sent TERM"
  ;;
esac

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

# stdout: one line per run of this hook, the last one naming the attempt that saved the counters
# (none when the hook was killed). Two hooks at once ran the stand-in once each.
own_runs=$runs
case $tool in
killed) own_runs=0 ;;
concurrent) own_runs=1 ;;
esac
mapfile -t out_lines <"$work/stdout"
if [ "${#out_lines[@]}" != "$own_runs" ]; then
  failed "${#out_lines[@]} lines on standard output, expected one per run ($own_runs)"
elif [ "$own_runs" -gt 0 ]; then
  attempts=$own_runs
  [ "$stdout" = - ] || attempts=$((own_runs - 1))
  for ((i = 0; i < attempts; i++)); do
    [[ ${out_lines[i]} =~ ^pre-update-hook:\ attempt\ $((i + 1))\ of\ [0-9]+\ saved\ nothing:\ . ]] ||
      failed "standard output line $((i + 1)) does not report attempt $((i + 1)): ${out_lines[i]}"
  done
  if [ "$stdout" != - ]; then
    [[ ${out_lines[own_runs - 1]} =~ ^pre-update-hook:\ $stdout$ ]] ||
      failed "the last line on standard output does not match '$stdout'"
  fi
fi

# The second of two hooks at once waited for the first, then moved its snapshot aside.
second_line=''
if [ "$tool" = concurrent ]; then
  [ "$second_status" = 0 ] || failed "the second hook's exit status is $second_status, expected 0"
  [ ! -s "$work/stderr.2" ] || failed "the second hook wrote on standard error: $(cat "$work/stderr.2")"
  second_line=$(cat "$work/stdout.2")
  [[ $second_line =~ ^pre-update-hook:\ energy\ counters\ saved\ .*\ the\ earlier\ one\ moved\ to\ /var/meas/energy-000002-[0-9]{8}T[0-9]{6}Z\.db$ ]] ||
    failed "the second hook's output is not its success line: $second_line"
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
  [ -z "$second_line" ] || record info "$second_line"
fi
if ! diff <(printf '%s\n' "${expected_records[@]}" | sed '/^$/d') "$work/records" \
  >"$work/records.diff"; then
  failed "the logger records differ (< expected, > found): $(cat "$work/records.diff")"
fi

# /var/meas: the database, the snapshots kept, and everything else as the fixture left it. Each
# kept snapshot is a pattern of its name between "energy-" and ".db", with "=CONTENT" for the first
# line it must hold (by default the earlier database's); the earlier database's companions go
# where it went.
if [ -d /var/meas ]; then
  (cd /var/meas && find . -mindepth 1 -maxdepth 1 -printf '%f %y %s %TY-%Tm-%TdT%TT %i\n') |
    sort >"$work/meas.txt"
else
  : >"$work/meas.txt"
fi
mapfile -t found < <(cut -d' ' -f1 "$work/meas.txt")
declare -A claimed=()
declare -A expected_at=() # name -> content, for the checks after the names
claim() { # exact name
  local name
  for name in "${found[@]}"; do
    [ "$name" = "$1" ] && [ -z "${claimed[$name]-}" ] && claimed[$name]=1 && return 0
  done
  return 1
}
claim_pattern() { # pattern; sets claimed_name
  local name
  for name in "${found[@]}"; do
    if [[ $name =~ ^energy-$1\.db$ ]] && [ -z "${claimed[$name]-}" ]; then
      claimed[$name]=1 claimed_name=$name
      return 0
    fi
  done
  return 1
}
with_companions=''
[ "$earlier" != one-journal ] || with_companions=1
expect_companions_of() { # name
  [ -n "$with_companions" ] || return 0
  local suffix
  for suffix in "${companions[@]}"; do
    claim "$1$suffix" || failed "no $1$suffix"
    [ "$(cat "/var/meas/$1$suffix" 2>/dev/null)" = "earlier$suffix" ] ||
      failed "$1$suffix does not hold the earlier database's $suffix"
  done
}
case $database in
new | dir | link) claim energy.db || failed "no energy.db" ;;
earlier)
  claim energy.db || failed "no energy.db"
  expect_companions_of energy.db
  ;;
none) ;;
*) die "unknown database '$database'" ;;
esac
[ "$kept" = - ] || for token in $kept; do
  pattern=${token%%=*}
  content=earlier
  [ "$pattern" = "$token" ] || content=${token#*=}
  content=${content//_/ }
  if ! claim_pattern "$pattern"; then
    failed "no snapshot matching energy-$pattern.db"
    continue
  fi
  [ -n "${fixture[$claimed_name]-}" ] && continue
  expected_at[$claimed_name]=$content
  [ "$content" != earlier ] || expect_companions_of "$claimed_name"
done
for name in "${!fixture[@]}"; do
  case $name in energy.db/*) continue ;; esac
  [ -n "${snapshot[$name]-}" ] || claim "$name" || failed "$name is gone"
done
if [ "$earlier" = many ]; then
  claim energy-20240101T000000Z.db || failed "the link energy-20240101T000000Z.db is gone"
  claim energy-20230101T000000Z.db || failed "the directory energy-20230101T000000Z.db is gone"
fi
for name in "${found[@]}"; do
  [ -n "${claimed[$name]-}" ] || failed "/var/meas holds $name, which it should not"
done

first_line_is() {
  [ -f "/var/meas/$1" ] && [ ! -L "/var/meas/$1" ] && [ "$(head -n 1 "/var/meas/$1")" = "$2" ]
}
# The earlier database is the same file wherever it is: content, modification time, inode.
is_earlier_database() {
  first_line_is "$1" earlier &&
    [ "$(stat -c %Y "/var/meas/$1")" = "$earlier_epoch" ] &&
    [ "$(stat -c %i "/var/meas/$1")" = "$earlier_inode" ]
}

case $database in
new) first_line_is energy.db "run $runs" || failed "energy.db is not the last run's file" ;;
earlier) is_earlier_database energy.db || failed "energy.db is no longer the earlier database, as it was" ;;
dir) [ "$(stat -c %F /var/meas/energy.db)" = directory ] || failed "energy.db is no longer the directory" ;;
link) [ "$(readlink /var/meas/energy.db)" = target.db ] || failed "energy.db is no longer the link" ;;
esac
for name in "${!expected_at[@]}"; do
  if [ "${expected_at[$name]}" = earlier ]; then
    is_earlier_database "$name" || failed "$name is not the earlier database, as it was"
  else
    first_line_is "$name" "${expected_at[$name]}" || failed "$name does not hold ${expected_at[$name]}"
  fi
done
for name in "${!fixture[@]}"; do
  [ ! -e "/var/meas/$name" ] || first_line_is "$name" "${fixture[$name]}" ||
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
  echo "-- /var/meas (name, type, size, modified, inode):"
  cat "$work/meas.txt"
  exit 1
fi
echo "run-case $case_name under $shell: passed (exit status $hook_status, $runs runs)"
