#!/usr/bin/env bash
# Run as a sandbox's setup command, before deploy-hook.sh (it gives /etc a writable layer): gives
# the sandbox Mender's device side with two root file system partitions, as mender-device.sh
# does for single-file updates. The partitions are loop devices of files in the private
# /dev/shm, named /dev/rootfs2 and /dev/rootfs3; the boot environment is a U-Boot environment
# file read and written by fw_printenv/fw_setenv; the device boots from partition 2.
#
#   mender-boot-device.sh SUITE_DIR
#
# SUITE_DIR holds verify-key.pem and checked.mender.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

[ $# -eq 1 ] || { echo "usage: mender-boot-device.sh SUITE_DIR" >&2; exit 2; }
suite=$1
base=/dev/shm/mender

writable /etc
mkdir -p "$base/etc/scripts" "$base/data" "$base/parts"
cp "$suite/verify-key.pem" "$base/etc/verify-key.pem"
cat >"$base/etc/mender.conf" <<'CONF'
{
  "ArtifactVerifyKey": "/etc/mender/verify-key.pem",
  "RootfsPartA": "/dev/rootfs2",
  "RootfsPartB": "/dev/rootfs3",
  "StateScriptRetryIntervalSeconds": 1,
  "StateScriptRetryTimeoutSeconds": 60
}
CONF
printf 'artifact_name=factory\n' >"$base/etc/artifact_info"
printf '3\n' >"$base/etc/scripts/version"
printf 'device_type=power-meter\n' >"$base/data/device_type"
cp "$suite/checked.mender" "$base/update.mender"
mount --bind "$base/etc" /etc/mender

mknod -m 600 /dev/loop-control c 10 237
for ((index = 0; index < 256; index++)); do
  mknod -m 660 "/dev/loop$index" b 7 "$index"
done
for part in 2 3; do
  truncate -s 2M "$base/parts/rootfs$part.img"
  loop=$(losetup -f --show "$base/parts/rootfs$part.img")
  mknod -m 660 "/dev/rootfs$part" b 7 "${loop#/dev/loop}"
done

head -c 16384 /dev/zero >"$base/bootenv"
printf '%s 0x0 0x4000\n' "$base/bootenv" >/etc/fw_env.config
printf '%s\n' mender_boot_part=2 mender_boot_part_hex=2 upgrade_available=0 bootcount=0 \
  bootlimit=1 >"$base/bootenv.defaults"
fw_setenv -f "$base/bootenv.defaults" bootcount 0 2>/dev/null
