#!/usr/bin/env bash
# The LV2 plugin in jalv (its GTK 3 host) on a JACK dummy server under Xvfb:
# it runs in real time with its latency reported, a tone through it comes
# back saturated, its UI opens and shows the face (a screenshot is kept in
# ARTIFACTS), and no web view helper is left once jalv has quit. Then jalv's
# console host, with Drive set on its command line (-c drive=...): the tone
# comes back with its harmonics in the order of the drives (0, the default
# 10, 36 dB), each far from the next, so the plugin runs at the value given.
#
#   jalv_e2e.sh LV2_FOLDER JACK_PROBE ARTIFACTS
set -uo pipefail
LV2_FOLDER=$(realpath "$1")
PROBE=$(realpath "$2")
ARTIFACTS=$3
URI=https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi
CLIENT=tqdozi

source "$(dirname "$0")/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool jalv.gtk3 import convert node
e2e_setup
mkdir -p "$ARTIFACTS"
export LV2_PATH="$LV2_FOLDER"

# Waits for a jalv's four audio ports: CLIENT PID LOG WHAT
wait_for_jalv_ports() {
    for _ in $(seq 150); do
        [[ $(jack_lsp | grep -c "^$1:audio_") -ge 4 ]] && return 0
        kill -0 "$2" 2>/dev/null || { cat "$3"; e2e_fail "$4 ended"; }
        sleep 0.2
    done
    cat "$3"
    e2e_fail "no JACK ports from $4"
}

jalv.gtk3 -x --jack-name "$CLIENT" "$URI" >"$E2E_DIR/jalv.log" 2>&1 &
JALV_PID=$!
E2E_PIDS+=($JALV_PID)
wait_for_jalv_ports "$CLIENT" $JALV_PID "$E2E_DIR/jalv.log" jalv
jack_lsp | grep "^$CLIENT:"

# --- real time: a tone in, saturation out ---
HEARD=$("$PROBE" 3 1000 -12 "$CLIENT:audio_in_1,$CLIENT:audio_in_2" "$CLIENT:audio_out_1,$CLIENT:audio_out_2") \
    || e2e_fail "jack_probe failed"
echo "heard: $HEARD"
node -e '
    const h = JSON.parse(process.argv[1]);
    const fail = (m) => { console.log("FAIL: " + m); process.exit(1); };
    if (h.frames < 0.95 * 3 * h.rate) fail("the graph did not run in real time: " + h.frames + " frames in 3 s");
    for (const c of h.channels) {
        if (!c.finite) fail("non-finite output");
        if (c.fundamental < 0.05) fail("the tone did not come through: " + c.fundamental);
        if (c.third / c.fundamental < 1e-3) fail("no saturation harmonics: " + c.third / c.fundamental);
    }
' "$HEARD" || exit 1

# jalv hands the plugin's latency port to JACK as its ports' latency.
LATENCY=$(jack_lsp -l "$CLIENT:audio_out_1")
echo "$LATENCY"
grep -q "latency = \[ 85 85 \]" <<<"$LATENCY" || e2e_fail "JACK was not told of 85 samples of latency"

# --- the UI: its window, a helper of its own, the face painted ---
WINDOW=$(e2e_wait_window "Tarquel Vuvorodiv Dozi" 40) || { cat "$E2E_DIR/jalv.log"; e2e_fail "no jalv window"; }
helper_of_jalv() {
    for pid in $(pgrep -x tq-webview); do
        [[ $(ps -o ppid= -p "$pid" | tr -d ' ') == "$JALV_PID" ]] && echo "$pid"
    done
}
HELPER=""
for _ in $(seq 100); do HELPER=$(helper_of_jalv); [[ -n $HELPER ]] && break; sleep 0.2; done
[[ -n $HELPER ]] || e2e_fail "the plugin's UI started no web view helper"
echo "helper: $HELPER ($(readlink /proc/$HELPER/exe))"
[[ $(readlink "/proc/$HELPER/exe") == "$LV2_FOLDER/Tarquel Vuvorodiv Dozi.lv2/tq-webview" ]] \
    || e2e_fail "the helper did not come from the plugin's bundle"

# Its page keeps its profile under the host's name.
PROFILE="$HOME/.config/Application Support/TQ Zararo/WebView/jalv-a"
[[ -d $PROFILE ]] || e2e_fail "no web view profile named after the host: $(ls "$HOME/.config/Application Support/TQ Zararo/WebView/" 2>&1)"

SHOT="$ARTIFACTS/jalv-face.png"
PAINTED=0
for _ in $(seq 30); do
    sleep 1
    import -window "$WINDOW" "$SHOT" 2>/dev/null || continue
    # The face: many colours and light as well as dark, not one flat colour.
    read -r COLOURS SPREAD MEAN <<<"$(convert "$SHOT" -format '%k %[fx:standard_deviation] %[fx:mean]' info:)"
    if [[ $COLOURS -gt 500 ]] && node -e 'process.exit(+process.argv[1] > 0.05 && +process.argv[2] > 0.02 ? 0 : 1)' "$SPREAD" "$MEAN"; then
        PAINTED=1
        break
    fi
done
echo "screenshot: $SHOT ($COLOURS colours, spread $SPREAD, mean $MEAN)"
[[ $PAINTED -eq 1 ]] || e2e_fail "the UI window does not show the face"

# --- quitting jalv leaves no helper behind ---
kill -TERM $JALV_PID
for _ in $(seq 100); do kill -0 $JALV_PID 2>/dev/null || break; sleep 0.1; done
kill -0 $JALV_PID 2>/dev/null && e2e_fail "jalv did not quit"
for _ in $(seq 50); do kill -0 "$HELPER" 2>/dev/null || break; sleep 0.1; done
kill -0 "$HELPER" 2>/dev/null && e2e_fail "the web view helper outlived jalv"

# --- Drive from jalv's command line ---
# The third harmonic against the fundamental, with Drive set to $1 dB, into
# $E2E_DIR/third-$1.
third_at_drive() {
    local name="tqdrive$1" pid heard
    # jalv's console reads commands from its input: a pipe it holds open itself.
    mkfifo "$E2E_DIR/stdin-$1"
    jalv -x -n "$name" -c "drive=$1" "$URI" <>"$E2E_DIR/stdin-$1" >"$E2E_DIR/jalv-drive-$1.log" 2>&1 &
    pid=$!
    E2E_PIDS+=($pid)
    wait_for_jalv_ports "$name" $pid "$E2E_DIR/jalv-drive-$1.log" "jalv (drive $1)"
    heard=$("$PROBE" 2 1000 -12 "$name:audio_in_1,$name:audio_in_2" "$name:audio_out_1,$name:audio_out_2") \
        || e2e_fail "jack_probe failed (drive $1)"
    kill -TERM $pid
    wait $pid 2>/dev/null
    node -e '
        const h = JSON.parse(process.argv[1]), c = h.channels[0];
        if (!c.finite || c.fundamental < 0.05) { console.log("FAIL: no tone at drive " + process.argv[2]); process.exit(1); }
        console.log(c.third / c.fundamental);
    ' "$heard" "$1" >"$E2E_DIR/third-$1" || { cat "$E2E_DIR/third-$1"; e2e_fail "no measure at drive $1"; }
    echo "drive $1 dB: third harmonic / fundamental $(cat "$E2E_DIR/third-$1")"
}
for drive in 0 10 36; do third_at_drive $drive; done
node -e '
    const [at0, at10, at36] = process.argv.slice(1).map(Number);
    // Each step of drive raises the harmonics well beyond what the rounding
    // of a measure could: a drive the plugin did not take would not.
    if (!(at10 > 3 * at0 && at36 > 3 * at10)) {
        console.log("FAIL: the harmonics do not follow the drive set on jalv'"'"'s command line: " + [at0, at10, at36]);
        process.exit(1);
    }
' "$(cat "$E2E_DIR/third-0")" "$(cat "$E2E_DIR/third-10")" "$(cat "$E2E_DIR/third-36")" || exit 1

echo "PASS"
