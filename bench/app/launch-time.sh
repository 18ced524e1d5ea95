#!/usr/bin/env bash
# The face's start, as users meet it:
#  1. launches of the real application under Xvfb on a JACK dummy server,
#     timed from exec to the first screen grab of its window that shows the
#     painted face (the molten metal in the scene and a knob): RUNS launches
#     each with a new web view profile (as on a first launch) and with the
#     profile kept; every grab before that is checked for a black window;
#  2. the memory (PSS, from /proc/PID/smaps_rollup) of the application and of
#     every face process it started, after the last launch, and the same with
#     a blank page instead of the face (what the web view itself costs);
#  3. a plugin editor in a host (tq-bench-editor-open, on JUCE's own hosting):
#     opened the first time, and opened again 2 s after it was closed, with
#     the PSS of the face's processes while it is open and after it is closed;
#     then four instances with their editors open at once, and what each
#     editor after the first adds to the face's processes.
# Prints each figure and the medians.
#
#   bench/app/launch-time.sh [RUNS]                 the work tree's build (build/), 5 launches each
#   bench/app/launch-time.sh --app PATH [RUNS]      a given application binary
#   BENCH_BUILD=DIR                                 where the plugins and tq-bench-editor-open are (build/)
# With COLD=1 the page cache is dropped before each launch (needs root).
# Everything runs on two cores (bench/lib/two-cores.sh; BENCH_CPUS picks them).
# A screen grab takes tens of milliseconds: the figures are that coarse.
# A benchmark, not a test: it prints figures and judges nothing.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BENCH_BUILD:-$ROOT/build}
APP="$BUILD/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi"
if [[ ${1:-} == --app ]]; then APP=$(realpath "$2"); shift 2; fi
RUNS=${1:-5}
[[ -x "$APP" ]] || { echo "launch-time: build first (scripts/build.sh): $APP"; exit 2; }

TITLE="Tarquel Vuvorodiv Dozi"
source "$ROOT/bench/lib/two-cores.sh"
bench_hold_to_cores
source "$ROOT/tests/e2e/lib.sh"
e2e_require Xvfb jackd xdotool import xwininfo xsetroot
e2e_setup
e2e_write_jack_settings ""
PROFILE="$HOME/.config/Application Support"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# "R G B" of a pixel of the window, in its face's coordinates (900 x 560 at
# the bottom of the window, centred: below the title bar).
face_pixel() {
    local id=$1 fx=$2 fy=$3 w h
    read -r w h < <(xwininfo -id "$id" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    [[ -n ${h:-} ]] && ((w >= 900 && h >= 560)) || { echo "- - -"; return; }
    import -window "$id" -crop "1x1+$((w / 2 - 450 + fx))+$((h - 560 + fy))" -depth 8 txt:- 2>/dev/null \
        | grep -o 'srgba*([0-9]*,[0-9]*,[0-9]*' | head -1 | grep -o '[0-9]*,[0-9]*,[0-9]*$' | tr ',' ' ' || echo "- - -"
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2) }'
}

pss_of() { awk '/^Pss:/ { print int($2 / 1024) }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# Every process descended from PID, with its name and PSS in MB.
face_memory() {
    local pid=$1 total=0 line="application $(pss_of "$1") MB" kids=("$1") all=() k c
    while ((${#kids[@]})); do
        local next=()
        for k in "${kids[@]}"; do for c in $(pgrep -P "$k"); do next+=("$c"); all+=("$c"); done; done
        kids=("${next[@]}")
    done
    for c in "${all[@]}"; do
        local m; m=$(pss_of "$c")
        total=$((total + m))
        line+=", $(cat "/proc/$c/comm" 2>/dev/null) $m MB"
    done
    echo "$line; face processes together $total MB"
}

launch() { # launch NAME: sets LAUNCH_MS and LAUNCH_BLACK (grabs of a black face) and leaves APP_PID running
    local name=$1
    for _ in $(seq 100); do
        [[ -z $(xdotool search --name "^$TITLE\$" 2>/dev/null) ]] && break
        sleep 0.05
    done
    xsetroot -solid gray50 # what lay under a new window is not black
    [[ ${COLD:-0} == 1 ]] && sync && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null
    local start painted="" black=0 id metal knob
    start=$(now_ms)
    "$APP" >"$E2E_DIR/app-$name.log" 2>&1 &
    APP_PID=$!
    E2E_PIDS+=($APP_PID)
    while (( $(now_ms) - start < 20000 )); do
        id=$(xdotool search --name "^$TITLE\$" 2>/dev/null | head -1)
        if [[ -n $id ]]; then
            read -r mr _ _ < <(face_pixel "$id" 450 248)
            read -r kr kg kb < <(face_pixel "$id" 376 432)
            if [[ $mr != - && $kr != - ]]; then
                if ((mr > 100 && kr > 150 && kg > 100)); then
                    painted=$(( $(now_ms) - start ))
                    break
                fi
                ((kr <= 2 && kg <= 2 && kb <= 2)) && black=$((black + 1))
            fi
        fi
        sleep 0.01
    done
    [[ -n $painted ]] || e2e_fail "launch $name: no face within 20 s"
    LAUNCH_MS=$painted LAUNCH_BLACK=$black
}

new_times=() kept_times=()
echo "Launch to a painted face (molten metal and knobs), $RUNS each:"
for run in $(seq "$RUNS"); do
    rm -rf "$PROFILE"
    launch "new-$run"; ms=$LAUNCH_MS black=$LAUNCH_BLACK
    kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null
    printf '  new profile   %d: %5d ms (black grabs before: %d)\n' "$run" "$ms" "$black"
    new_times+=("$ms")
    sleep 1
done
for run in $(seq "$RUNS"); do
    launch "kept-$run"; ms=$LAUNCH_MS black=$LAUNCH_BLACK
    if ((run == RUNS)); then
        sleep 3
        echo "  PSS after the last launch: $(face_memory "$APP_PID")"
    fi
    kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null
    printf '  kept profile  %d: %5d ms (black grabs before: %d)\n' "$run" "$ms" "$black"
    kept_times+=("$ms")
    sleep 1
done
printf 'median launch: new profile %d ms, kept profile %d ms\n' "$(median "${new_times[@]}")" "$(median "${kept_times[@]}")"

# What the web view costs before the face draws anything: the same
# application, helper, settings and sandbox, with the page stopped and
# emptied before its first script (a page script injected by the test
# hooks; a build without them has none, and shows its face instead).
echo 'window.stop(); document.documentElement.innerHTML = "";' > "$E2E_DIR/blank-page.js"
TQ_TEST_ONLY_WEBVIEW_LOG="$E2E_DIR/blank-page.log" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$E2E_DIR/blank-page.js" \
    "$APP" >"$E2E_DIR/app-blank.log" 2>&1 &
APP_PID=$!
E2E_PIDS+=($APP_PID)
for _ in $(seq 200); do
    [[ -n $(pgrep -x WebKitWebProces) && -n $(xdotool search --name "^$TITLE\$" 2>/dev/null) ]] && break
    sleep 0.1
done
sleep 4
id=$(xdotool search --name "^$TITLE\$" 2>/dev/null | head -1)
read -r mr _ _ < <(face_pixel "${id:-0}" 450 248)
if [[ $mr == - ]] || ((mr > 100)); then
    echo "  (no blank-page figure: this build's helper has no test hooks, or its window did not show)"
else
    echo "  PSS with a blank page (the web view's own floor): $(face_memory "$APP_PID")"
fi
kill "$APP_PID" 2>/dev/null; wait "$APP_PID" 2>/dev/null

EDITOR_BENCH="$BUILD/bench/tq-bench-editor-open"
VST3="$BUILD/TarquelDozi_artefacts/Release/VST3/Tarquel Vuvorodiv Dozi.vst3"
if [[ ! -x $EDITOR_BENCH && -f $BUILD/CMakeCache.txt ]]; then
    echo "(building tq-bench-editor-open, a JUCE host of its own: some minutes)"
    nice -n 19 cmake --build "$BUILD" -j2 --target tq-bench-editor-open >"$E2E_DIR/editor-bench-build.log" 2>&1 \
        || echo "(it did not build: $E2E_DIR/editor-bench-build.log)"
fi
if [[ -x $EDITOR_BENCH && -f $VST3/Contents/x86_64-linux/tq-webview ]]; then
    echo "A plugin editor in a host:"
    "$EDITOR_BENCH" VST3 "$VST3" 2000 3 | sed 's/^/  /'
else
    echo "(no $EDITOR_BENCH, or no VST3 bundle with its helper: the editor figures need a full build)"
fi
