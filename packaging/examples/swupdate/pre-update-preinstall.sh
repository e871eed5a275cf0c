#!/bin/sh
# Carried inside an update (.swu) as its preinstall script, for devices whose swupdate.cfg does not
# name the hook as preupdatecmd. SWUpdate runs it before it writes any image; a status other than
# 0 stops the update.
exec /usr/sbin/pre-update-hook
