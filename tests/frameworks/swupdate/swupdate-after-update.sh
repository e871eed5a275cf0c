#!/usr/bin/env bash
# The sandbox's tool for the SWUpdate after-update tests, on a device stage-device.sh made with
# the U-Boot interface (-B uboot): a U-Boot environment file booting rootpart=2, the update
# installed by install-update.sh, then a stand-in for U-Boot's bootcount logic boots rootpart,
# the shipped confirm script runs as its unit would, and the device boots again when the script
# asked for a reboot.
#
# Left in $PRE_UPDATE_E2E_LOGDIR, besides install-update.sh's files: confirm.log and
# confirm-status (the script's output and status), confirm-us (its wall time in microseconds),
# bootenv (the boot environment after the script) and booted (the rootpart the device ends up
# running). Exits with the script's status.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/frameworks/lib.sh
. "$here/../lib.sh"
# shellcheck source=tests/frameworks/after-update.sh
. "$here/../after-update.sh"

out=${PRE_UPDATE_E2E_LOGDIR:?}
base=/dev/shm/swupdate
confirm=$here/../../../packaging/examples/swupdate/post-update-confirm.sh

env_value() {
  fw_printenv -n "$1" 2>/dev/null
}

# U-Boot with bootcount: an unconfirmed update falls back to the other root past the limit.
boot() {
  local count
  if [ "$(env_value upgrade_available)" = 1 ]; then
    count=$(($(env_value bootcount) + 1))
    fw_setenv bootcount "$count"
    if [ "$count" -gt "$(env_value bootlimit)" ]; then
      fw_setenv rootpart $((5 - $(env_value rootpart)))
      fw_setenv upgrade_available 0
    fi
  fi
  env_value rootpart >"$out/booted"
  measurement_service_after_update
}

mkdir -p "$base"
head -c 16384 /dev/zero >"$base/bootenv"
printf '%s 0x0 0x4000\n' "$base/bootenv" >/etc/fw_env.config
printf '%s\n' rootpart=2 ustate=0 upgrade_available=0 bootcount=0 bootlimit=1 \
  >"$base/bootenv.defaults"
fw_setenv -f "$base/bootenv.defaults" bootcount 0 2>/dev/null

bash "$here/install-update.sh" || { echo "swupdate-after-update: the update failed" >&2; exit 125; }
boot
timed "$out/confirm-us" sh "$confirm" >"$out/confirm.log" 2>&1
echo "$status" >"$out/confirm-status"
fw_printenv >"$out/bootenv" 2>/dev/null
! reboot_requested || boot
keep_check_runs
exit "$status"
