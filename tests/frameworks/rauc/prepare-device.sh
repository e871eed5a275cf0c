#!/usr/bin/env bash
# Run as a sandbox's setup command, after deploy-hook.sh: makes the sandbox a RAUC device booted
# from slot A, with two raw slots (files of zeros), the test keyring, the bundle to install and
# a system.conf naming the pre-install handler. Everything lives in the sandbox's private
# /dev/shm/rauc; rauc-update.sh, the sandbox's tool, then installs the bundle.
#
#   prepare-device.sh ASSETS BUNDLE HANDLER [custom]
#
# ASSETS is make-bundles.sh's folder and BUNDLE a bundle in it. HANDLER: none (no [handlers]),
# hook (the hook itself is the handler) or chain (the shipped chaining example, in front of a
# stand-in for the device's earlier handler, which records that it ran). With "custom", the
# bootloader is a stand-in backend keeping the primary slot and each slot's state as files in
# /dev/shm/rauc/boot, with B's state bad and A primary to start with.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

[ $# -eq 3 ] || [ $# -eq 4 ] || {
  echo "usage: prepare-device.sh ASSETS BUNDLE HANDLER [custom]" >&2
  exit 2
}
assets=$1 bundle=$2 handler=$3 bootloader=${4:-noop}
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

# What RAUC's custom bootloader backend is asked, answered from files.
custom_backend() {
  mkdir -p "$state/boot"
  echo A >"$state/boot/primary"
  echo good >"$state/boot/state-A"
  echo bad >"$state/boot/state-B"
  cat >"$state/backend" <<'BACKEND'
#!/bin/sh
boot=/dev/shm/rauc/boot
case $1 in
get-primary) cat "$boot/primary" ;;
set-primary) echo "$2" >"$boot/primary" ;;
get-state) cat "$boot/state-$2" ;;
set-state) echo "$3" >"$boot/state-$2" ;;
*) exit 1 ;;
esac
BACKEND
  chmod 755 "$state/backend"
  printf '
[handlers]
bootloader-custom-backend=%s
' "$state/backend"
}

case $bootloader in
noop | custom) ;;
*) echo "prepare-device.sh: unknown bootloader $bootloader" >&2; exit 2 ;;
esac
loop_nodes
booted_from_slot_a
truncate -s "$slot_size" "$state/slot-a.img" "$state/slot-b.img"
cp "$assets/ca.cert.pem" "$state/keyring.pem"
cp "$assets/$bundle" "$state/update.raucb"
{
  cat <<CONF
[system]
compatible=pre-update-test-device
bootloader=$bootloader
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
  if [ "$bootloader" = custom ]; then
    custom_backend
  else
    handlers_section
  fi
} >"$state/system.conf"
