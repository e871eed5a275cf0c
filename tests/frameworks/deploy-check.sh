#!/usr/bin/env bash
# Run as a sandbox's setup command, after deploy-hook.sh: puts a post-update-check at
# /usr/sbin/post-update-check.
#
#   deploy-check.sh standin STATUS...           the stand-in, exiting with these statuses in turn
#   deploy-check.sh real CHECK SIMULATOR [CHANGE]...
#
# With "real", the program CHECK; at the stand-in reboot (after-update.sh) the hook takes a
# snapshot from the running simulator, which is then restarted as SIMULATOR with the counters it
# served and each CHANGE (its --change option): the device after the update.
set -euo pipefail
# shellcheck source=tests/frameworks/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage="usage: deploy-check.sh standin STATUS... | real CHECK SIMULATOR [CHANGE]..."
[ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
state=/dev/shm/check
mkdir -p "$state"
mountpoint -q /usr/sbin || writable /usr/sbin
touch /usr/sbin/post-update-check

case $1 in
standin)
  shift
  printf '%s\n' "$@" >"$state/statuses"
  cp "$(dirname "${BASH_SOURCE[0]}")/post-update-check-standin" "$state/post-update-check"
  mount --bind "$state/post-update-check" /usr/sbin/post-update-check
  ;;
real)
  [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
  mount --bind "$2" /usr/sbin/post-update-check
  printf '%s\n' "$3" >"$state/simulator"
  shift 3
  printf '%s\n' "$@" >"$state/changes"
  ;;
*) echo "$usage" >&2; exit 2 ;;
esac
