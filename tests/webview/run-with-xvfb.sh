#!/usr/bin/env bash
# Runs a test program on a private Xvfb display. A missing Xvfb fails the test:
# scripts/setup.sh installs it, so its absence is a broken machine, not a skip.
set -u
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require Xvfb
DIR=$(mktemp -d /tmp/tq-xvfb.XXXXXX)
e2e_start_xvfb "$DIR" 1280x800x24 || exit 1
trap 'kill $E2E_XVFB_PID 2>/dev/null; wait $E2E_XVFB_PID 2>/dev/null; rm -rf "$DIR"' EXIT
"$@"
