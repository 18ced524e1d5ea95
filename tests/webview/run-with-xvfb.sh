#!/usr/bin/env bash
# Runs a test program on a private Xvfb display. A missing Xvfb fails the test:
# scripts/setup.sh installs it, so its absence is a broken machine, not a skip.
set -u
command -v Xvfb >/dev/null 2>&1 || { echo "FAIL: Xvfb is not installed (scripts/setup.sh installs it)"; exit 1; }
for n in $(seq 141 190); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    DISP=":$n"; break
done
Xvfb "$DISP" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
trap 'kill $XPID 2>/dev/null; wait $XPID 2>/dev/null' EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${DISP#:} ]] && break; sleep 0.05; done
DISPLAY="$DISP" "$@"
