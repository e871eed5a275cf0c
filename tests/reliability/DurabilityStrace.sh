#!/bin/sh
# Stands in for the tool inside a sandbox whose setup moved the real binary to
# /dev/shm/real/pre-update (see DurabilityTraceTest.cpp): runs it under strace, the log of its
# file-system calls and those of its children next to the run's other output. LeakSanitizer
# cannot work under ptrace, so a sanitizer build leaves leak checks to the untraced runs.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
exec strace -f -ttt -o "${PRE_UPDATE_E2E_LOGDIR:?}/strace.txt" \
  -e trace=%file,%desc,%process,fsync,fdatasync,sync,syncfs,sync_file_range,flock \
  /dev/shm/real/pre-update "$@"
