# shellcheck shell=bash
# Sourced by the sandbox (scripts/lib/sandbox.sh) and the scripts it runs: waiting for an event
# by looking for it again and again, up to a bound that only says when to give up.

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}
