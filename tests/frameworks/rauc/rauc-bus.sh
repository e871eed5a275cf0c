# shellcheck shell=bash
# What both RAUC drivers need to run the service: a private system bus, the service on it, and
# stopping both. Sourced; the caller sets state, logs, DBUS_SYSTEM_BUS_ADDRESS and fail, and
# keeps the service's pid in service.
# shellcheck disable=SC2154  # state and logs are the caller's

# shellcheck disable=SC2317  # called through wait_until
service_on_bus() {
  kill -0 "$service" 2>/dev/null || fail "rauc service exited: $(cat "$logs/rauc-service.log")"
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:de.pengutronix.rauc 2>/dev/null |
    grep -q 'boolean true'
}

stop() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || return 0
  wait "$1" 2>/dev/null || true
}

# The service first: it flushes its log on TERM, and needs the bus until then.
# shellcheck disable=SC2317  # called by the EXIT trap
stop_all() {
  stop "$service"
  service=''
  stop "$bus"
  bus=''
}

# Stops both at exit.
start_bus() {
  bus='' service=''
  trap stop_all EXIT
  # A socket left by an earlier run in the same sandbox would pass for the new bus.
  rm -f "$state/bus"
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SYSTEM_BUS_ADDRESS" \
    >"$logs/dbus.log" 2>&1 </dev/null &
  bus=$!
  wait_until 10 test -S "$state/bus" || fail "no private bus"
}
