#!/usr/bin/env bash
# Runs pre-update once, as it is deployed, in throw-away network, mount and pid namespaces, so
# that it can talk to a simulator on port 4840 and write /var/meas/energy.db without touching the
# machine's port, /var or /dev/log. Several sandboxes may run at the same time. Needs root.
#
#   sandbox.sh --out DIR --tool FILE [--sim FILE [--modules N] [--fault NAME]...]
#              [--logger standin|syslog|missing] [--setup SHELL-COMMAND] [--watchdog SECONDS]
#
# --logger standin  (default) a stand-in `logger` first on PATH records its arguments and its whole
#                   input as DIR/logger.<pid>.args and DIR/logger.<pid>.input
# --logger syslog   the system's logger, with busybox syslogd on the sandbox's own /dev/log writing
#                   DIR/syslog.log
# --logger missing  PATH holds no logger at all
# --setup           runs in the sandbox before the simulator starts, with the private /var mounted
#
# Left in DIR: status (the tool's exit status; 124 or 137 when the watchdog stopped it), wall-us
# (its wall time in microseconds), console.txt (what it wrote to the standard output and error it
# inherited), var/ (a copy of the private /var after the run), counters.tsv (the simulator's
# dump), sim.stderr, sim.status. Exits with the tool's status, or 125 when the sandbox itself failed.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"

fail() {
  echo "sandbox: $*" >&2
  exit 125
}

if [ "${1-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || fail "needs root (namespaces, mounts)"
  exec unshare --net --mount --pid --fork --mount-proc --propagation private -- \
    bash "$self" --inside "$@"
fi
shift

out='' tool='' sim='' modules='' setup='' logger=standin watchdog=120
faults=()
while [ $# -gt 0 ]; do
  case $1 in
  --out) out=$2 ;;
  --tool) tool=$2 ;;
  --sim) sim=$2 ;;
  --modules) modules=$2 ;;
  --fault) faults+=("$2") ;;
  --logger) logger=$2 ;;
  --setup) setup=$2 ;;
  --watchdog) watchdog=$2 ;;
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
case $logger in standin | syslog | missing) ;; *) fail "unknown --logger $logger" ;; esac

system_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH=$system_path
background=()
# shellcheck disable=SC2317  # called by the EXIT trap
stop_background() {
  local pid
  for pid in "${background[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap stop_background EXIT

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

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
  "$sim" "${args[@]}" >"$out/sim.stdout" 2>"$out/sim.stderr" </dev/null &
  sim_pid=$!
  background+=("$sim_pid")
  # Sanitizer builds start slowly on a busy machine, hence the generous bound.
  wait_until 60 simulator_listening || fail "simulator not listening: $(cat "$out/sim.stderr")"
  wait_until 10 test -f "$out/counters.tsv" || fail "simulator wrote no dump"
}

stop_simulator() {
  kill -TERM "$sim_pid" 2>/dev/null || true
  (sleep 20 && kill -KILL "$sim_pid" 2>/dev/null) &
  local killer=$! status=0
  wait "$sim_pid" || status=$?
  kill "$killer" 2>/dev/null || true
  echo "$status" >"$out/sim.status"
}

tool_path() {
  case $logger in
  standin) echo "$here/standin:$system_path" ;;
  syslog) echo "$system_path" ;;
  missing)
    mkdir -p "$out/empty-path"
    echo "$out/empty-path"
    ;;
  esac
}

# The tool's children inherit the standard output and error, so the pipe into console.txt closes
# only once the tool and both of its loggers have finished.
run_tool() {
  local path started ended status=0
  path=$(tool_path)
  started=$(date +%s%N)
  (cd / && exec timeout -k 5 "$watchdog" env PATH="$path" PRE_UPDATE_E2E_LOGDIR="$out" \
    "$tool" </dev/null 2>&1) || status=$?
  ended=$(date +%s%N)
  echo "$status" >"$out/status"
  echo $(((ended - started) / 1000)) >"$out/wall-us"
}

ip link set lo up
mount -t tmpfs -o mode=755,size=64m sandbox-var /var
private_dev
[ "$logger" != syslog ] || start_syslogd
[ -z "$setup" ] || bash -euc "$setup" || fail "setup failed: $setup"
[ -z "$sim" ] || start_simulator

run_tool | cat >"$out/console.txt"

[ -z "$sim" ] || stop_simulator
[ "$logger" != syslog ] || drain_syslogd
mkdir -p "$out/var"
cp -a /var/. "$out/var/"
exit "$(cat "$out/status")"
