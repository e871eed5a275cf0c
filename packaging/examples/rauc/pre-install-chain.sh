#!/bin/sh
# RAUC takes a single pre-install handler. Installed as that handler, this one saves the energy
# counters first and then hands over to the device's earlier handler, moved to
# /usr/lib/rauc/pre-install.previous, with RAUC's arguments and environment. Either one failing
# stops the update before any slot is written.
/usr/sbin/pre-update-hook || exit
exec /usr/lib/rauc/pre-install.previous "$@"
