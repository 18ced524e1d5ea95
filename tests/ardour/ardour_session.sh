#!/usr/bin/env bash
# The plugins in a real DAW: Debian's Ardour 7 without its GUI (ardour7-lua,
# Dummy backend, no X display). A session with one stereo track per format
# (LV2 and VST3) processes the backend's sine through the plugin (its Output
# control lowers the track's level), each plugin reports 85 samples of
# latency at 48 kHz, and a saved session reopened keeps Drive as changed: on
# Ardour's own control (for the LV2, its control port) and in the plugin's
# state. Drive automation on the LV2 plugin, played, reaches the plugin: its
# state saved while the transport rolls holds the automation's value of the
# moment. A session saved by an older build (tests/ardour/legacy-0.2.0, its
# values in the plugin's state only) loads with every value.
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
# Whether a number read back is the one wanted (a float's rounding aside).
near() { node -e 'process.exit(Math.abs(Number(process.argv[1]) - Number(process.argv[2])) <= 1e-3 ? 0 : 1)' -- "$1" "$2"; }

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
# Ardour reads a VST3's parameters back from the plugin (normalised: 30 of 36
# dB), and keeps an LV2 control port's value itself.
[[ $(value reopen VST3 drive) == 0.8333 ]] || fail "VST3: Drive after reopening is $(value reopen VST3 drive), not 30 dB"
[[ $(value reopen LV2 drive) == 30.0000 ]] || fail "LV2: Drive after reopening is $(value reopen LV2 drive), not 30 dB"

# A parameter in the LV2 plugin's state as saved with a snapshot:
#   state_value SESSION_DIR SNAPSHOT PARAMETER_ID
state_value() {
    local state_dir state blob
    state_dir=$(sed -n 's/.*<lv2 .*state-dir="\([^"]*\)".*/\1/p' "$1/$2.ardour")
    state=$(find "$1/plugins" -path "*/$state_dir/state.ttl" | head -n1)
    [[ -n $state_dir && -f $state ]] || { echo "no-state"; return; }
    blob=$(grep -o ':StateString> "[^"]*"' "$state" | sed 's/.*"\(.*\)"/\1/')
    node -e '
        const b = require(process.argv[2]).decode(process.argv[1]);
        const xml = b.subarray(8, 8 + b.readInt32LE(4)).toString("utf8");
        const m = new RegExp("<PARAM id=\"" + process.argv[3] + "\" value=\"([^\"]*)\"").exec(xml);
        console.log(m ? Number(m[1]) : "none");
    ' "$blob" "$HERE/../e2e/juce-base64.js" "$3"
}

# Saved again after reopening, the state must still hold Drive at 30 dB (a
# state that came back wrong would be saved as it is).
DRIVE=$(state_value "$TQ_SESSION_DIR" reopened drive)
echo "LV2: Drive in the state saved after reopening: $DRIVE"
near "$DRIVE" 30 || fail "LV2: Drive in the state after reopening is $DRIVE, not 30 dB"

# Automation played: the plugin's Drive follows it.
for snapshot in early late; do
    want=$([[ $snapshot == early ]] && echo 6 || echo 33)
    got=$(state_value "$TQ_SESSION_DIR" $snapshot drive)
    at=$(value reopen LV2 $snapshot-position)
    echo "LV2: Drive in the state saved while rolling ($snapshot, at $at s): $got"
    # The flat parts of the automation: before 2 s and after 3 s.
    node -e 'const [s, at] = [process.argv[1], Number(process.argv[2])]; process.exit((s === "early" ? at < 2 : at > 3) ? 0 : 1)' \
        $snapshot "$at" || fail "the $snapshot snapshot was saved at $at s, outside the automation's flat part (a machine far too busy)"
    near "$got" "$want" || fail "LV2: Drive under automation ($snapshot) is $got in the plugin, not $want dB"
done

# --- a session saved by an older build ---
LEGACY="$WORK/legacy"
cp -r "$HERE/legacy-0.2.0" "$LEGACY"
TQ_SESSION_DIR="$LEGACY" run_step legacy
declare -A LEGACY_VALUES=([drive]=30 [tone]=-40 [mix]=70 [out]=-6 [bypass]=0)
for id in drive tone mix out bypass; do
    got=$(state_value "$LEGACY" resaved $id)
    echo "LV2, older session: $id $got"
    near "$got" "${LEGACY_VALUES[$id]}" || fail "LV2: the older session's $id came back as $got, not ${LEGACY_VALUES[$id]}"
done

echo "PASS"
