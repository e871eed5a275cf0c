#!/usr/bin/env bash
# The sandbox's tool for the SWUpdate tests: installs one update the way a device does, with the
# SWUpdate daemon as Debian's swupdate.service starts it and swupdate-client, and leaves what
# happened in $PRE_UPDATE_E2E_LOGDIR.
#
# The device's files are in place (stage-device.sh), and the update to send is
# /dev/shm/swupdate/update.swu. It writes its image to /dev/shm/swupdate/slot, which starts as
# zeros.
#
# Left in the log folder: swupdate.log (the daemon's output), client.log, client.status,
# slot.bin (the slot afterwards), update-us (from sending the update until the daemon had
# finished it, in microseconds) and verdict ("successful", "failed" or "unfinished", from the
# daemon's log). Exits 0 when the daemon reported the update successful, else 1.
#
# `swupdate -i FILE` is not used: Debian's 2022.12 exits 1 after some successful installs and may
# end while the pre-update command still runs.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

base=/dev/shm/swupdate
log=${PRE_UPDATE_E2E_LOGDIR:?run me as the sandbox tool}
# Generous: the hook's own time limit and retries bound the pre-update command.
request_limit=100

export TMPDIR=$base/tmp
mkdir -p "$TMPDIR"
head -c 65536 /dev/zero >"$base/slot"

now_us() {
  echo $(($(date +%s%N) / 1000))
}

daemon_ready() {
  [ -S "$TMPDIR/sockinstctrl" ] && return 0
  kill -0 "$daemon" 2>/dev/null || { echo "swupdate exited at start" >&2; exit 1; }
  return 1
}

# The daemon prints this with -v once it has finished a request, whatever its outcome.
request_finished() {
  grep -q 'Main thread sleep again' "$log/swupdate.log"
}

# TMPDIR keeps its sockets and scripts in the sandbox.
/usr/lib/swupdate/swupdate.sh >"$log/swupdate.log" 2>&1 </dev/null &
daemon=$!
# shellcheck disable=SC2317  # called by the EXIT trap
stop_daemon() {
  kill -TERM "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap stop_daemon EXIT
wait_until 30 daemon_ready || { echo "swupdate made no control socket" >&2; exit 1; }

started=$(now_us)
client_status=0
swupdate-client -v "$base/update.swu" >"$log/client.log" 2>&1 </dev/null || client_status=$?
echo "$client_status" >"$log/client.status"
verdict=unfinished
if wait_until "$request_limit" request_finished; then
  echo $(($(now_us) - started)) >"$log/update-us"
  # Every ERROR line reads "SWUPDATE failed [0]"; status 1 is the request's end.
  if grep -q 'SWUPDATE successful !' "$log/swupdate.log"; then
    verdict=successful
  elif grep -q 'SWUPDATE failed \[1\]' "$log/swupdate.log"; then
    verdict=failed
  fi
fi
stop_daemon
trap - EXIT
echo "$verdict" >"$log/verdict"
cp "$base/slot" "$log/slot.bin"
[ "$verdict" = successful ]
