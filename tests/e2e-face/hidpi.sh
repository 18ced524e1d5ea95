#!/usr/bin/env bash
# The application on a high-density display: with GDK_SCALE at 2 its window
# has twice the pixels each way, the web view's device pixel ratio follows
# (the helper is told the editor's scale, and the one started ahead of the
# window is the one the editor takes over), the face keeps its 900 x 560
# layout unzoomed, the scene is drawn at the display's pixels, and it paints.
# At 3 the scene's pixel ratio stops at its cap of 2.5. Unset, all is at 1.
#   hidpi.sh APP ARTIFACT_DIR
set -uo pipefail
APP=$1
ARTIFACTS=$2
TITLE="Tarquel Vuvorodiv Dozi"
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require Xvfb jackd xdotool import xwininfo
mkdir -p "$ARTIFACTS"
# room for a window at three times the face's size: the editor opens at the
# face's own size only where 0.88 of the screen's width and 0.86 of its height
# (in logical pixels) hold it, and keeps the size it opens at
E2E_SCREEN=3300x2200x24 e2e_setup

unset GDK_SCALE
LOG="$E2E_DIR/page.log"
export TQ_TEST_ONLY_WEBVIEW_LOG="$LOG" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$(dirname "$0")/scale-probe.js"
last_scale() { grep -o '{"ev":"scale"[^}]*}' "$LOG" | tail -1; }
field() { last_scale | grep -o "\"$1\":[0-9.]*" | cut -d: -f2; }

# run GDK_SCALE (empty: unset) SCALE RATIO: the window's scale and the scene's pixel ratio expected
run() {
    local gdk=$1 scale=$2 ratio=$3 painted="" w h
    e2e_write_jack_settings ""
    : > "$LOG"
    if [[ -n $gdk ]]; then GDK_SCALE=$gdk e2e_launch "scale$gdk"; else e2e_launch unset; fi
    e2e_wait_painted "$WINDOW" "$scale" && painted=1
    import -window "$WINDOW" "$ARTIFACTS/scale-${gdk:-unset}.png" 2>/dev/null
    [[ -n $painted ]] || e2e_fail "GDK_SCALE=${gdk:-unset}: no painted face"
    read -r w h < <(xwininfo -id "$WINDOW" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    ((w >= 900 * scale && w < 960 * scale && h >= 560 * scale && h < 640 * scale)) \
        || e2e_fail "GDK_SCALE=${gdk:-unset}: window $w x $h for scale $scale"
    # The helper started ahead of the window is the one the editor took over:
    # started at another scale, it would be a second one, waiting for nobody.
    local helper helpers
    helpers=$(pgrep -P "$APP_PID" -x tq-webview | wc -l)
    ((helpers == 1)) || e2e_fail "GDK_SCALE=${gdk:-unset}: $helpers web view helpers, not one"
    helper=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
    tr '\0' '\n' < "/proc/${helper:-0}/environ" | grep -qx "GDK_SCALE=$scale" \
        || e2e_fail "GDK_SCALE=${gdk:-unset}: the helper was not given scale $scale"
    for _ in $(seq 40); do [[ -n $(last_scale) ]] && break; sleep 0.25; done
    [[ -n $(last_scale) ]] || e2e_fail "GDK_SCALE=${gdk:-unset}: the page reported nothing"
    echo "GDK_SCALE=${gdk:-unset}: window $w x $h, page $(last_scale)"
    [[ $(field dpr) == "$scale" ]] || e2e_fail "device pixel ratio $(field dpr), not $scale"
    [[ $(field innerWidth) == 900 && $(field innerHeight) == 560 && $(field zoom) == 1 ]] \
        || e2e_fail "the face is not laid out at 900 x 560 unzoomed: $(last_scale)"
    local want
    want=$(awk -v c="$(field cssWidth)" -v r="$ratio" 'BEGIN { printf "%d", c * r + 0.5 }')
    [[ $(field canvasWidth) == "$want" ]] || e2e_fail "scene $(field canvasWidth) pixels wide, not $want ($ratio x)"
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    for _ in $(seq 100); do [[ -z $(xdotool search --name "^$TITLE\$" 2>/dev/null) ]] && break; sleep 0.1; done
}

run "" 1 1
run 2 2 2
run 3 3 2.5
echo "PASS: the window, the web view and the scene follow the display scale"
