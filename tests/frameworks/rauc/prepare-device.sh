#!/usr/bin/env bash
# Run as a sandbox's setup command, after deploy-hook.sh: makes the sandbox a RAUC device booted
# from slot A, with two raw slots (files of zeros), the test keyring, the bundle to install and
# a system.conf naming the pre-install handler. Everything lives in the sandbox's private
# /dev/shm/rauc; rauc-update.sh, the sandbox's tool, then installs the bundle.
#
#   prepare-device.sh ASSETS BUNDLE HANDLER
#
# ASSETS is make-bundles.sh's folder and BUNDLE a bundle in it. HANDLER: none (no [handlers]),
# hook (the hook itself is the handler) or chain (the shipped chaining example, in front of a
# stand-in for the device's earlier handler, which records that it ran).
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

[ $# -eq 3 ] || { echo "usage: prepare-device.sh ASSETS BUNDLE HANDLER" >&2; exit 2; }
assets=$1 bundle=$2 handler=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
examples=$here/../../../packaging/examples/rauc
state=/dev/shm/rauc
slot_size=131072

mkdir -p "$state/mount"

# The plain bundle format is mounted through a loop device; the private /dev has none, and the
# kernel may hand out any free number.
loop_nodes() {
  mknod -m 600 /dev/loop-control c 10 237
  local index
  for ((index = 0; index < 256; index++)); do
    mknod -m 660 "/dev/loop$index" b 7 "$index"
  done
}

# RAUC finds the booted slot on the kernel command line.
booted_from_slot_a() {
  echo "rauc.slot=A" >"$state/cmdline"
  mount --bind "$state/cmdline" /proc/cmdline
}

# The example wrapper as /usr/lib/rauc/pre-install, and behind it a stand-in for the handler the
# device had, which records the target slot it got from RAUC's environment.
chained_handler() {
  writable /usr/lib
  mkdir -p /usr/lib/rauc
  install -m 755 "$examples/pre-install-chain.sh" /usr/lib/rauc/pre-install
  cat >/usr/lib/rauc/pre-install.previous <<'PREVIOUS'
#!/bin/sh
eval "target=\$RAUC_SLOT_DEVICE_$RAUC_TARGET_SLOTS"
printf 'target=%s\n' "$target" >/dev/shm/rauc/previous-handler.ran
echo "previous handler ran"
PREVIOUS
  chmod 755 /usr/lib/rauc/pre-install.previous
}

handlers_section() {
  case $handler in
  none) ;;
  hook) printf '\n[handlers]\npre-install=/usr/sbin/pre-update-hook\n' ;;
  chain)
    chained_handler
    printf '\n[handlers]\npre-install=/usr/lib/rauc/pre-install\n'
    ;;
  *) echo "prepare-device.sh: unknown handler $handler" >&2; exit 2 ;;
  esac
}

loop_nodes
booted_from_slot_a
truncate -s "$slot_size" "$state/slot-a.img" "$state/slot-b.img"
cp "$assets/ca.cert.pem" "$state/keyring.pem"
cp "$assets/$bundle" "$state/update.raucb"
{
  cat <<CONF
[system]
compatible=pre-update-test-device
bootloader=noop
mountprefix=$state/mount
statusfile=$state/status.raucs

[keyring]
path=$state/keyring.pem

[slot.rootfs.0]
device=$state/slot-a.img
type=raw
bootname=A

[slot.rootfs.1]
device=$state/slot-b.img
type=raw
bootname=B
CONF
  handlers_section
} >"$state/system.conf"
