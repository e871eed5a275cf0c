#!/bin/sh
# Carried inside a RAUC bundle as its hook script, for devices whose system.conf does not name
# the pre-update hook as pre-install handler. In the bundle's manifest:
#   [hooks]
#   filename=hook.sh
#   hooks=install-check
# RAUC runs "hook.sh install-check" in place of its own compatible check, before any slot is
# written; a status of 10 or more rejects the bundle, with the last line on standard error as
# the reason.
[ "$1" = install-check ] || exit 0

if [ "$RAUC_MF_COMPATIBLE" != "$RAUC_SYSTEM_COMPATIBLE" ]; then
  printf "Compatible mismatch: expected '%s', bundle has '%s'\n" \
    "$RAUC_SYSTEM_COMPATIBLE" "$RAUC_MF_COMPATIBLE" >&2
  exit 10
fi

# The hook's standard error is its one line: the reason when it fails, else a warning, which
# would be lost on our standard error, so it goes to RAUC's log instead.
{ said=$(/usr/sbin/pre-update-hook 2>&1 1>&3); } 3>&1
status=$?
if [ "$status" -ne 0 ]; then
  printf '%s\n' "${said:-pre-update-hook: exited with status $status}" >&2
  exit 10
fi
[ -z "$said" ] || printf '%s\n' "$said"
exit 0
