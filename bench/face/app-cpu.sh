#!/usr/bin/env bash
# CPU of the face as users run it: the real application under Xvfb on a JACK
# dummy server, a tone into its inputs (input unmuted), software rendering.
# Prints, as % of one core averaged over 10 s after 8 s of settling, what the
# web view helper and every WebKit process it starts use, and the
# application's own process beside it, in four states (the median of three
# such windows in a row, each shown: this machine's load comes and goes),
# with the frames the page drew a second and, after the windows, how often
# the window's pixels changed on screen (grabbed for 3 s, far more often than
# it can change; the grabs are not in the CPU windows):
#   default   the default settings, a -12 dBFS tone
#   hottest   drive 36 dB, tone +100 %, a 0 dBFS tone (heat, temperature and
#             embers at their peak)
#   covered   the default state with another window over the whole screen
#   minimised the default state with the window iconified (unmapped)
#
#   bench/face/app-cpu.sh                 the work tree's build (build/)
#   bench/face/app-cpu.sh --app PATH      a given application binary
#   bench/face/app-cpu.sh REVISION        builds that revision first (build-bench/)
# BENCH_WINDOWS=N measures N windows a state (3); BENCH_DETAIL=1 adds each process's share; BENCH_SHOTS=DIR keeps a screenshot
# of each state; BENCH_STATES="default hottest" measures only those states;
# BENCH_SCRIPT=FILE runs a script of one's own in the page beside the frame
# counter (to find causes: stub a part out and see what it cost).
# Everything runs on two cores (bench/lib/two-cores.sh; BENCH_CPUS picks them).
# A benchmark, not a test: it prints figures and judges nothing.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SETTLE=${SETTLE:-8}
WINDOW_S=${WINDOW_S:-10}
WINDOWS=${BENCH_WINDOWS:-3}

APP="$ROOT/build/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi"
PROBE="$ROOT/build/tests/e2e/jack_probe"
SCREEN_FPS="$ROOT/build/bench/tq-bench-screen-fps"
LABEL="work tree"
if [[ ${1:-} == --app ]]; then
    APP=$(realpath "$2"); LABEL="$APP"
elif [[ $# -ge 1 ]]; then
    REV=$(git -C "$ROOT" rev-parse --short "$1") || exit 2
    SRC="$ROOT/build-bench/src-$REV"
    if [[ ! -x "$ROOT/build-bench/$REV/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi" ]]; then
        rm -rf "$SRC"; mkdir -p "$SRC"
        git -C "$ROOT" archive "$REV" | tar -x -C "$SRC"
        cmake -S "$SRC" -B "$ROOT/build-bench/$REV" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TEST_HOOKS=ON >/dev/null || exit 1
        cmake --build "$ROOT/build-bench/$REV" --target TarquelDozi_Standalone tq-webview jack_probe >/dev/null || exit 1
    fi
    APP="$ROOT/build-bench/$REV/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi"
    PROBE="$ROOT/build-bench/$REV/tests/e2e/jack_probe"
    LABEL="revision $REV"
fi
[[ -x "$APP" && -x "$PROBE" && -x "$SCREEN_FPS" ]] || { echo "app-cpu: build first (scripts/build.sh): $APP"; exit 2; }
source "$ROOT/bench/lib/two-cores.sh"
bench_hold_to_cores

TITLE="Tarquel Vuvorodiv Dozi"
source "$ROOT/tests/e2e/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool display
e2e_setup
HZ=$(getconf CLK_TCK)

# utime + stime of a process and every descendant, in clock ticks
tree_ticks() {
    local total=0 p
    for p in $(descendants "$1") "$1"; do
        [[ -r /proc/$p/stat ]] && total=$(( total + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0) ))
    done
    echo "$total"
}
descendants() {
    local c
    for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done
}
own_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
percent() { awk -v d="$1" -v hz="$HZ" -v s="$WINDOW_S" 'BEGIN { printf "%.1f", d * 100 / hz / s }'; }

# The processor's state blob with these parameters, as the settings file keeps it.
state_b64() {
    node -e '
        const xml = "<TQPLUGIN>" + process.argv.slice(1).map((p) => {
            const [id, v] = p.split("="); return `<PARAM id="${id}" value="${v}"/>`; }).join("") + "</TQPLUGIN>";
        const text = Buffer.from(xml, "utf8");
        const blob = Buffer.alloc(8 + text.length + 1);
        blob.writeUInt32LE(0x21324356, 0); blob.writeInt32LE(text.length + 1, 4); text.copy(blob, 8);
        process.stdout.write(require(process.env.B64).encode(blob));
    ' "$@"
}
export B64="$ROOT/tests/e2e/juce-base64.js"

launch() { # launch LEVEL_DB SECONDS [PARAM=VALUE ...]
    local level=$1 seconds=$2; shift 2
    local filter=""
    (( $# )) && filter="<VALUE name=\"filterState\" val=\"$(state_b64 "$@")\"/>"
    e2e_write_jack_settings "$filter"
    : > "$E2E_DIR/page.log"
    cat "$ROOT/tests/e2e-face/frame-counter.js" ${BENCH_SCRIPT:+"$BENCH_SCRIPT"} > "$E2E_DIR/page-script.js"
    export TQ_TEST_ONLY_WEBVIEW_LOG="$E2E_DIR/page.log" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$E2E_DIR/page-script.js"
    e2e_launch bench
    local ins outs
    for _ in $(seq 100); do
        ins=$(jack_lsp -p | paste - - | grep 'input' | cut -f1 | grep -v -e '^system:' -e '^tq_probe:' | paste -sd,)
        outs=$(jack_lsp -p | paste - - | grep 'output' | cut -f1 | grep -v -e '^system:' -e '^tq_probe:' | paste -sd,)
        [[ -n $ins && -n $outs ]] && break
        sleep 0.2
    done
    "$PROBE" "$seconds" 220 "$level" "$ins" "$outs" >/dev/null 2>&1 &
    TONE_PID=$!
    E2E_PIDS+=($TONE_PID)
    for _ in $(seq 200); do
        HELPER=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
        [[ -n $HELPER ]] && break
        sleep 0.1
    done
    [[ -n $HELPER ]] || e2e_fail "no web view helper"
}

quit_app() {
    kill "$TONE_PID" "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    wait "$TONE_PID" 2>/dev/null
}

# the page's frame count, as its last log line has it
frames() { grep -o '"ev":"frames","n":[0-9]*' "$E2E_DIR/page.log" | tail -1 | grep -o '[0-9]*$' || echo 0; }

median() { tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() { # measure NAME: prints one line, the median window's figures
    local h0 a0 h1 a1 f0 f1 i web=() app=() fps=()
    for (( i = 0; i < WINDOWS; i++ )); do
        h0=$(tree_ticks "$HELPER"); a0=$(own_ticks "$APP_PID"); f0=$(frames)
        sleep "$WINDOW_S"
        h1=$(tree_ticks "$HELPER"); a1=$(own_ticks "$APP_PID"); f1=$(frames)
        web+=("$(percent $((h1 - h0)))"); app+=("$(percent $((a1 - a0)))")
        fps+=("$(awk -v n=$((f1 - f0)) -v s="$WINDOW_S" 'BEGIN { printf "%.1f", n / s }')")
    done
    local screen
    screen=$("$SCREEN_FPS" "$WINDOW" 3 2>/dev/null | awk '{ sub("/s", "", $2); sub("/s", "", $4); printf "%s a second (%s grabs)", $2, $4 }')
    printf '  %-10s web view processes %6s %% of a core   application %5s %%   page frames %5s a second   screen %s   windows %s\n' \
        "$1" "$(echo "${web[*]}" | median)" "$(echo "${app[*]}" | median)" "$(echo "${fps[*]}" | median)" "${screen:-?}" "${web[*]}"
    # with BENCH_SHOTS=DIR, a screenshot of each state to look at
    [[ -n ${BENCH_SHOTS:-} ]] && mkdir -p "$BENCH_SHOTS" && import -window root "$BENCH_SHOTS/$1.png" 2>/dev/null
    return 0
}
# with BENCH_DETAIL=1, each process of the helper's tree on its own
detail() {
    [[ ${BENCH_DETAIL:-0} == 1 ]] || return 0
    local p
    declare -A t0
    for p in "$HELPER" $(descendants "$HELPER"); do t0[$p]=$(own_ticks "$p"); done
    sleep "$WINDOW_S"
    for p in "${!t0[@]}"; do
        printf '      %-20s %6s %%\n' "$(tr -d '\0' < "/proc/$p/comm" 2>/dev/null)" "$(percent $(( $(own_ticks "$p") - t0[$p] )))"
    done
}

echo "Face CPU in the application ($LABEL), median of $WINDOWS windows of ${WINDOW_S} s after ${SETTLE} s of settling, $(nproc) cores"

STATES=${BENCH_STATES:-default covered minimised hottest}
wants() { [[ " $STATES " == *" $1 "* ]]; }

if wants default || wants covered || wants minimised; then
    launch -12 $((SETTLE * 3 + WINDOW_S * WINDOWS * 3 + 20))
    sleep "$SETTLE"
    if wants default; then
        measure default
        detail
    fi

    if wants covered; then
        convert -size 1600x1000 xc:'#202020' "$E2E_DIR/cover.png"
        display -geometry 1600x1000+0+0 -title cover "$E2E_DIR/cover.png" &
        COVER=$!
        E2E_PIDS+=($COVER)
        sleep 3
        measure covered
        kill "$COVER" 2>/dev/null; wait "$COVER" 2>/dev/null
        sleep 2
    fi

    if wants minimised; then
        # What a window manager does on iconify: the window is unmapped and marked Iconic.
        xdotool windowunmap "$WINDOW"
        sleep 3
        measure minimised
        xdotool windowmap "$WINDOW"
        sleep 2
    fi
    quit_app
fi

if wants hottest; then
    launch 0 $((SETTLE + WINDOW_S * WINDOWS + 20)) drive=36 tone=100
    sleep "$SETTLE"
    measure hottest
    detail
    quit_app
fi
exit 0
