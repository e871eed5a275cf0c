#!/bin/sh
# Run by post-update-check-mark.service at every boot: marks the booted slot good once the energy
# counters are proven kept, else bad, makes the other slot primary and reboots into it.

check=/usr/sbin/post-update-check
tag=post-update-check

say() { # priority text
  if [ "$1" = info ]; then
    printf '%s: %s\n' "$tag" "$2"
  else
    printf '%s: %s\n' "$tag" "$2" >&2
  fi
  logger -t "$tag" -p "daemon.$1" -- "$2" </dev/null >/dev/null 2>&1 || :
}

mark_good() { # priority text
  if rauc status mark-good booted; then
    say "$1" "$2"
    exit 0
  fi
  say err "rauc could not mark the booted slot good"
  exit 1
}

"$check"
status=$?
case $status in
0) mark_good info "every energy counter kept: booted slot marked good" ;;
1) reason="an energy counter is missing or went backwards" ;;
*) reason="no verdict on the energy counters (exit status $status)" ;;
esac

if [ "$("$check" --setting on-failure 2>/dev/null)" = warn ]; then
  mark_good warning "$reason: booted slot marked good anyway (PRE_UPDATE_CHECK_ON_FAILURE=warn)"
fi
if rauc status mark-bad booted && rauc status mark-active other; then
  say err "$reason: booted slot marked bad, rebooting into the other slot"
  reboot
  exit 1
fi
say err "$reason: rauc could not mark the booted slot bad and the other one active"
exit 1
