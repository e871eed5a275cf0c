#!/bin/sh
# Run by post-update-confirm.service at every boot. On the first boot after an update (SWUpdate
# left ustate=1) it confirms the update once the energy counters are proven kept, else it rejects
# it: ustate=3, the old root in the boot environment, then a reboot into it.

check=/usr/sbin/post-update-check
tag=post-update-check
# The boot environment variable that names the root file system, and its two values; the update's
# sw-description sets it to the new one (bootenv section).
root_variable=rootpart
root_a=2
root_b=3

say() { # priority text
  if [ "$1" = info ]; then
    printf '%s: %s\n' "$tag" "$2"
  else
    printf '%s: %s\n' "$tag" "$2" >&2
  fi
  logger -t "$tag" -p "daemon.$1" -- "$2" </dev/null >/dev/null 2>&1 || :
}

# ustate last, so that an update half confirmed is checked and confirmed again at the next boot.
confirm() { # priority text
  if fw_setenv upgrade_available 0 && fw_setenv bootcount 0 && fw_setenv ustate 0; then
    say "$1" "$2"
    exit 0
  fi
  say err "the boot environment could not be written to confirm the update"
  exit 1
}

[ "$(fw_printenv -n ustate 2>/dev/null)" = 1 ] || exit 0

"$check"
status=$?
case $status in
0) confirm info "every energy counter kept: update confirmed" ;;
1) reason="an energy counter is missing or went backwards" ;;
*) reason="no verdict on the energy counters (exit status $status)" ;;
esac

if [ "$("$check" --setting on-failure 2>/dev/null)" = warn ]; then
  confirm warning "$reason: update confirmed anyway (PRE_UPDATE_CHECK_ON_FAILURE=warn)"
fi
case $(fw_printenv -n "$root_variable" 2>/dev/null) in
"$root_a") old=$root_b ;;
"$root_b") old=$root_a ;;
*)
  unknown="$root_variable is neither $root_a nor $root_b"
  say err "$reason: $unknown; the update is left to the boot counter"
  exit 1
  ;;
esac
# ustate first: should the rest not be written, the boot counter still falls back.
if fw_setenv ustate 3 && fw_setenv "$root_variable" "$old" && fw_setenv upgrade_available 0 &&
  fw_setenv bootcount 0; then
  say err "$reason: update rejected, rebooting into $root_variable=$old"
  reboot
  exit 1
fi
say err "$reason: the boot environment could not be written to reject the update"
exit 1
