#!/usr/bin/env bash
# The sandbox's tool for the Mender after-update tests, on the device mender-boot-device.sh made:
# installs the rootfs-image Artifact with the standalone client, boots the new partition (a
# stand-in for U-Boot's bootcount logic), runs `mender commit` (which runs the Artifact's
# ArtifactCommit_Enter script, the check), and boots again when the commit rolled back.
#
# Left in $PRE_UPDATE_E2E_LOGDIR: install.log, install-status, commit.log, commit-status,
# commit-us (wall time of `mender commit` in microseconds), bootenv (the boot environment after
# the commit), booted (the partition the device ends up running) and artifact-name. Exits with
# the commit's status.
set -euo pipefail
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/frameworks/lib.sh
. "$here/../lib.sh"
# shellcheck source=tests/frameworks/after-update.sh
. "$here/../after-update.sh"

out=${PRE_UPDATE_E2E_LOGDIR:?}
base=/dev/shm/mender
client=(mender --no-syslog --data "$base/data")

env_value() {
  fw_printenv -n "$1" 2>/dev/null
}

# What U-Boot does with Mender's variables: count boots of an unconfirmed update and fall back
# past the limit; the partition booted is what `mount` then shows as the root.
boot() {
  local part count
  if [ "$(env_value upgrade_available)" = 1 ]; then
    count=$(($(env_value bootcount) + 1))
    fw_setenv bootcount "$count"
    if [ "$count" -gt "$(env_value bootlimit)" ]; then
      part=$((5 - $(env_value mender_boot_part)))
      fw_setenv mender_boot_part "$part"
      fw_setenv mender_boot_part_hex "$part"
      fw_setenv upgrade_available 0
    fi
  fi
  part=$(env_value mender_boot_part)
  printf '#!/bin/sh\necho "/dev/rootfs%s on / type ext4 (rw,relatime)"\n' "$part" \
    >"$boot_state/bin/mount"
  chmod 755 "$boot_state/bin/mount"
  echo "$part" >"$out/booted"
  measurement_service_after_update
}

status=0
"${client[@]}" install "$base/update.mender" >"$out/install.log" 2>&1 || status=$?
echo "$status" >"$out/install-status"
[ "$status" -eq 0 ] || exit 125

boot
timed "$out/commit-us" "${client[@]}" commit >"$out/commit.log" 2>&1
echo "$status" >"$out/commit-status"
fw_printenv >"$out/bootenv" 2>/dev/null
[ "$status" -eq 0 ] || boot
"${client[@]}" show-artifact >"$out/artifact-name" 2>"$out/show-artifact.log" || true
keep_check_runs
exit "$status"
