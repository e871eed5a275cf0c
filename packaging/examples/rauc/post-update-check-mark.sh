#!/bin/sh
# Run by post-update-check-mark.service at every boot: marks the booted slot good once the energy
# counters are proven kept, else bad, makes the other slot primary and reboots into it. When the
# other slot is not marked good (a failed check after a rollback), both slots stay as they are:
# switching back would loop between two failing slots.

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
# The boot status of the slot `rauc status mark-active other` picks: one of the booted slot's
# class, without parent, with a bootname. "good" only if every such slot is good.
other_slot_status() {
  rauc status --detailed --output-format=shell | awk -v q="'" '
    {
      eq = index($0, "=")
      key = substr($0, 1, eq - 1)
      if (eq == 0 || key !~ /^RAUC_SLOT_(STATE|CLASS|PARENT|BOOTNAME|BOOT_STATUS)_[0-9]+$/) next
      value = substr($0, eq + 1)
      if (length(value) >= 2 && substr(value, 1, 1) == q && substr(value, length(value)) == q)
        value = substr(value, 2, length(value) - 2)
      n = key
      sub(/^.*_/, "", n)
      field = key
      sub(/^RAUC_SLOT_/, "", field)
      sub(/_[0-9]+$/, "", field)
      slot[n, field] = value
      slots[n] = 1
    }
    END {
      for (n in slots) if (slot[n, "STATE"] == "booted") booted = n
      if (booted == "") exit
      for (n in slots) {
        if (n == booted || slot[n, "CLASS"] != slot[booted, "CLASS"]) continue
        if (slot[n, "PARENT"] != "" || slot[n, "BOOTNAME"] == "") continue
        if (!found++ || status == "good") status = slot[n, "BOOT_STATUS"]
      }
      print status
    }'
}

other=$(other_slot_status)
case $other in
good) ;;
bad)
  say err "$reason: the other slot is marked bad too: booted slot left as it is, not rebooting"
  exit 1
  ;;
*)
  stay="booted slot left as it is, not rebooting"
  say err "$reason: rauc did not tell the other slot's boot status: $stay"
  exit 1
  ;;
esac
if rauc status mark-bad booted && rauc status mark-active other; then
  say err "$reason: booted slot marked bad, rebooting into the other slot"
  reboot
  exit 1
fi
say err "$reason: rauc could not mark the booted slot bad and the other one active"
exit 1
