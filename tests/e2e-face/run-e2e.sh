#!/usr/bin/env bash
# End-to-end test of the face in the real application under Xvfb with a dummy
# JACK server: the face is served and painted, "ready" and the state stream
# reach the page, a knob move reaches the processor, the size menu resizes the
# window, and a killed web view helper comes back while audio keeps running.
# Usage: run-e2e.sh <application> [artefact dir]. A missing tool fails the test.
set -uo pipefail

APP="$1"
ART="${2:-$(mktemp -d)}"
HERE="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$ART"

for tool in Xvfb jackd jack_lsp import convert display node xdpyinfo xwininfo xdotool pgrep; do
    command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

WORK="$(mktemp -d /tmp/tq-e2e.XXXXXX)"
export HOME="$WORK/home"
mkdir -p "$HOME/.config"
LOG="$WORK/page.log"
: > "$LOG"
PIDS=()

cleanup() {
    for ((i=${#PIDS[@]}-1; i>=0; i--)); do
        kill "${PIDS[$i]}" 2>/dev/null
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- page log"; cat "$LOG"; exit 1; }
filter_times() { grep -o "\"ev\":\"filter\".*" "$LOG" | tr "\n" " "; }
now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.2f", a - b }'; }

source "$HERE/../e2e/lib.sh"

# A display of our own.
e2e_start_xvfb "$WORK" 1600x1200x24
xvfb_status=$?
PIDS+=("$E2E_XVFB_PID")
((xvfb_status == 0)) || fail "Xvfb did not start"

# A JACK server of our own, so that audio runs without a sound card.
e2e_start_jack "tqe2e$$" "$WORK/jackd.log"
jack_status=$?
PIDS+=("$E2E_JACK_PID")
((jack_status == 0)) || fail "jackd did not start"

cat > "$HOME/.config/Tarquel Vuvorodiv Dozi.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="zararOetup" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot; audioOutputDeviceName=&quot;system&quot; audioInputDeviceName=&quot;system&quot;/&gt;"/>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
XML

wait_for() { # wait_for <pattern> <seconds> [minimum count]
    local pattern="$1" limit="$2" count="${3:-1}" t0
    t0=$(now)
    while awk -v a="$(now)" -v b="$t0" -v l="$limit" 'BEGIN { exit !(a - b < l) }'; do
        (( $(grep -c -- "$pattern" "$LOG") >= count )) && return 0
        sleep 0.05
    done
    return 1
}
field() { # field <event> <key>  (from the last line of that event)
    grep -- "\"ev\":\"$1\"" "$LOG" | tail -1 | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const o=JSON.parse(s);const v=o[process.argv[1]];console.log(v===undefined?"":v)})' "$2"
}
cpu_ticks() { # utime+stime of a process and all its descendants
    local total=0 p
    for p in $1 $(pgrep -P "$1"); do
        [[ -r /proc/$p/stat ]] || continue
        total=$(( total + $(awk '{print $14 + $15}' "/proc/$p/stat") ))
        if [[ $p != "$1" ]]; then
            for c in $(pgrep -P "$p"); do
                [[ -r /proc/$c/stat ]] && total=$(( total + $(awk '{print $14 + $15}' "/proc/$c/stat") ))
            done
        fi
    done
    echo "$total"
}

# A local server that records any request the page manages to make.
HITS="$WORK/hits.log"
: > "$HITS"
node -e '
  const http = require("http"), fs = require("fs");
  const s = http.createServer((q, r) => { fs.appendFileSync(process.argv[1], q.url + "\n"); r.end("x"); });
  s.listen(0, "127.0.0.1", () => fs.writeFileSync(process.argv[2], String(s.address().port)));
' "$HITS" "$WORK/port" &
PIDS+=($!)
for _ in $(seq 100); do [[ -s "$WORK/port" ]] && break; sleep 0.05; done
{ cat "$HERE/frame-counter.js"; echo "window.__tqProbePort = $(cat "$WORK/port");"; cat "$HERE/page-probe.js"; } > "$WORK/probe.js"

# Launch.
START=$(now)
TQ_TEST_ONLY_WEBVIEW_LOG="$LOG" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$WORK/probe.js" "$APP" >"$WORK/app.out" 2>&1 &
APP_PID=$!
PIDS+=($APP_PID)

for _ in $(seq 400); do pgrep -P "$APP_PID" -x tq-webview >/dev/null && break; sleep 0.025; done
echo "launch to the web view helper running: $(since "$START") s"
wait_for '"ev":"start"' 40 || fail "the page never started"
echo "launch to the page's first script: $(since "$START") s"
wait_for '"ev":"painted"' 40 || fail "the face was never painted"
echo "launch to painted face: $(since "$START") s"
[[ "$(field painted knobs)" -ge 4 ]] || fail "the painted page shows no knobs"

wait_for '"ev":"access"' 10 || fail "the access probe did not run"
echo "page access: file $(field access file), network $(field access net)"
[[ "$(field access file)" == blocked && "$(field access net)" == blocked ]] || fail "the page reached outside its root"

sleep 1
import -window root "$ART/face.png" || fail "no screenshot"
COLOURS=$(convert "$ART/face.png" -crop 900x560+350+320 +repage -unique-colors -format '%w' info:)
echo "screenshot: $ART/face.png ($COLOURS colours in the window area)"
(( COLOURS > 50 )) || fail "the screenshot shows no face ($COLOURS colours)"

wait_for '"ev":"rate"' 20 || fail "no state stream reached the page"
STATES=$(field rate states)
LIVE=$(field rate live)
FULL=$(field rate full)
echo "tqState events in 3 s: $STATES (about $((STATES / 3))/s), with live audio: $LIVE, full: $FULL; helper delivered $(field helper delivered), dropped $(field helper dropped) so far"
# 33 ms ticks give 30 a second; a loaded machine delays the message thread's timer somewhat.
(( STATES >= 45 && STATES <= 105 )) || fail "the stream runs at $STATES per 3 s, not about 30 per second"
(( LIVE > 0 )) || fail "the engine reports no audio"
(( FULL == 1 )) || fail "expected exactly one full state after ready, saw $FULL"
# The states go through the page's stream (the module beside the helper), not
# as evaluated calls: all but those sent before the page took its pipe.
STREAMED=$(field helper streamed)
DELIVERED=$(field helper delivered)
echo "helper streamed $STREAMED of $DELIVERED events"
(( STREAMED > 0 && DELIVERED - STREAMED <= 5 )) \
    || fail "the events did not go through the page's stream ($STREAMED of $DELIVERED streamed)"

HELPER=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
[[ -n "$HELPER" ]] || fail "no web view helper process"
HZ=$(getconf CLK_TCK)
own_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
KIDS=$(pgrep -P "$HELPER" | tr '\n' ' ')
declare -A K0
for k in $HELPER $KIDS; do K0[$k]=$(own_ticks "$k"); done
T0=$(cpu_ticks "$HELPER"); sleep 5; T1=$(cpu_ticks "$HELPER")
for k in $HELPER $KIDS; do
    echo "  $(tr -d '\0' < /proc/$k/comm 2>/dev/null): $(awk -v d=$(( $(own_ticks "$k") - K0[$k] )) -v hz="$HZ" 'BEGIN { printf "%.1f", d * 100 / hz / 5 }') % of a core"
done
echo "web view helper and its WebKit processes: $(awk -v d=$((T1 - T0)) -v hz="$HZ" 'BEGIN { printf "%.1f", d * 100 / hz / 5 }') % of a core while streaming"

wait_for '"ev":"echo"' 10 || fail "no echo after the knob move"
DRIVE=$(field echo drive)
echo "drive after the page set 12.5: $DRIVE"
awk -v d="$DRIVE" 'BEGIN { exit !(d > 12.49 && d < 12.51) }' || fail "the processor's drive is $DRIVE"

wait_for '"ev":"power"' 10 || fail "no power button position"
[[ "$(field power bypass)" == "false" ]] || fail "bypass is on before the click"
PLUG=$(xwininfo -root -tree | awk '/ 900x560\+0\+0 / { print $NF; exit }')
[[ "$PLUG" =~ ^\+([0-9]+)\+([0-9]+)$ ]] || fail "no embedded web view window found"
PX=$(( BASH_REMATCH[1] + $(field power x) )); PY=$(( BASH_REMATCH[2] + $(field power y) ))
xdotool mousemove "$PX" "$PY"; sleep 0.3; xdotool click 1
wait_for '"ev":"clicked"' 40 || fail "no report after the click"
echo "bypass after clicking the On button at $PX,$PY: $(field clicked bypass)"
[[ "$(field clicked bypass)" == "true" ]] || fail "a click on the embedded page did not reach it"

wait_for '"ev":"zoom"' 10 || fail "no zoom step"
[[ "$(field zoom menu)" == "true" ]] || fail "the page has no window-size menu"
sleep 1.5
wait_for '"ev":"tick"' 10 || fail "no tick after zoom"
W=$(field tick width); H=$(field tick height)
echo "web view after choosing 125 %: ${W} x ${H}"
(( W == 1125 && H == 700 )) || fail "the window did not take the 125 % size"
import -window root "$ART/face-125.png" 2>/dev/null

# Covered by another window the face draws nothing and gets no stream; it is
# back, drawing the present state, as soon as it shows again.
convert -size 1600x1200 xc:'#303030' "$WORK/cover.png"
display -geometry 1600x1200+0+0 "$WORK/cover.png" &
COVER=$!
PIDS+=($COVER)
sleep 2
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 1)) || fail "no probe tick while covered"
F0=$(field tick frames); S0=$(field tick states)
sleep 2
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 1)) || fail "no probe tick while covered"
F1=$(field tick frames); S1=$(field tick states)
echo "covered: $((F1 - F0)) frames drawn and $((S1 - S0)) states in about 2 s, page hidden: $(field tick hidden)"
[[ "$(field tick hidden)" == true ]] || fail "the covered page does not know it is hidden"
(( F1 - F0 <= 1 && S1 - S0 <= 1 )) || fail "the covered face kept drawing or streaming"
UNCOVERED=$(now)
kill "$COVER"; wait "$COVER" 2>/dev/null
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 2)) || fail "no probe tick after uncovering"
F2=$(field tick frames); S2=$(field tick states)
echo "uncovered: drawing again ($((F2 - F1)) frames, $((S2 - S1)) states) within $(since "$UNCOVERED") s"
[[ "$(field tick hidden)" == false ]] || fail "the uncovered page still counts as hidden"
(( F2 - F1 >= 10 && S2 - S1 >= 10 )) || fail "the face did not resume after it was uncovered"

# Iconified the same: the window manager unmaps it.
WIN=$(xdotool search --onlyvisible --name "^Tarquel Vuvorodiv Dozi\$" | head -1)
[[ -n "$WIN" ]] || fail "no application window"
xdotool windowunmap "$WIN"
sleep 2
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 1)) || fail "no probe tick while unmapped"
F3=$(field tick frames)
sleep 2
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 1)) || fail "no probe tick while unmapped"
F4=$(field tick frames)
echo "minimised: $((F4 - F3)) frames drawn in about 2 s"
(( F4 - F3 <= 1 )) || fail "the minimised face kept drawing"
xdotool windowmap "$WIN"
TICKS=$(grep -c '"ev":"tick"' "$LOG")
wait_for '"ev":"tick"' 10 $((TICKS + 2)) || fail "no probe tick after restoring"
(( $(field tick frames) - F4 >= 10 )) || fail "the face did not resume after the window was restored"
sleep 0.5
import -window root "$ART/face-restored.png" 2>/dev/null
COLOURS=$(convert "$ART/face-restored.png" -crop 900x560+350+320 +repage -unique-colors -format '%w' info:)
(( COLOURS > 50 )) || fail "the restored window shows no face ($COLOURS colours)"

# Kill the helper: audio goes on, a new helper brings the face back.
PAINTED=$(grep -c '"ev":"painted"' "$LOG")
RATES=$(grep -c '"ev":"rate"' "$LOG")
KILLED=$(now)
kill -9 "$HELPER"
wait_for '"ev":"painted"' 30 $((PAINTED + 1)) || fail "the face did not come back after the helper died"
echo "helper killed -> face painted again: $(since "$KILLED") s"
kill -0 "$APP_PID" 2>/dev/null || fail "the application died with its helper"
jack_lsp | grep -qi "tarquel" || fail "the application's JACK ports are gone"
NEW=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
[[ -n "$NEW" && "$NEW" != "$HELPER" ]] || fail "no new helper"
wait_for '"ev":"rate"' 20 $((RATES + 1)) || fail "no stream after the helper came back"
(( $(field rate live) > 0 )) || fail "audio stopped after the helper died"
(( $(field rate full) == 1 )) || fail "the new page got no full state after ready"
import -window root "$ART/face-after-restart.png" 2>/dev/null

[[ ! -s "$HITS" ]] || fail "the page reached the network: $(tr '\n' ' ' < "$HITS")"

# The helper and its WebKit processes leave with the application, even when it is killed.
FAMILY="$NEW $(pgrep -P "$NEW" | tr '\n' ' ')"
kill -9 "$APP_PID"
wait "$APP_PID" 2>/dev/null
GONE=0
for _ in $(seq 100); do
    ALIVE=0
    for p in $FAMILY; do
        [[ -d /proc/$p && "$(awk '{print $3}' /proc/$p/stat 2>/dev/null)" != Z ]] && ALIVE=1
    done
    (( ALIVE == 0 )) && { GONE=1; break; }
    sleep 0.05
done
(( GONE == 1 )) || fail "web view processes outlived the application: $FAMILY"
echo "helper and WebKit processes ($FAMILY) left with the killed application"
echo "content filter ready after helper start: $(filter_times)"
echo "PASS"
