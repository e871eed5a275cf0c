#!/usr/bin/env bash
# Run by sandbox.sh --setup, in the sandbox: the device before an update, a snapshot of it taken by
# the deployed pre-update, then the device after the update, started from the values of the
# first one (device-sim --values) with the changes given.
#
#   update-device.sh --sim FILE --tool FILE [--modules N] [--modules-after N] [--no-snapshot]
#                    [--no-device] [--late] [--after ARG]...
#
# --modules-after  the modules after the update (default: as many as before)
# --no-snapshot  pre-update does not run (nothing in /var/meas)
# --after        one more argument for the simulator after the update, e.g. --after --change
#                --after advance:1
# --no-device    no simulator after the update
# --late         the simulator after the update starts 5 s after the checking tool has written
#                that the device does not answer yet (in $SANDBOX_OUT/console.txt)
#
# Left in $SANDBOX_OUT: before.tsv and after.tsv (the two simulators' dumps), pre-update.txt
# (what pre-update wrote), snapshot.db (a copy of the snapshot), after.stderr.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
lib=$here/../../scripts/lib
# shellcheck source=scripts/lib/wait-until.sh
. "$lib/wait-until.sh"

out=${SANDBOX_OUT:?}
sim='' tool='' modules=2 modules_after='' snapshot=1 device=1 late='' after=()
while [ $# -gt 0 ]; do
  case $1 in
  --sim) sim=$2 && shift ;;
  --tool) tool=$2 && shift ;;
  --modules) modules=$2 && shift ;;
  --modules-after) modules_after=$2 && shift ;;
  --no-snapshot) snapshot='' ;;
  --no-device) device='' ;;
  --late) late=1 ;;
  --after) after+=("$2") && shift ;;
  *)
    echo "update-device: unknown option $1" >&2
    exit 2
    ;;
  esac
  shift
done

listening() { # stderr-file
  grep -q listening "$1" 2>/dev/null
}

"$sim" --port 4840 --modules "$modules" --dump "$out/before.tsv" >/dev/null 2>"$out/before.stderr" </dev/null &
before=$!
wait_until 60 listening "$out/before.stderr"
wait_until 10 test -f "$out/before.tsv"
if [ -n "$snapshot" ]; then
  mkdir -p "$out/pre-update"
  (cd / && PATH="$lib/loggers/standin:$PATH" PRE_UPDATE_E2E_LOGDIR="$out/pre-update" \
    "$tool" </dev/null >"$out/pre-update.txt" 2>&1)
  cp /var/meas/energy.db "$out/snapshot.db"
fi
kill -TERM "$before"
wait "$before" || :

[ -n "$device" ] || exit 0
start_after() {
  "$sim" --port 4840 --modules "${modules_after:-$modules}" --values "$out/before.tsv" \
    "${after[@]}" --dump "$out/after.tsv" \
    >/dev/null 2>"$out/after.stderr" </dev/null &
}
if [ -z "$late" ]; then
  start_after
  wait_until 60 listening "$out/after.stderr"
else
  # The sandbox ends everything left in its namespaces when it ends.
  (wait_until 60 grep -qs 'does not answer yet' "$out/console.txt" && sleep 5 && start_after) &
fi
