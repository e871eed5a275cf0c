#!/usr/bin/env bash
# Makes what the SWUpdate tests install, once per test binary: a signing key and its self-signed
# certificate, a random image for the slot, and two signed updates that write the image to the
# slot (a raw image), one of them carrying the shipped preinstall script as well, and one that
# also sets the boot environment as an update of the root file system does (rootpart=3, an
# unconfirmed update: upgrade_available=1, bootcount=0).
#
#   make-updates.sh DIR SLOT PREINSTALL-SCRIPT
#
# Left in DIR: signer.pem (what SWUpdate verifies against), image.bin, update.swu,
# update-preinstall.swu and update-bootenv.swu. SLOT is the file the updates write to, as the
# sandbox sees it.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: make-updates.sh DIR SLOT PREINSTALL-SCRIPT" >&2; exit 2; }
dir=$1 slot=$2 preinstall=$3

# The hardware revision the driver gives swupdate with -H.
revision=1.0

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=pre-update-test-signer -addext basicConstraints=critical,CA:TRUE \
  -keyout "$dir/signer.key" -out "$dir/signer.pem" 2>/dev/null
head -c 65536 /dev/urandom >"$dir/image.bin"

digest() {
  sha256sum "$1" | cut -d ' ' -f 1
}

# sw-description for the image, with the scripts given as "FILE TYPE" pairs.
describe() {
  local image_digest
  image_digest=$(digest "$dir/image.bin")
  printf 'software =\n{\n\tversion = "2.0";\n\thardware-compatibility = [ "%s" ];\n' "$revision"
  printf '\timages: (\n\t\t{\n\t\t\tfilename = "image.bin";\n\t\t\tdevice = "%s";\n' "$slot"
  printf '\t\t\ttype = "raw";\n\t\t\tsha256 = "%s";\n\t\t}\n\t);\n' "$image_digest"
  if [ -n "${bootenv-}" ]; then
    printf '\tbootenv: (\n'
    printf '\t\t{ name = "rootpart"; value = "3"; },\n'
    printf '\t\t{ name = "upgrade_available"; value = "1"; },\n'
    printf '\t\t{ name = "bootcount"; value = "0"; }\n\t);\n'
  fi
  if [ $# -gt 0 ]; then
    printf '\tscripts: (\n'
    while [ $# -gt 0 ]; do
      printf '\t\t{\n\t\t\tfilename = "%s";\n\t\t\ttype = "%s";\n' "$(basename "$1")" "$2"
      printf '\t\t\tsha256 = "%s";\n\t\t}%s\n' "$(digest "$1")" "$([ $# -gt 2 ] && echo ,)"
      shift 2
    done
    printf '\t);\n'
  fi
  printf '}\n'
}

# A .swu: sw-description first, then its signature, then the files it names.
package() {
  local output=$1 work
  shift
  work=$(mktemp -d "$dir/package.XXXXXX")
  cp "$dir/image.bin" "$work/"
  local -a scripts=()
  while [ $# -gt 0 ]; do
    cp "$1" "$work/"
    scripts+=("$work/$(basename "$1")" "$2")
    shift 2
  done
  describe "${scripts[@]}" >"$work/sw-description"
  openssl cms -sign -in "$work/sw-description" -out "$work/sw-description.sig" \
    -signer "$dir/signer.pem" -inkey "$dir/signer.key" -outform DER -nosmimecap -binary
  local -a members=(sw-description sw-description.sig image.bin)
  local index
  for ((index = 0; index < ${#scripts[@]}; index += 2)); do
    members+=("$(basename "${scripts[index]}")")
  done
  (cd "$work" && printf '%s\n' "${members[@]}" | cpio --quiet -o -H crc) >"$output"
  rm -r "$work"
}

package "$dir/update.swu"
package "$dir/update-preinstall.swu" "$preinstall" preinstall
bootenv=1 package "$dir/update-bootenv.swu"
