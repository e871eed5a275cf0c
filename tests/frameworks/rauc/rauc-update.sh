#!/usr/bin/env bash
# The sandbox's tool for the RAUC tests: the device's update as RAUC runs it, on the device
# prepare-device.sh made. Starts a private system bus and the RAUC service on it, installs the
# bundle with `rauc install`, stops both and keeps what a test judges by.
#
# Left in $PRE_UPDATE_E2E_LOGDIR: rauc-service.log (the service's output, where handler output
# goes), rauc-install.log (the client's), install-status, install-us (wall time of
# `rauc install` in microseconds), slot-a.img, slot-b.img, and previous-handler.ran when the
# chained stand-in handler ran. Exits with the status of `rauc install`.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# shellcheck source=tests/frameworks/rauc/rauc-bus.sh
. "$(dirname "${BASH_SOURCE[0]}")/rauc-bus.sh"

state=/dev/shm/rauc
logs=${PRE_UPDATE_E2E_LOGDIR:?}
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$state/bus

fail() {
  echo "rauc-update: $*" >&2
  exit 125
}

keep_findings() {
  local file
  for file in slot-a.img slot-b.img status.raucs previous-handler.ran; do
    [ ! -e "$state/$file" ] || cp "$state/$file" "$logs/"
  done
}

[ -f "$state/system.conf" ] || fail "no device prepared (prepare-device.sh)"
start_bus

# Line-buffered, so that handler lines are in the log in the order they happened. stdbuf preloads
# a library, which the service hands on to the hook and the tool: a sanitizer build of the tool
# must then accept a library loaded before its runtime (the preloaded one only sets buffering).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
stdbuf -oL rauc --conf="$state/system.conf" service >"$logs/rauc-service.log" 2>&1 </dev/null &
service=$!
wait_until 20 service_on_bus || fail "rauc service not on the bus"

status=0
started=$(date +%s%N)
rauc install "$state/update.raucb" >"$logs/rauc-install.log" 2>&1 </dev/null || status=$?
ended=$(date +%s%N)
echo "$status" >"$logs/install-status"
echo $(((ended - started) / 1000)) >"$logs/install-us"

stop_all
keep_findings
exit "$status"
