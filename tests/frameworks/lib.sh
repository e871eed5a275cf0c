# shellcheck shell=bash
# Sourced by the frameworks' test scripts, which run in a sandbox's private mount namespace.

# shellcheck source=scripts/lib/wait-until.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wait-until.sh"

# Gives the system folder $1 a writable layer kept in the sandbox's private /dev/shm, so that the
# machine's folder is never touched.
writable() {
  local dir=$1 layer
  layer=/dev/shm/writable$(printf '%s' "$dir" | tr / -)
  mkdir -p "$layer/upper" "$layer/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layer/upper,workdir=$layer/work" "$dir"
}
