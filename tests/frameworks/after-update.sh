# shellcheck shell=bash
# Sourced by the frameworks' after-update drivers, in the sandbox: the stand-ins of a device's
# reboot. Nothing reboots here; `reboot` only records that it was asked for.

boot_state=/dev/shm/boot
mkdir -p "$boot_state/bin"
cat >"$boot_state/bin/reboot" <<'REBOOT'
#!/bin/sh
echo requested >/dev/shm/boot/reboot-requested
REBOOT
chmod 755 "$boot_state/bin/reboot"
export PATH=$boot_state/bin:$PATH
# The machine's own reboot must never be reached from here.
[ "$(command -v reboot)" = "$boot_state/bin/reboot" ] || {
  echo "after-update: the stand-in reboot is not first on PATH" >&2
  exit 125
}

reboot_requested() {
  [ -e "$boot_state/reboot-requested" ]
}

# The reboot done: a later `reboot` is a new request.
forget_reboot_request() {
  rm -f "$boot_state/reboot-requested"
}

# With the real check (deploy-check.sh real): the snapshot an update takes, then the device as it
# is after the update, serving the same counters with the changes.
# shellcheck disable=SC2317  # called through wait_until
simulator_listening() {
  grep -q listening "$boot_state/sim.stderr" 2>/dev/null
}
measurement_service_after_update() {
  local state=/dev/shm/check simulator args=()
  # Once: a boot back into the old firmware keeps the device as the update left it.
  [ -f "$state/simulator" ] && [ ! -e "$state/updated" ] || return 0
  touch "$state/updated"
  /usr/sbin/pre-update-hook
  simulator=$(cat "$state/simulator")
  pkill -TERM -x "$(basename "$simulator")"
  while ss -Htln 'sport = :4840' | grep -q .; do sleep 0.05; done
  local change
  while IFS= read -r change; do
    [ -z "$change" ] || args+=(--change "$change")
  done <"$state/changes"
  "$simulator" --port 4840 --values "$PRE_UPDATE_E2E_LOGDIR/counters.tsv" \
    --dump "$PRE_UPDATE_E2E_LOGDIR/after-update.tsv" "${args[@]}" \
    >/dev/null 2>"$boot_state/sim.stderr" </dev/null &
  wait_until 60 simulator_listening || {
    echo "after-update: simulator not listening: $(cat "$boot_state/sim.stderr")" >&2
    exit 125
  }
}

# Microseconds COMMAND took, into FILE; COMMAND's status is kept in the variable status.
# shellcheck disable=SC2034  # status is read by the driver
timed() { # file command...
  local file=$1 started ended
  shift
  started=$(date +%s%N)
  status=0
  "$@" || status=$?
  ended=$(date +%s%N)
  echo $(((ended - started) / 1000)) >"$file"
}

# The arguments of each run of the stand-in check, one line each, into the log folder.
keep_check_runs() {
  [ ! -f /dev/shm/check/runs ] || cp /dev/shm/check/runs "$PRE_UPDATE_E2E_LOGDIR/check-runs"
}
