# Sourced by scripts/fuzz-smoke and scripts/fuzz-campaign: the fuzz targets, how they are built,
# where their seeds come from and their input size limits.
# shellcheck shell=bash

# shellcheck disable=SC2034  # used by the scripts that source this file
fuzz_targets=(nodeid_text guid_text base64 counter_address counter_address_diff lookup_answer device_text)

# fuzz_build TOP BUILD-DIR: the targets, with clang, in a build of their own.
fuzz_build() {
  local top=$1 build=$2 log
  log=$(mktemp)
  if ! { CC=clang CXX=clang++ cmake -S "$top/tests/fuzz" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "fuzz: build failed" >&2
    return 1
  fi
  rm -f "$log"
}

# fuzz_seeds TOP BUILD-DIR TARGET WORK-DIR: prints the seed directory of the target; the Lookup
# answers are encoded afresh from the device model.
fuzz_seeds() {
  local top=$1 build=$2 target=$3 work=$4
  if [ "$target" = lookup_answer ]; then
    mkdir -p "$work/seeds-$target"
    "$build/lookup_seeds" "$work/seeds-$target"
    echo "$work/seeds-$target"
  else
    echo "$top/tests/fuzz/corpus/$target"
  fi
}

# Answers listing many nodes need room.
fuzz_max_len() {
  case $1 in
  lookup_answer) echo 65536 ;;
  *) echo 8192 ;;
  esac
}

# fuzz_runs LOG: executions reported by -print_final_stats=1.
fuzz_runs() {
  sed -n 's/^stat::number_of_executed_units: *//p' "$1" | tail -n 1
}
