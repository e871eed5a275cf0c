#!/bin/sh
# Stands in for the tool inside a sandbox whose setup moved the real binary to
# /dev/shm/real/pre-update and mounted /var from the loop-attached image that
# /dev/shm/real/disk.img points to (see PowerCutTest.cpp). The moment the tool exits, before
# anything could unmount or sync, copies the image: what had reached the disk when the power went.
status=0
/dev/shm/real/pre-update "$@" || status=$?
cp --sparse=always /dev/shm/real/disk.img "${PRE_UPDATE_E2E_LOGDIR:?}/power-cut.img"
exit "$status"
