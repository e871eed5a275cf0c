#!/usr/bin/env bash
# Run as a sandbox's setup command: puts this build's tool at /usr/sbin/pre-update, the hook at
# /usr/sbin/pre-update-hook and the hook's settings at /etc/default/pre-update, and /var/meas on
# persistent storage (a folder of the sandbox's output: its /var is a tmpfs, which the hook warns
# of), as a device has them. Overlays and mounts in the sandbox's own mount namespace, so the
# machine's files are never touched.
#
#   deploy-hook.sh TOOL HOOK DEFAULTS [NAME=VALUE]...
#
# The settings are the shipped DEFAULTS file with the NAME=VALUE lines appended.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[ $# -ge 3 ] || { echo "usage: deploy-hook.sh TOOL HOOK DEFAULTS [NAME=VALUE]..." >&2; exit 2; }
tool=$1 hook=$2 defaults=$3
shift 3

place() {
  local source=$1 target=$2
  touch "$target"
  mount --bind "$source" "$target"
}

writable /usr/sbin
writable /etc/default
place "$tool" /usr/sbin/pre-update
place "$hook" /usr/sbin/pre-update-hook
cp "$defaults" /etc/default/pre-update
mkdir -p /var/meas "${SANDBOX_OUT:?}/data-partition"
mount --bind "$SANDBOX_OUT/data-partition" /var/meas
for setting in "$@"; do
  case $setting in
  [A-Z_]*=*) printf '%s\n' "$setting" >>/etc/default/pre-update ;;
  *) echo "deploy-hook.sh: not a setting: $setting" >&2; exit 2 ;;
  esac
done
