#!/usr/bin/env bash
# The plugins in a real DAW: Debian's Ardour 7 without its GUI (ardour7-lua,
# Dummy backend, no X display). A session with one stereo track per format
# (LV2 and VST3) processes the backend's sine through the plugin (its Output
# control lowers the track's level), each plugin reports 85 samples of
# latency at 48 kHz, and a saved session reopened keeps Drive as changed.
#
#   ardour_session.sh LV2_FOLDER VST3_BUNDLE
set -uo pipefail
LV2_FOLDER=$(realpath "$1")
VST3_BUNDLE=$(realpath "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
for tool in ardour7-lua node; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup.sh installs it)"
done
SCANNER=/usr/lib/ardour7/ardour-vst3-scanner
[[ -x $SCANNER ]] || fail "Ardour's VST3 scanner is not installed (ardour)"

WORK=$(mktemp -d /tmp/tq-ardour.XXXXXX)
trap 'status=$?; [[ $status -eq 0 ]] && rm -rf "$WORK" || echo "logs kept in $WORK"' EXIT
export HOME="$WORK/home"
mkdir -p "$HOME/.vst3"
# No X server at all: a display that does not exist. (With DISPLAY unset JUCE
# falls back to ":0.0", which on a shared machine may be anyone's server.)
export DISPLAY=:4079
export LV2_PATH="$LV2_FOLDER:/usr/lib/lv2"
export TQ_SESSION_DIR="$WORK/session"

# Ardour finds VST3 plugins through the cache its own scanner writes (the GUI
# runs it at start-up; the Lua session only reads the cache).
ln -s "$VST3_BUNDLE" "$HOME/.vst3/"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$SCANNER" -f "$HOME/.vst3/$(basename "$VST3_BUNDLE")" > "$WORK/scan.log" 2>&1 \
    || { cat "$WORK/scan.log"; fail "Ardour's VST3 scanner failed"; }
grep -q "Found Plugin: Tarquel Vuvorodiv Dozi" "$WORK/scan.log" || { cat "$WORK/scan.log"; fail "Ardour's scanner did not find the VST3"; }

run_step() {
    TQ_STEP=$1 timeout 300 ardour7-lua "$HERE/session.lua" > "$WORK/$1.log" 2>&1
    local status=$?
    grep '^RESULT' "$WORK/$1.log"
    [[ $status -eq 0 ]] && ! grep -q '^Error' "$WORK/$1.log" || { cat "$WORK/$1.log"; fail "ardour7-lua ($1) failed"; }
}
value() { awk -v f="$2" -v k="$3" '$1 == "RESULT" && $2 == f && $3 == k { print $4 }' "$WORK/$1.log"; }

run_step create
for format in LV2 VST3; do
    [[ $(value create $format latency) == 85 ]] || fail "$format: latency $(value create $format latency), not 85"
    node -e '
        const [level, quiet] = process.argv.slice(1).map(Number);
        if (!(level > -30 && level < 6)) { console.log("FAIL: no signal through the plugin: " + level + " dB"); process.exit(1); }
        // The peak meter falls back slowly; -24 dB of output shows as at least 12.
        if (!(level - quiet >= 12)) { console.log("FAIL: its Output control did not lower the track: " + level + " -> " + quiet); process.exit(1); }
    ' -- "$(value create $format level)" "$(value create $format quiet)" || fail "$format does not process the track's audio"
done

run_step reopen
for format in LV2 VST3; do
    [[ $(value reopen $format latency) == 85 ]] || fail "$format: latency after reopening $(value reopen $format latency)"
done
# Ardour reads a VST3's parameters back from the plugin (normalised: 30 of 36 dB).
[[ $(value reopen VST3 drive) == 0.8333 ]] || fail "VST3: Drive after reopening is $(value reopen VST3 drive), not 30 dB"

# Ardour keeps no value for an LV2 patch parameter of its own: the plugin's
# state is what it saves. Saved again after reopening, it must still hold
# Drive at 30 dB (a state that came back wrong would be saved as it is).
STATE_DIR=$(sed -n 's/.*<lv2 .*state-dir="\([^"]*\)".*/\1/p' "$TQ_SESSION_DIR/reopened.ardour")
STATE=$(find "$TQ_SESSION_DIR/plugins" -path "*/$STATE_DIR/state.ttl" | head -n1)
[[ -f $STATE ]] || fail "no LV2 plugin state saved with the reopened session"
BLOB=$(grep -o ':StateString> "[^"]*"' "$STATE" | sed 's/.*"\(.*\)"/\1/')
DRIVE=$(node -e '
    const b = require(process.argv[2]).decode(process.argv[1]);
    const xml = b.subarray(8, 8 + b.readInt32LE(4)).toString("utf8");
    const m = /<PARAM id="drive" value="([^"]*)"/.exec(xml);
    console.log(m ? m[1] : "none");
' "$BLOB" "$HERE/../e2e/juce-base64.js")
echo "LV2: Drive in the state saved after reopening: $DRIVE"
[[ $DRIVE == 30.0 || $DRIVE == 30 ]] || fail "LV2: Drive after reopening is $DRIVE, not 30 dB"

echo "PASS"
