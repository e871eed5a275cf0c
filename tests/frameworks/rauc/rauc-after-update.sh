#!/usr/bin/env bash
# The sandbox's tool for the RAUC after-update tests, on the device prepare-device.sh made with
# the custom bootloader: installs the bundle from slot A, boots the primary slot (the service
# restarted with it on the kernel command line), runs the shipped good-marking script as its
# unit would, and boots again when the script asked for a reboot; at that boot the script runs
# again as long as the boots that run it number no more than BOOTS (default 1).
#
#   rauc-after-update.sh [BOOTS]
#
# Left in $PRE_UPDATE_E2E_LOGDIR: rauc-service.log (every service run's output), rauc-install.log,
# install-status, mark.log and mark-status (the script's output and last status), mark-us (its
# last wall time in microseconds), mark-runs and reboots (how often it ran and asked for a
# reboot), primary, state-A and state-B (the bootloader's after its last run), booted (the slot
# the device ends up running). Exits with the script's last status.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/frameworks/lib.sh
. "$here/../lib.sh"
# shellcheck source=tests/frameworks/after-update.sh
. "$here/../after-update.sh"
# shellcheck source=tests/frameworks/rauc/rauc-bus.sh
. "$here/rauc-bus.sh"

state=/dev/shm/rauc
logs=${PRE_UPDATE_E2E_LOGDIR:?}
boots=${1:-1}
mark=$here/../../../packaging/examples/rauc/post-update-check-mark.sh
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$state/bus

fail() {
  echo "rauc-after-update: $*" >&2
  exit 125
}

start_service() { # booted slot
  echo "rauc.slot=$1" >"$state/cmdline"
  echo "$1" >"$logs/booted"
  rauc --conf="$state/system.conf" service >>"$logs/rauc-service.log" 2>&1 </dev/null &
  service=$!
  wait_until 20 service_on_bus || fail "rauc service not on the bus"
}

# The bootloader starts the primary slot.
boot() {
  stop "$service"
  service=''
  start_service "$(cat "$state/boot/primary")"
  measurement_service_after_update
}

[ -f "$state/system.conf" ] || fail "no device prepared (prepare-device.sh)"
start_bus

start_service A
install_status=0
rauc install "$state/update.raucb" >"$logs/rauc-install.log" 2>&1 </dev/null || install_status=$?
echo "$install_status" >"$logs/install-status"
[ "$install_status" -eq 0 ] || fail "rauc install failed: $(cat "$logs/rauc-install.log")"

boot
runs=0 reboots=0
while :; do
  runs=$((runs + 1))
  timed "$logs/mark-us" sh "$mark" >>"$logs/mark.log" 2>&1
  echo "$status" >"$logs/mark-status"
  for file in primary state-A state-B; do cp "$state/boot/$file" "$logs/"; done
  reboot_requested || break
  reboots=$((reboots + 1))
  forget_reboot_request
  boot
  [ "$runs" -lt "$boots" ] || break
done
echo "$runs" >"$logs/mark-runs"
echo "$reboots" >"$logs/reboots"
stop_all
keep_check_runs
exit "$status"
