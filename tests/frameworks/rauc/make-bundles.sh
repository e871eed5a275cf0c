#!/usr/bin/env bash
# Makes what the RAUC tests install, once per test binary: a signing key and its self-signed CA
# certificate (the device's keyring), a slot image, and two signed bundles of that image:
# update.raucb for the test device, update-install-check.raucb carrying HOOK as its install-check
# bundle hook, and the same two for another device type (other-device*.raucb).
#
#   make-bundles.sh DIR HOOK
#
# Left in DIR: ca.cert.pem, rootfs.img and the bundles. Needs rauc (which runs mksquashfs; no
# mounts) and openssl.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: make-bundles.sh DIR HOOK" >&2; exit 2; }
dir=$1 hook=$2
device=pre-update-test-device
other_device=another-device

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/O=pre-update tests/CN=update signing" \
  -addext basicConstraints=critical,CA:TRUE \
  -keyout "$dir/signing.key.pem" -out "$dir/ca.cert.pem" 2>"$dir/openssl.log"

# Random bytes, so that an image written anywhere but whole and in place cannot compare equal.
head -c 65536 /dev/urandom >"$dir/rootfs.img"

# Makes DIR/NAME.raucb for the device type COMPATIBLE, with the install-check hook when WITH is
# "install-check".
make_bundle() {
  local name=$1 compatible=$2 with=${3-} folder=$dir/content-$1
  mkdir -p "$folder"
  cp "$dir/rootfs.img" "$folder/"
  {
    printf '[update]\ncompatible=%s\nversion=2.0\n\n[bundle]\nformat=plain\n\n' "$compatible"
    printf '[image.rootfs]\nfilename=rootfs.img\n'
    [ "$with" != install-check ] || printf '\n[hooks]\nfilename=hook.sh\nhooks=install-check\n'
  } >"$folder/manifest.raucm"
  [ "$with" != install-check ] || install -m 755 "$hook" "$folder/hook.sh"
  rauc bundle --cert="$dir/ca.cert.pem" --key="$dir/signing.key.pem" "$folder" "$dir/$name.raucb" \
    >>"$dir/rauc-bundle.log" 2>&1
}

make_bundle update "$device"
make_bundle update-install-check "$device" install-check
make_bundle other-device "$other_device"
make_bundle other-device-install-check "$other_device" install-check
