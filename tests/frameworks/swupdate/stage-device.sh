#!/usr/bin/env bash
# Run in the sandbox's setup, before deploy-hook.sh: gives the sandbox a device's SWUpdate files
# where the shipped example says they go (/etc/swupdate.cfg, the signing certificate, the board's
# /etc/hwrevision) and the update to send in /dev/shm/swupdate/update.swu. /etc gets a writable
# layer in the sandbox's private /dev/shm, so the machine's /etc is never touched.
#
#   stage-device.sh CONFIG SIGNER-CERTIFICATE UPDATE [SERVICE-SETTINGS]
#
# SERVICE-SETTINGS becomes /etc/swupdate/conf.d/pre-update, which Debian's service script reads.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

usage="usage: stage-device.sh CONFIG SIGNER-CERTIFICATE UPDATE [SERVICE-SETTINGS]"
[ $# -eq 3 ] || [ $# -eq 4 ] || { echo "$usage" >&2; exit 2; }
config=$1 signer=$2 update=$3 service_settings=${4-}

writable /etc

cp "$config" /etc/swupdate.cfg
mkdir -p /etc/swupdate
cp "$signer" /etc/swupdate/signer.pem
if [ -n "$service_settings" ]; then
  mkdir -p /etc/swupdate/conf.d
  cp "$service_settings" /etc/swupdate/conf.d/pre-update
fi
# The board and revision the updates are made for (make-updates.sh).
echo 'board 1.0' >/etc/hwrevision
mkdir -p /dev/shm/swupdate
cp "$update" /dev/shm/swupdate/update.swu
