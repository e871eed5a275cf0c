#!/usr/bin/env bash
# Run as a sandbox's setup command after deploy-hook.sh: gives the sandbox Mender's device side.
# /etc/mender becomes a folder of our own (configuration with the key that checks Artifacts,
# artifact_info, the state scripts), the client's data folder is made, and the Artifact to install
# is put where mender-update.sh finds it. All of it in the sandbox's private /dev/shm.
#
#   mender-device.sh SUITE_DIR EXAMPLES_DIR PLACE
#
# SUITE_DIR holds verify-key.pem, plain.mender and hooked.mender (carrying the example
# ArtifactInstall_Enter script); EXAMPLES_DIR is packaging/examples/mender. PLACE says where the
# hook is: rootfs (the example Download_Leave script in /etc/mender/scripts), artifact (inside
# the Artifact) or none.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: mender-device.sh SUITE_DIR EXAMPLES_DIR PLACE" >&2; exit 2; }
suite=$1 examples=$2 place=$3
base=/dev/shm/mender

mkdir -p "$base/etc/scripts" "$base/data"
cp "$suite/verify-key.pem" "$base/etc/verify-key.pem"
printf '{"ArtifactVerifyKey": "/etc/mender/verify-key.pem"}\n' >"$base/etc/mender.conf"
printf 'artifact_name=factory\n' >"$base/etc/artifact_info"
printf '3\n' >"$base/etc/scripts/version"
printf 'device_type=power-meter\n' >"$base/data/device_type"

artifact=plain.mender
case $place in
rootfs) cp "$examples/Download_Leave_50_pre-update" "$base/etc/scripts/" ;;
artifact) artifact=hooked.mender ;;
none) ;;
*) echo "mender-device.sh: unknown place $place" >&2; exit 2 ;;
esac
cp "$suite/$artifact" "$base/update.mender"

mount --bind "$base/etc" /etc/mender
