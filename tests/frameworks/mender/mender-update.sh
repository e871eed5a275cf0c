#!/usr/bin/env bash
# The sandbox's tool for the Mender tests: installs the Artifact that mender-device.sh put in
# place with the standalone client, as on a device, and commits it when the install succeeded.
# Leaves in PRE_UPDATE_E2E_LOGDIR: mender.log (the install's whole output), mender-status,
# mender-wall-us (the install's wall time in microseconds), commit.log and commit-status (when
# it committed) and artifact-name (what the client reports as installed afterwards). Exits with
# the install's status.
set -euo pipefail

out=${PRE_UPDATE_E2E_LOGDIR:?}
base=/dev/shm/mender
client=(mender --no-syslog --data "$base/data")

started=$(date +%s%N)
status=0
"${client[@]}" install "$base/update.mender" >"$out/mender.log" 2>&1 || status=$?
ended=$(date +%s%N)
echo "$status" >"$out/mender-status"
echo $(((ended - started) / 1000)) >"$out/mender-wall-us"

if [ "$status" -eq 0 ]; then
  commit_status=0
  "${client[@]}" commit >"$out/commit.log" 2>&1 || commit_status=$?
  echo "$commit_status" >"$out/commit-status"
fi
"${client[@]}" show-artifact >"$out/artifact-name" 2>"$out/show-artifact.log" || true

# On the console too, where the harness looks for sanitizer reports of the tool's runs.
cat "$out/mender.log"
exit "$status"
