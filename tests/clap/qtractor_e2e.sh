#!/usr/bin/env bash
# The CLAP plugin in Debian's Qtractor on a JACK dummy server under Xvfb.
# Qtractor opens a session written here (an audio track monitoring the
# Master bus, the plugin on it at its defaults) and loads the .clap; a tone
# played into the bus comes back saturated. The plugin's editor, opened from
# the track as a user does (a double click), starts a helper of its own
# beside the .clap and paints the face (a screenshot is kept in ARTIFACTS);
# Drive turned to 30 dB on the face reaches the audio and Qtractor's saved
# session, in the plugin's state and in Qtractor's own parameter values.
# Quitting leaves no helper. Reopened, the saved session plays at 30 dB
# again and saves it again.
#
#   qtractor_e2e.sh CLAP_MODULE JACK_PROBE NO_ALSA_SEQ ARTIFACTS
#
# NO_ALSA_SEQ (no_alsa_seq.c) stands in for the ALSA sequencer, which
# Qtractor cannot start without and which a machine without sound hardware
# lacks.
set -uo pipefail
CLAP=$(realpath "$1")
PROBE=$(realpath "$2")
NO_ALSA_SEQ=$(realpath "$3")
ARTIFACTS=$4
EDITOR_TITLE="Tarquel Vuvorodiv Dozi - Track 1"

source "$(dirname "$0")/../e2e/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool xwininfo qtractor import node
[[ -f $CLAP && -f $NO_ALSA_SEQ ]] || e2e_fail "missing $CLAP or $NO_ALSA_SEQ"
e2e_setup
mkdir -p "$ARTIFACTS"

# The face's test hooks (a build's helper has them): its page turns Drive
# as a knob drag does, once loaded.
export TQ_TEST_ONLY_WEBVIEW_SCRIPT="$(cd "$(dirname "$0")/../common" && pwd)/drive-knob-gesture.js" TQ_TEST_ONLY_WEBVIEW_LOG="$E2E_DIR/page.log"

SESSION_DIR="$E2E_DIR/session"
SESSION="$SESSION_DIR/tq.qtr"
mkdir -p "$SESSION_DIR"
# Qtractor's own format (what it saves), cut to what this needs: no
# connections of the Master bus but the probe's, a track that monitors its
# input (so audio passes with the transport stopped), the plugin at its defaults.
# (Qtractor 0.9.31 restores a CLAP plugin from its state; the values under
# <params> it saves beside it, but does not apply them on loading.)
cat >"$SESSION" <<XML
<!DOCTYPE qtractorSession>
<session name="tq" version="Qtractor 0.9.31">
 <properties>
  <directory>$SESSION_DIR</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <channels>2</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks>
  <track name="Track 1" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <monitor>1</monitor>
   </state>
   <plugins>
    <plugin type="CLAP">
     <filename>$CLAP</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
XML

# Starts Qtractor on the session and waits for its bus ports and the .clap
# in its memory; sets QT_PID. NAME names its log.
start_qtractor() {
    (cd "$SESSION_DIR" && exec env LD_PRELOAD="$NO_ALSA_SEQ" qtractor "$SESSION") >"$E2E_DIR/qtractor-$1.log" 2>&1 &
    QT_PID=$!
    E2E_PIDS+=($QT_PID)
    local deadline=$((SECONDS + 40))
    while ((SECONDS < deadline)); do
        kill -0 $QT_PID 2>/dev/null || { cat "$E2E_DIR/qtractor-$1.log"; e2e_fail "Qtractor ended ($1)"; }
        # What went wrong in loading, Qtractor says in a dialog ("CLAP plugin not found").
        xdotool search --onlyvisible --name '^(Warning|Error)$' >/dev/null 2>&1 && break
        if [[ $(jack_lsp | grep -c '^Qtractor:Master/') == 4 ]] && grep -qF "$CLAP" /proc/$QT_PID/maps; then
            echo "Qtractor ($1): pid $QT_PID, its bus ports up, $(grep -cF "$CLAP" /proc/$QT_PID/maps) mappings of the .clap"
            return 0
        fi
        sleep 0.2
    done
    cat "$E2E_DIR/qtractor-$1.log"
    import -window root "$ARTIFACTS/qtractor-$1-screen.png" 2>/dev/null
    e2e_fail "Qtractor did not load the plugin ($1): $(jack_lsp | grep -c '^Qtractor:') ports, $(grep -cF "$CLAP" /proc/$QT_PID/maps) mappings (its screen: $ARTIFACTS/qtractor-$1-screen.png)"
}

# The third harmonic against the fundamental of a tone through the Master
# bus, into $E2E_DIR/third-NAME.
measure() {
    local heard
    heard=$("$PROBE" 2 1000 -12 "Qtractor:Master/in_1,Qtractor:Master/in_2" "Qtractor:Master/out_1,Qtractor:Master/out_2") \
        || e2e_fail "jack_probe failed ($1)"
    node -e '
        const h = JSON.parse(process.argv[1]);
        const fail = (m) => { console.log("FAIL: " + m + " (" + process.argv[2] + ")"); process.exit(1); };
        if (h.frames < 0.95 * 2 * h.rate) fail("the graph did not run in real time: " + h.frames + " frames in 2 s");
        for (const c of h.channels) {
            if (!c.finite) fail("non-finite output");
            if (c.fundamental < 0.05) fail("the tone did not come through: " + c.fundamental);
        }
        console.log(h.channels[0].third / h.channels[0].fundamental);
    ' "$heard" "$1" >"$E2E_DIR/third-$1" || { cat "$E2E_DIR/third-$1"; exit 1; }
    echo "$1: third harmonic / fundamental $(cat "$E2E_DIR/third-$1")"
}

# Has Qtractor save the session (SIGUSR1, its LADISH save) and waits for the
# file to change; prints Drive as the session holds it: "PARAM STATE", its
# parameter value and the value in the plugin's state.
save_and_read_drive() {
    touch -d '1 hour ago' "$SESSION"
    kill -USR1 $QT_PID
    local saved=0
    for _ in $(seq 100); do
        (($(stat -c %Y "$SESSION") > $(date +%s) - 600)) && grep -q '</session>' "$SESSION" && { saved=1; break; }
        sleep 0.1
    done
    ((saved)) || e2e_fail "Qtractor did not save the session on SIGUSR1"
    node -e '
        const xml = require("fs").readFileSync(process.argv[1], "utf8");
        const param = (xml.match(/<param[^>]*name="Drive"[^>]*>([^<]*)</) || [])[1];
        const b64 = (xml.match(/<config key="state">([^<]*)</) || [])[1];
        let state;
        if (b64) {
            // qCompress: a 4-byte length, then zlib; inside, the processor blob (8 bytes, then XML).
            const blob = require("zlib").inflateSync(Buffer.from(b64.replace(/\s+/g, ""), "base64").subarray(4));
            state = (blob.subarray(8).toString("utf8").match(/<PARAM id="drive" value="([^"]*)"/) || [])[1];
        }
        console.log((param ? Number(param) : "none") + " " + (state ? Number(state) : "none"));
    ' "$SESSION"
}

stop_qtractor() {
    kill -TERM $QT_PID
    for _ in $(seq 100); do kill -0 $QT_PID 2>/dev/null || break; sleep 0.1; done
    kill -0 $QT_PID 2>/dev/null && { import -window root "$ARTIFACTS/qtractor-quit-screen.png"; e2e_fail "Qtractor did not quit"; }
    wait $QT_PID 2>/dev/null
    e2e_forget_pid $QT_PID
}

helper_of_qtractor() {
    for pid in $(pgrep -x tq-webview); do
        [[ $(ps -o ppid= -p "$pid" | tr -d ' ') == "$QT_PID" ]] && echo "$pid"
    done
}

# --- the session opens with the plugin, and a tone comes back saturated ---
start_qtractor first
measure defaults
node -e 'process.exit(+process.argv[1] > 1e-3 ? 0 : 1)' "$(cat "$E2E_DIR/third-defaults")" \
    || e2e_fail "no saturation harmonics through Qtractor's track"

# --- the editor, opened from the track's plugin list ---
# Qtractor's main window is titled after the session file.
MAIN=$(xdotool search --onlyvisible --name '/tq\.qtr' | head -n1)
[[ -n $MAIN ]] || e2e_fail "no Qtractor window for the session"
read -r MX MY _ _ <<<"$(e2e_geometry "$MAIN")"
# The plugin's row in the track's header, under the bus name.
xdotool mousemove $((MX + 184)) $((MY + 179)) click --repeat 2 --delay 80 1
EDITOR=""
for _ in $(seq 100); do
    EDITOR=$(xdotool search --onlyvisible --name "^$EDITOR_TITLE" 2>/dev/null | head -n1)
    [[ -n $EDITOR ]] && break
    sleep 0.2
done
[[ -n $EDITOR ]] || { import -window root "$ARTIFACTS/qtractor-screen.png"; e2e_fail "no editor window from the double click"; }
HELPER=""
for _ in $(seq 100); do HELPER=$(helper_of_qtractor); [[ -n $HELPER ]] && break; sleep 0.2; done
[[ -n $HELPER ]] || e2e_fail "the editor started no web view helper under Qtractor"
[[ $(readlink "/proc/$HELPER/exe") == "$(dirname "$CLAP")/tq-webview" ]] \
    || e2e_fail "the helper is $(readlink "/proc/$HELPER/exe"), not the one beside the .clap"
e2e_wait_painted "$EDITOR" 1 40 || { import -window "$EDITOR" "$ARTIFACTS/qtractor-editor.png"; e2e_fail "the editor does not show the face"; }
[[ -s $TQ_TEST_ONLY_WEBVIEW_LOG ]] || e2e_fail "the face has no test hooks to turn Drive with (a build with TQ_TEST_HOOKS=ON has them, as scripts/build.sh makes)"
import -window "$EDITOR" "$ARTIFACTS/qtractor-editor.png"
echo "editor $EDITOR ($(xwininfo -id "$EDITOR" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')), helper $HELPER, face painted: $ARTIFACTS/qtractor-editor.png"

# --- Drive turned on the face: the audio, and Qtractor's saved session ---
DRIVE=""
for _ in $(seq 20); do
    DRIVE=$(save_and_read_drive)
    [[ $DRIVE == "30 30" ]] && break
    sleep 0.5
done
echo "saved session: Drive $DRIVE (parameter, state)"
[[ $DRIVE == "30 30" ]] || e2e_fail "Drive turned to 30 on the face is saved as \"$DRIVE\" (parameter, state)"
measure drive30
node -e 'process.exit(+process.argv[2] > 3 * +process.argv[1] ? 0 : 1)' \
    "$(cat "$E2E_DIR/third-defaults")" "$(cat "$E2E_DIR/third-drive30")" \
    || e2e_fail "the harmonics do not follow Drive turned on the face"
cp "$SESSION" "$ARTIFACTS/qtractor-saved.qtr"

# --- quitting Qtractor leaves no helper ---
stop_qtractor
for _ in $(seq 50); do kill -0 "$HELPER" 2>/dev/null || break; sleep 0.1; done
kill -0 "$HELPER" 2>/dev/null && e2e_fail "the web view helper outlived Qtractor"

# --- the saved session, reopened: 30 dB again, and saved again ---
unset TQ_TEST_ONLY_WEBVIEW_SCRIPT TQ_TEST_ONLY_WEBVIEW_LOG
start_qtractor reopened
measure reopened
node -e 'const [a, b] = process.argv.slice(1).map(Number); process.exit(Math.abs(b - a) < 0.1 * a ? 0 : 1)' \
    "$(cat "$E2E_DIR/third-drive30")" "$(cat "$E2E_DIR/third-reopened")" \
    || e2e_fail "the reopened session does not play at the Drive it was saved with"
DRIVE=$(save_and_read_drive)
echo "saved again: Drive $DRIVE (parameter, state)"
[[ $DRIVE == "30 30" ]] || e2e_fail "the reopened session saves Drive as \"$DRIVE\""
stop_qtractor

echo "PASS"
