#!/usr/bin/env bash
# The real application loses its audio device and gets it back by itself:
# the server under it stops (the window says so in words within a second, in a
# bar over the face), comes back (within five seconds the application plays
# through the same set-up again, the bar gone), and stops once more before a
# quit, which keeps the user's device set-up and input muting in the settings.
#
#   device_return_e2e.sh SERVER APP JACK_PROBE
#
# SERVER, how the application reaches its device:
#   jack            a JACK server (dummy backend), stopped and started again
#   pipewire-jack   PipeWire through its JACK library (pw-jack)
#   pipewire-alsa   PipeWire through ALSA's default device (pipewire-alsa)
# PipeWire runs headless with a null sink "tq-null" and a virtual source
# "tq-tone"; restarting it restarts pipewire and wireplumber. The probe plays a
# tone into what the application records and listens to what it plays.
set -uo pipefail
SERVER=$1
APP=$(realpath "$2")
PROBE=$(realpath "$3")
TITLE="Tarquel Vuvorodiv Dozi"

source "$(dirname "$0")/lib.sh"

# How the notice is told (the window's words) and how long the application
# has to say it and to come back.
NOTICE_PREFIX="The audio device stopped: "
NOTICE_WITHIN_MS=1000
BACK_WITHIN_MS=5000

case $SERVER in
    jack)
        e2e_require Xvfb jackd jack_lsp xdotool xwininfo import node
        e2e_setup
        ;;
    pipewire-jack | pipewire-alsa)
        e2e_require Xvfb xdotool xwininfo import node pipewire wireplumber wpctl pw-jack dbus-daemon jack_lsp
        e2e_setup --no-jack
        e2e_start_pipewire || exit 1
        ;;
    *)
        echo "usage: device_return_e2e.sh jack|pipewire-jack|pipewire-alsa APP JACK_PROBE"
        exit 2
        ;;
esac

SETTINGS=$(e2e_settings_file)
now_ms() { date +%s%3N; }

# What the settings file says about the device set-up: the DEVICESETUP
# element's type, device names and rate (as a number), or "(none)". (JUCE
# stores no buffer size for JACK, whose buffer is the server's: the device's
# own line tells the buffer it runs with.)
stored_setup() {
    local line
    line=$(tr '\n' ' ' <"$SETTINGS" | grep -o '<DEVICESETUP[^>]*>' | head -n1)
    [[ -z $line ]] && { echo "(none)"; return; }
    for attribute in deviceType audioOutputDeviceName audioInputDeviceName audioDeviceRate; do
        local value
        value=$(grep -o " $attribute=\"[^\"]*\"" <<<"$line" | sed 's/.*="//; s/"$//')
        [[ $attribute == audioDeviceRate && -n $value ]] && value=$(printf '%g' "$value")
        printf '%s=%s ' "$attribute" "$value"
    done
    echo
}

# --- per server: settings, launching, the probe's ports, stopping, starting ---
case $SERVER in
    jack)
        e2e_write_jack_settings
        launch() { e2e_launch "$1"; }
        PROBE_RUN=("$PROBE")
        stop_server() {
            kill "$E2E_JACK_PID"
            wait "$E2E_JACK_PID" 2>/dev/null
            e2e_forget_pid "$E2E_JACK_PID"
        }
        start_server() {
            e2e_start_jack "tq$$" "$E2E_DIR/jackd-again.log" 256 restart || exit 1
            E2E_PIDS+=("$E2E_JACK_PID")
        }
        ;;
    pipewire-jack)
        cat >"$SETTINGS" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="zararOetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="tq-null" audioInputDeviceName="tq-tone"
                 audioDeviceRate="48000"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
        launch() {
            local real=$APP
            APP=$(mktemp "$E2E_DIR/pw-jack-app.XXXX")
            printf '#!/bin/sh\nexec pw-jack "%s"\n' "$real" >"$APP"
            chmod +x "$APP"
            e2e_launch "$1"
            APP=$real
        }
        PROBE_RUN=(pw-jack "$PROBE")
        stop_server() { e2e_stop_pipewire; }
        start_server() { e2e_start_pipewire || exit 1; }
        ;;
    pipewire-alsa)
        # No device set-up stored: the application opens ALSA's default
        # device, and a quit must leave the set-up unstored, as the user left it.
        cat >"$SETTINGS" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML
        launch() { e2e_launch "$1"; }
        PROBE_RUN=(pw-jack "$PROBE")
        stop_server() { e2e_stop_pipewire; }
        start_server() { e2e_start_pipewire || exit 1; }
        ;;
esac

case $SERVER in
    jack)
        app_ports() { jack_lsp | grep "^$TITLE:" | sort | paste -sd,; }
        tone_ports() { jack_lsp | grep "^$TITLE:in_" | paste -sd,; }
        heard_ports() { jack_lsp | grep "^$TITLE:out_" | paste -sd,; }
        ;;
    pipewire-jack)
        app_ports() { pw-jack jack_lsp 2>/dev/null | grep "^$TITLE:" | sort | paste -sd,; }
        tone_ports() { echo "tq-tone:input_FL,tq-tone:input_FR"; }
        heard_ports() { echo "tq-null:monitor_FL,tq-null:monitor_FR"; }
        ;;
    pipewire-alsa)
        app_ports() { echo "(ALSA)"; }
        tone_ports() { echo "tq-tone:input_FL,tq-tone:input_FR"; }
        heard_ports() { echo "tq-null:monitor_FL,tq-null:monitor_FR"; }
        ;;
esac

LOG() { echo "$E2E_DIR/app-$RUN.log"; }

# Lines the application writes in test builds: what the window says, and the
# device it runs with.
notices() { grep -a '^tq-test: notice: ' "$(LOG)" | sed 's/^tq-test: notice: //'; }
last_notice() { notices | tail -n1; }
last_device() { grep -a '^tq-test: audio device running: ' "$(LOG)" | tail -n1 | sed 's/^tq-test: audio device running: //'; }

# Waits up to MS milliseconds for a test: prints how long it took.
wait_for() { # MS COMMAND...
    local limit=$1 start
    shift
    start=$(now_ms)
    while true; do
        "$@" && { echo $(($(now_ms) - start)); return 0; }
        (($(now_ms) - start > limit)) && return 1
        sleep 0.05
    done
}

notice_shows() { [[ $(last_notice) == "$NOTICE_PREFIX"* ]]; }
notice_gone() { [[ $(last_notice) == "(none)" ]]; }
ports_back() { [[ $(app_ports) == "$PORTS" ]]; }

# The notice bar's colour in the window, just above the face.
BAR_RGB="250,250,210"
bar_pixel() {
    local w h
    read -r w h < <(xwininfo -id "$WINDOW" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    [[ -n ${h:-} ]] || return 1
    local face=$((w * 560 / 900))
    # (as numbers: ImageMagick's text output names some colours)
    import -window "$WINDOW" -crop "1x1+$((w / 2))+$((h - face - 28))" -depth 8 \
        -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info:- 2>/dev/null
}
bar_shows() { [[ $(bar_pixel) == "$BAR_RGB" ]]; }
bar_hidden() { ! bar_shows; }

# Plays the tone for a while and checks that it comes back through the saturator.
expect_tone() { # WHEN
    local heard
    heard=$("${PROBE_RUN[@]}" 3 1000 -12 "$(tone_ports)" "$(heard_ports)" 2>>"$E2E_DIR/probe.log") \
        || e2e_fail "the probe failed $1"
    node -e '
        const h = JSON.parse(process.argv[1]);
        const fail = (m) => { console.log("FAIL: " + m + " " + process.argv[2]); process.exit(1); };
        if (h.channels.length < 2) fail("fewer than two channels heard");
        for (const c of h.channels) {
            if (!c.finite) fail("non-finite output");
            if (c.fundamental < 0.05) fail("the tone did not come through (" + c.fundamental + ")");
            // A pure tone in, so harmonics out mean the saturator processed it.
            if (c.third / c.fundamental < 1e-3) fail("no saturation harmonics (" + c.third / c.fundamental + ")");
        }
    ' "$heard" "$1" || exit 1
    echo "tone $1: $(node -e 'const h = JSON.parse(process.argv[1]); console.log(h.channels.map(c => c.fundamental.toFixed(3)).join(" "))' "$heard")"
}

# Where the application's threads are, for a failure's log.
dump_threads() {
    echo "e2e: the application's threads:"
    gdb -p "$APP_PID" -batch -ex "thread apply all bt 20" 2>/dev/null | grep -E "^Thread|^#" | head -150
}

# Stops the server and checks the notice: in words within a second, and on screen.
expect_notice_after_stop() { # WHEN
    local took
    stop_server
    if ! took=$(wait_for "$NOTICE_WITHIN_MS" notice_shows); then
        dump_threads
        e2e_fail "no notice within $NOTICE_WITHIN_MS ms of the device stopping $1 (notices: $(notices | paste -sd'|'))"
    fi
    echo "notice $1 after $took ms: $(last_notice)"
    wait_for 1000 bar_shows >/dev/null || e2e_fail "the notice bar is not in the window $1 (pixel $(bar_pixel))"
}

# --- the application runs and plays ---
RUN=1
launch $RUN
PORTS=""
for _ in $(seq 100); do
    PORTS=$(app_ports)
    [[ -n $PORTS && -n $(last_device) ]] && break
    sleep 0.2
done
DEVICE=$(last_device)
[[ -n $DEVICE ]] || e2e_fail "the application did not start its audio device"
echo "device: $DEVICE; ports: $PORTS"
SETUP_BEFORE=$(stored_setup)
expect_tone "at first"

# --- the server stops: the notice; it comes back: the same device plays again ---
expect_notice_after_stop "the first time"
sleep 2 # away for a while: the application keeps trying
notice_shows || e2e_fail "the notice went away while the device was still gone"
start_server
if ! took=$(wait_for "$BACK_WITHIN_MS" notice_gone); then
    dump_threads
    e2e_fail "the device did not come back within $BACK_WITHIN_MS ms of the server (notices: $(notices | paste -sd'|'))"
fi
echo "back after $took ms: $(last_device)"
wait_for 2000 ports_back >/dev/null || e2e_fail "other ports after the return: $(app_ports) (before: $PORTS)"
[[ $(last_device) == "$DEVICE" ]] || e2e_fail "another set-up after the return: $(last_device) (before: $DEVICE)"
wait_for 1000 bar_hidden >/dev/null || e2e_fail "the notice bar stayed after the device came back"
expect_tone "after the return"

# --- gone again, and quit: the user's set-up and muting are kept ---
expect_notice_after_stop "the second time"
kill -TERM "$APP_PID"
e2e_wait_exit || e2e_fail "the application did not quit while its device was gone"
[[ $APP_STATUS -eq 0 ]] || e2e_fail "the quit while the device was gone ended with status $APP_STATUS"
SETUP_AFTER=$(stored_setup)
echo "stored set-up: $SETUP_AFTER"
[[ $SETUP_AFTER == "$SETUP_BEFORE" ]] || e2e_fail "the stored device set-up changed: '$SETUP_AFTER' (was '$SETUP_BEFORE')"
grep -q 'name="shouldMuteInput" val="0"' "$SETTINGS" || e2e_fail "the input muting was not kept"
[[ -n "$(e2e_param_value drive)" ]] || e2e_fail "the processor's state was not stored"

echo "PASS"
