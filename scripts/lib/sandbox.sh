#!/usr/bin/env bash
# Runs pre-update, as it is deployed, in throw-away network, UTS, mount and pid namespaces, so
# that it can talk to a simulator on port 4840 and write /var/meas/energy.db without touching the
# machine's port, host name, /var or /dev/log. Several sandboxes may run at the same time. Needs
# root.
#
#   sandbox.sh --out DIR --tool FILE [--sim FILE [--modules N] [--fault NAME]... [--sim-arg ARG]...]
#              [--logger standin|syslog|stalled|missing] [--setup SHELL-COMMAND] [--watchdog SECONDS]
#              [--concurrent N] [--retry-after SHELL-COMMAND]... [--tool-arg ARG]...
#
# --logger standin  (default) a stand-in `logger` first on PATH records its arguments and its whole
#                   input as DIR/logger.<pid>.args and DIR/logger.<pid>.input
# --logger syslog   the system's logger, with busybox syslogd on the sandbox's own /dev/log writing
#                   DIR/syslog.log
# --logger stalled  busybox syslogd as with syslog, and a stand-in `logger` (loggers/stalled/logger)
#                   whose info pipe is full and never read while the tool runs; it keeps what the
#                   tool got into it as DIR/logger.<pid>.input, and the err priority goes to the
#                   plain stand-in. The simulator is stopped before the first tool starts and goes
#                   on once the stand-in has filled its pipe, so that every line the tool writes
#                   after it reached the device meets a full pipe, however fast the tool is.
# --logger missing  PATH holds no logger at all
# --sim-arg         one more argument for the simulator, e.g. --sim-arg --delay --sim-arg read=9000
# --tool-arg        one more argument for the tool, e.g. --tool-arg --wait --tool-arg 2
# --setup           runs in the sandbox before the simulator starts, with the private /var mounted
# --concurrent N    starts N tools at once in every round instead of one
# --retry-after     once the tools of a round have ended: runs the command, then starts another
#                   round on the same /var against the same simulator; may be given several times
# Setup and retry commands find DIR in $SANDBOX_OUT.
#
# Left in DIR: counters.tsv (the simulator's dump), sim.stderr, sim.status, and for the first
# tool of the first round: status (its exit status; 124 or 137 when the watchdog stopped it),
# wall-us (its wall time in microseconds), started-ns (when it was started, in ns since the epoch),
# console.txt (what it wrote to the standard output and error it inherited) and the logger files;
# var/ is a copy of the private /var once the round has ended. Retry round K keeps the same in
# DIR/retry-K, tool I of a round (from 2 on) its own files in concurrent-I below the round's
# directory. Exits with the first tool's status, or 125 when the sandbox itself failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=scripts/lib/wait-until.sh
. "$here/wait-until.sh"

fail() {
  echo "sandbox: $*" >&2
  exit 125
}

if [ "${1-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || fail "needs root (namespaces, mounts)"
  exec unshare --net --uts --mount --pid --fork --mount-proc --propagation private -- \
    bash "$self" --inside "$@"
fi
shift

out='' tool='' sim='' modules='' setup='' logger=standin watchdog=120 concurrent=1
faults=() sim_args=() retries=() tool_args=()
while [ $# -gt 0 ]; do
  case $1 in
  --out) out=$2 ;;
  --tool) tool=$2 ;;
  --sim) sim=$2 ;;
  --modules) modules=$2 ;;
  --fault) faults+=("$2") ;;
  --sim-arg) sim_args+=("$2") ;;
  --logger) logger=$2 ;;
  --setup) setup=$2 ;;
  --watchdog) watchdog=$2 ;;
  --concurrent) concurrent=$2 ;;
  --retry-after) retries+=("$2") ;;
  --tool-arg) tool_args+=("$2") ;;
  *) fail "unknown option $1" ;;
  esac
  shift 2 || fail "option $1 needs a value"
done

[ -n "$out" ] || fail "--out is required"
[ -d "$out" ] || fail "--out $out is not a directory"
out=$(cd "$out" && pwd -P)
case $out/ in /var/* | /dev/* | /proc/*) fail "--out must lie outside /var, /dev and /proc" ;; esac
[ -x "$tool" ] || fail "--tool $tool is not executable"
[ -z "$sim" ] || [ -x "$sim" ] || fail "--sim $sim is not executable"
case $logger in standin | syslog | stalled | missing) ;; *) fail "unknown --logger $logger" ;; esac
case $concurrent in '' | *[!0-9]* | 0) fail "--concurrent needs a count of at least 1" ;; esac

system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH=$system_path
background=()
# shellcheck disable=SC2317  # called by the EXIT trap
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap stop_background EXIT

# A /dev of our own, so that /dev/log exists only in here.
private_dev() {
  local staging="$out/.dev"
  mkdir -p "$staging"
  mount -t tmpfs -o mode=755,size=1m sandbox-dev "$staging"
  local node
  for node in null zero full random urandom tty; do
    touch "$staging/$node"
    mount --bind "/dev/$node" "$staging/$node"
  done
  ln -s /proc/self/fd "$staging/fd"
  ln -s fd/0 "$staging/stdin"
  ln -s fd/1 "$staging/stdout"
  ln -s fd/2 "$staging/stderr"
  mkdir "$staging/shm"
  mount -t tmpfs -o mode=1777 sandbox-shm "$staging/shm"
  mount --move "$staging" /dev
  rmdir "$staging"
}

start_syslogd() {
  busybox syslogd -n -O "$out/syslog.log" >"$out/syslogd.out" 2>&1 </dev/null &
  background+=($!)
  wait_until 10 test -S /dev/log || fail "syslogd did not create /dev/log"
}

# Everything logged before the marker has been written once the marker is in the file.
drain_syslogd() {
  logger -t sandbox-marker -p user.notice "end of run"
  wait_until 10 grep -q 'sandbox-marker: end of run' "$out/syslog.log" ||
    fail "syslogd did not write the end marker"
}

# shellcheck disable=SC2317  # called through wait_until
simulator_listening() {
  grep -q listening "$out/sim.stderr" 2>/dev/null && return 0
  kill -0 "$sim_pid" 2>/dev/null || fail "simulator exited: $(cat "$out/sim.stderr")"
  return 1
}

start_simulator() {
  local args=(--port 4840 --dump "$out/counters.tsv")
  [ -z "$modules" ] || args+=(--modules "$modules")
  local fault
  for fault in "${faults[@]}"; do args+=(--fault "$fault"); done
  args+=("${sim_args[@]}")
  "$sim" "${args[@]}" >"$out/sim.stdout" 2>"$out/sim.stderr" </dev/null &
  sim_pid=$!
  background+=("$sim_pid")
  # Sanitizer builds start slowly on a busy machine, hence the generous bound.
  wait_until 60 simulator_listening || fail "simulator not listening: $(cat "$out/sim.stderr")"
  wait_until 10 test -f "$out/counters.tsv" || fail "simulator wrote no dump"
}

# Until the stalled logger continues it (PRE_UPDATE_E2E_HELD names it).
hold_simulator() {
  kill -STOP "$sim_pid"
  held=$sim_pid
}

stop_simulator() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  kill -CONT "$sim_pid" 2>/dev/null || true
  (sleep 20 && kill -KILL "$sim_pid" 2>/dev/null) &
  local killer=$! status=0
  wait "$sim_pid" || status=$?
  kill "$killer" 2>/dev/null || true
  echo "$status" >"$out/sim.status"
}

tool_path() {
  case $logger in
  standin) echo "$here/loggers/standin:$system_path" ;;
  syslog) echo "$system_path" ;;
  stalled) echo "$here/loggers/stalled:$system_path" ;;
  missing)
    mkdir -p "$out/empty-path"
    echo "$out/empty-path"
    ;;
  esac
}

# The tool's children inherit the standard output and error, so the pipe into console.txt closes
# only once the tool and both of its loggers have finished.
run_tool() {
  local dir=$1 path started ended status=0
  path=$(tool_path)
  started=$(date +%s%N)
  echo "$started" >"$dir/started-ns"
  (cd / && exec timeout -k 5 "$watchdog" env PATH="$path" PRE_UPDATE_E2E_LOGDIR="$dir" \
    PRE_UPDATE_E2E_HELD="$held" "$tool" "${tool_args[@]}" </dev/null 2>&1) || status=$?
  ended=$(date +%s%N)
  echo "$status" >"$dir/status"
  echo $(((ended - started) / 1000)) >"$dir/wall-us"
}

# Starts the round's tools together, each with a directory of its own, and keeps /var once all
# of them have ended.
run_round() {
  local dir=$1 index tool_dir pids=()
  mkdir -p "$dir"
  for ((index = 1; index <= concurrent; index++)); do
    tool_dir=$dir
    [ "$index" -eq 1 ] || tool_dir=$dir/concurrent-$index
    mkdir -p "$tool_dir"
    (run_tool "$tool_dir" | cat >"$tool_dir/console.txt") &
    pids+=($!)
  done
  wait "${pids[@]}"
  mkdir -p "$dir/var"
  cp -a /var/. "$dir/var/"
}

run_command() {
  SANDBOX_OUT=$out bash -euc "$1" || fail "command failed: $1"
}

ip link set lo up
mount -t tmpfs -o mode=755,size=64m sandbox-var /var
private_dev
case $logger in syslog | stalled) start_syslogd ;; esac
[ -z "$setup" ] || run_command "$setup"
[ -z "$sim" ] || start_simulator
held=''
[ -z "$sim" ] || [ "$logger" != stalled ] || hold_simulator

run_round "$out"
for ((round = 1; round <= ${#retries[@]}; round++)); do
  run_command "${retries[round - 1]}"
  run_round "$out/retry-$round"
done

[ -z "$sim" ] || stop_simulator
case $logger in syslog | stalled) drain_syslogd ;; esac
exit "$(cat "$out/status")"
