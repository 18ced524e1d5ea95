#!/usr/bin/env bash
# The window's size survives quitting: ten times the real application is
# launched, its page loads and its size is checked against the one chosen the
# time before; then the user chooses again, in turns from the page's size
# menu and by dragging the window's corner, and quits. The first launch takes
# its size from a stored state (125 %) in the settings file.
#
#   window-size.sh APP
set -uo pipefail
APP=$(realpath "$1")
TITLE="Tarquel Vuvorodiv Dozi"
HERE=$(cd "$(dirname "$0")" && pwd)

source "$HERE/../e2e/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool node
e2e_setup

LOG="$E2E_DIR/page.log"
PROBE="$E2E_DIR/probe.js"

# The stored state: the parameters untouched, the editor last at 125 %.
STATE=$(node -e '
    const xml = Buffer.from("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TQPLUGIN ui=\"\" winScale=\"1.25\" eng=\"\"/>");
    const b = Buffer.alloc(9 + xml.length);
    b.writeUInt32LE(0x21324356, 0);
    b.writeInt32LE(xml.length, 4);
    xml.copy(b, 8);
    process.stdout.write(require(process.argv[1]).encode(b));
' "$E2E_LIB_DIR/juce-base64.js") || e2e_fail "cannot make the stored state"
e2e_write_jack_settings "<VALUE name=\"filterState\" val=\"$STATE\"/>"

# The last report of an event from the page: "w h menu".
report() {
    grep -- "\"ev\":\"$1\"" "$LOG" | tail -1 \
        | node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{if(!s)return;const o=JSON.parse(s);console.log(o.w,o.h,o.menu)})'
}
wait_report() { # event seconds
    for _ in $(seq $(($2 * 10))); do
        [[ -n "$(report "$1")" ]] && return 0
        sleep 0.1
    done
    return 1
}
# Waits until the page's view has kept one size for a second; prints "w h".
wait_still() {
    local last="" now still=0
    for _ in $(seq 150); do
        now=$(report resized | cut -d' ' -f1,2)
        if [[ -n "$now" && "$now" == "$last" ]]; then
            ((++still >= 10)) && { echo "$now"; return 0; }
        else
            still=0
        fi
        last=$now
        sleep 0.1
    done
    return 1
}
stored_width() { # the window scale in the settings file, as a width
    local scale
    scale=$(e2e_stored_state_xml | sed -n 's/.*winScale="\([^"]*\)".*/\1/p')
    [[ -n "$scale" ]] && awk -v s="$scale" 'BEGIN { printf "%d", s * 900 + 0.5 }'
}
# Drags the window's bottom-right corner by dx, dy.
drag_corner() {
    local x y w h cx cy
    read -r x y w h <<<"$(e2e_geometry "$WINDOW")"
    cx=$((x + w - 2)) cy=$((y + h - 2))
    xdotool mousemove "$cx" "$cy"
    sleep 0.2
    xdotool mousedown 1
    for step in $(seq 1 10); do
        xdotool mousemove $((cx + $1 * step / 10)) $((cy + $2 * step / 10))
        sleep 0.05
    done
    xdotool mouseup 1
}

# In turns: a size from the menu, or a drag of the corner (dx dy).
CHOICES=("1.5" "-200 -120" "0.75" "250 150" "1.1" "-150 -90" "1.25" "200 125" "0.9" "300 180")
WIDTH=1125 HEIGHT=700
START=$SECONDS

for round in "${!CHOICES[@]}"; do
    choice=${CHOICES[$round]}
    pick=""
    [[ $choice != *" "* ]] && pick=$choice
    { [[ -n $pick ]] && echo "window.__tqPick = '$pick';"; cat "$HERE/size-probe.js"; } > "$PROBE"
    : > "$LOG"

    TQ_TEST_ONLY_WEBVIEW_LOG="$LOG" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$PROBE" e2e_launch "round$round"
    wait_report settled 40 || e2e_fail "round $round: the page never loaded"
    read -r w h menu <<<"$(report settled)"
    echo "round $round: opened at $w x $h (menu $menu), expected $WIDTH x $HEIGHT"
    ((w == WIDTH && h == HEIGHT)) || e2e_fail "round $round: the window opened at $w x $h, not the $WIDTH x $HEIGHT chosen before"

    if [[ -n $pick ]]; then
        WIDTH=$(awk -v s="$pick" 'BEGIN { printf "%d", s * 900 + 0.5 }')
        HEIGHT=$(awk -v s="$pick" 'BEGIN { printf "%d", s * 560 + 0.5 }')
        wait_report picked 10 || e2e_fail "round $round: the probe did not pick $pick"
        read -r w h <<<"$(wait_still)" || e2e_fail "round $round: the window did not settle after picking $pick"
        ((w == WIDTH && h == HEIGHT)) || e2e_fail "round $round: picking $pick made the window $w x $h"
        echo "round $round: picked $pick from the menu: $w x $h"
    else
        drag_corner $choice
        read -r w h <<<"$(wait_still)" || e2e_fail "round $round: the window did not settle after the drag"
        ((w != WIDTH)) || e2e_fail "round $round: dragging the corner by $choice did not resize the window"
        WIDTH=$w HEIGHT=$h
        echo "round $round: dragged the corner by $choice: $w x $h"
    fi

    kill -TERM "$APP_PID"
    e2e_wait_exit || e2e_fail "round $round: SIGTERM did not end the application"
    [[ $APP_STATUS -eq 0 ]] || e2e_fail "round $round: the application ended with status $APP_STATUS"
    stored=$(stored_width)
    [[ "$stored" == "$WIDTH" ]] || e2e_fail "round $round: the settings hold a window $stored wide, not $WIDTH"
done

echo "ten launches in $((SECONDS - START)) s"
echo "PASS"
