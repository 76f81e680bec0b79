#!/bin/sh
# Runs a command inside a running X session under the openbox window manager,
# so that windows get their real frames and title bars:
#   xvfb-run -a -s "-screen 0 1366x768x24" scripts/screenshot-session.sh COMMAND [ARGS...]
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
"$@"
rc=$?
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit $rc
