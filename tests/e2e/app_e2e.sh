#!/usr/bin/env bash
# The real application under Xvfb on a JACK dummy server: audio flows through
# it, its settings file gets its keys on quit, and a relaunch restores a
# parameter changed before the quit.
#
#   app_e2e.sh APP JACK_PROBE
set -uo pipefail
APP=$(realpath "$1")
PROBE=$(realpath "$2")
TITLE="Tarquel Vuvorodiv Dozi"

source "$(dirname "$0")/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool
e2e_setup

SETTINGS=$(e2e_settings_file)
e2e_write_jack_settings

# Quits through the window's own close button (the right end of its title bar).
close_window() {
    read -r x y w h <<<"$(e2e_geometry "$WINDOW")"
    xdotool mousemove $((x + w - 12)) $((y + 12)) click 1
    e2e_wait_exit || e2e_fail "the application did not quit after its close button was clicked"
    [[ $APP_STATUS -eq 0 ]] || e2e_fail "the application ended with status $APP_STATUS after its close button was clicked"
}

# --- first launch: audio flows through the processor ---
e2e_launch 1
APP_PORTS=""
for _ in $(seq 100); do
    APP_PORTS=$(jack_lsp | grep -v -e '^system:' -e '^tq_probe:' || true)
    [[ $(grep -c . <<<"$APP_PORTS") -ge 4 ]] && break
    sleep 0.2
done
IN_PORTS=$(jack_lsp -p | paste - - | grep 'input' | cut -f1 | grep -v -e '^system:' | paste -sd,)
OUT_PORTS=$(jack_lsp -p | paste - - | grep 'output' | cut -f1 | grep -v -e '^system:' | paste -sd,)
[[ -n "$IN_PORTS" && -n "$OUT_PORTS" ]] || e2e_fail "the application has no JACK ports: $APP_PORTS"
echo "app ports: in=$IN_PORTS out=$OUT_PORTS"

HEARD=$("$PROBE" 3 1000 -12 "$IN_PORTS" "$OUT_PORTS") || e2e_fail "jack_probe failed"
echo "heard: $HEARD"
node -e '
    const h = JSON.parse(process.argv[1]);
    const fail = (m) => { console.log("FAIL: " + m); process.exit(1); };
    if (h.channels.length < 2) fail("fewer than two output channels");
    for (const c of h.channels) {
        if (!c.finite) fail("non-finite output");
        if (c.fundamental < 0.05) fail("the tone did not come through: " + c.fundamental);
        // A pure tone in, so harmonics out mean the saturator processed it.
        if (c.third / c.fundamental < 1e-3) fail("no saturation harmonics: " + c.third / c.fundamental);
    }
' "$HEARD" || exit 1

# --- change Drive in the face: drag its knob upwards ---
sleep 2 # let the page finish loading
e2e_drag_drive
sleep 0.5

close_window
for key in filterState windowX windowY zararOetup shouldMuteInput; do
    grep -q "name=\"$key\"" "$SETTINGS" || e2e_fail "settings file lacks \"$key\""
done
grep -q 'deviceType="JACK"' "$SETTINGS" || e2e_fail "device set-up was not stored"
DRIVE_1=$(e2e_param_value drive)
echo "drive after the first run: $DRIVE_1"
[[ -n "$DRIVE_1" ]] || e2e_fail "no drive value in the stored state"
node -e 'process.exit(Math.abs(parseFloat(process.argv[1]) - 10) > 0.5 ? 0 : 1)' "$DRIVE_1" \
    || e2e_fail "dragging the Drive knob did not change drive (still $DRIVE_1)"

# --- relaunch: the changed value comes back ---
e2e_launch 2
sleep 2
close_window
DRIVE_2=$(e2e_param_value drive)
echo "drive after the relaunch: $DRIVE_2"
[[ "$DRIVE_2" == "$DRIVE_1" ]] || e2e_fail "relaunch did not restore drive ($DRIVE_1 -> $DRIVE_2)"

# --- "Reset to default state" keeps the devices open ---
e2e_launch 3
for _ in $(seq 100); do
    jack_lsp | grep -q "^${IN_PORTS%%,*}\$" && break
    sleep 0.2
done
jack_connect system:capture_2 "${IN_PORTS%%,*}" || e2e_fail "cannot connect to the application's input"
sleep 1
e2e_options_item 4 # "Reset to default state"
sleep 2
# Reopened devices would mean a new JACK client and a lost connection.
jack_lsp -c "${IN_PORTS%%,*}" | grep -q "system:capture_2" \
    || e2e_fail "the audio device was reopened by the reset (connection lost)"
close_window
DRIVE_3=$(e2e_param_value drive)
echo "drive after the reset: $DRIVE_3"
[[ "$DRIVE_3" == "10.0" ]] || e2e_fail "reset did not restore the default drive (got $DRIVE_3)"

# --- a system quit request while the settings dialog is open ---
sed -i '/name="filterState"/d' "$SETTINGS"
e2e_launch 4
sleep 2
e2e_open_settings_dialog
kill -TERM "$APP_PID"
e2e_wait_exit || e2e_fail "the quit request did not end the application with the dialog open"
[[ $APP_STATUS -eq 0 ]] || e2e_fail "the quit request with the dialog open ended with status $APP_STATUS"
grep -q 'name="filterState"' "$SETTINGS" || e2e_fail "the quit request did not store the processor's state"
echo "quit with the settings dialog open: state stored"

echo "PASS"
