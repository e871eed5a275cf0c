#!/usr/bin/env bash
# Makes what the Mender tests install, once per test binary: a signing key (verify-key.pem is its
# public half, for the device), a payload of random bytes and two signed single-file Artifacts
# that put it at /var/update-slot/firmware.bin. plain.mender carries no state script;
# hooked.mender carries the example ArtifactInstall_Enter script. checked.mender is a rootfs-image
# Artifact of rootfs.img carrying the example ArtifactCommit_Enter script.
#
#   make-artifacts.sh DIR EXAMPLES_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: make-artifacts.sh DIR EXAMPLES_DIR" >&2; exit 2; }
dir=$1 examples=$2
cd "$dir"

openssl ecparam -genkey -name prime256v1 -noout -out sign-key.pem
openssl ec -in sign-key.pem -pubout -out verify-key.pem 2>/dev/null
head -c 4096 /dev/urandom >firmware.bin
printf '/var/update-slot\n' >dest_dir
printf 'firmware.bin\n' >filename

write() { # output [mender-artifact option]...
  local output=$1
  shift
  mender-artifact write module-image -T single-file -t power-meter -n release-2 \
    -f dest_dir -f filename -f firmware.bin -k sign-key.pem -o "$output" "$@" >/dev/null
}
write plain.mender
write hooked.mender -s "$examples/ArtifactInstall_Enter_50_pre-update"

head -c 1048576 /dev/urandom >rootfs.img
mender-artifact write rootfs-image -t power-meter -n release-2 -f rootfs.img -k sign-key.pem \
  -s "$examples/ArtifactCommit_Enter_50_post-update-check" -o checked.mender >/dev/null
