#!/usr/bin/env bash
# Every way of quitting the real application ends it cleanly and leaves the
# processor's state in the settings file: the window manager's close request
# with the settings dialog open, SIGHUP and SIGINT, and even a crash (SIGKILL)
# a little after a change.
#
#   quit_e2e.sh APP WM_CLOSE
set -uo pipefail
APP=$(realpath "$1")
WM_CLOSE=$(realpath "$2")
TITLE="Tarquel Vuvorodiv Dozi"

source "$(dirname "$0")/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool node
e2e_setup

SETTINGS=$(e2e_settings_file)
e2e_write_jack_settings

# Freed memory is overwritten (with a byte that makes stale counts and
# pointers unusable), so using an object after its owner deleted it crashes
# here rather than only now and then.
export MALLOC_PERTURB_=17

forget_state() { sed -i '/name="filterState"/d' "$SETTINGS"; }

# Checks a quit: the application ended by itself with status 0, its state is
# stored, and no temporary file was left beside the settings.
expect_clean_quit() { # what
    e2e_wait_exit || e2e_fail "$1 did not end the application"
    [[ $APP_STATUS -eq 0 ]] || e2e_fail "$1 ended the application with status $APP_STATUS"
    [[ -n "$(e2e_param_value drive)" ]] || e2e_fail "$1 did not store the processor's state"
    local stray
    stray=$(find "$HOME/.config" -maxdepth 1 -name '.*.tmp-*')
    [[ -z "$stray" ]] || e2e_fail "$1 left temporary files: $stray"
    echo "$1: clean quit, state stored"
}

# --- the window manager's close request while the settings dialog is open ---
"$WM_CLOSE" --atoms || e2e_fail "cannot create the window manager's atoms"
forget_state
e2e_launch wm-close
sleep 2
e2e_open_settings_dialog
# Sent as soon as the dialog shows, while it is still painting: a request
# read off the connection along with a reply the painting waited for must not
# wait for more X traffic (none comes here), so one request is enough.
"$WM_CLOSE" "$WINDOW" || e2e_fail "cannot send the close request"
expect_clean_quit "the window manager's close request with the settings dialog open"

# --- the quit signals, the dialog open or not ---
for signal in HUP INT; do
    forget_state
    e2e_launch "sig$signal"
    sleep 2
    [[ $signal == INT ]] && e2e_open_settings_dialog
    kill -s "$signal" "$APP_PID"
    expect_clean_quit "SIG$signal"
done

# --- a crash loses no more than the last moments ---
forget_state
e2e_launch crash
sleep 2 # let the page finish loading
e2e_drag_drive
DRIVE=""
for _ in $(seq 150); do
    DRIVE=$(e2e_param_value drive)
    [[ -n "$DRIVE" && "$DRIVE" != "10.0" ]] && break
    sleep 0.2
done
kill -KILL "$APP_PID"
[[ -n "$DRIVE" && "$DRIVE" != "10.0" ]] \
    || e2e_fail "a changed drive did not reach the settings file while running (stored: '${DRIVE}')"
echo "stored while running: drive $DRIVE"

echo "PASS"
