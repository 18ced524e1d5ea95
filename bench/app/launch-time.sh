#!/usr/bin/env bash
# Launch to a painted face, as users meet it: the real application started
# under Xvfb on a JACK dummy server, timed from exec to the first screen grab
# of its window that shows the face's molten metal (the middle of the scene).
# Prints each launch and the median.
#
#   bench/app/launch-time.sh [RUNS]                 the work tree's build (build/), 5 launches
#   bench/app/launch-time.sh --app PATH [RUNS]      a given application binary
# With COLD=1 the page cache is dropped before each launch (needs root).
# A screen grab takes tens of milliseconds: the figures are that coarse.
# A benchmark, not a test: it prints figures and judges nothing.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
APP="$ROOT/build/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi"
if [[ ${1:-} == --app ]]; then APP=$(realpath "$2"); shift 2; fi
RUNS=${1:-5}
[[ -x "$APP" ]] || { echo "launch-time: build first (scripts/build.sh): $APP"; exit 2; }

TITLE="Tarquel Vuvorodiv Dozi"
source "$ROOT/tests/e2e/lib.sh"
e2e_require Xvfb jackd xdotool import xwininfo xsetroot
e2e_setup
e2e_write_jack_settings ""

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

times=()
for run in $(seq "$RUNS"); do
    # the last launch's window must be gone, or it would be timed again
    for _ in $(seq 100); do
        [[ -z $(xdotool search --name "^$TITLE\$" 2>/dev/null) ]] && break
        sleep 0.05
    done
    # and its pixels too: a new window shows what lay under it until it paints
    xsetroot -solid black
    [[ ${COLD:-0} == 1 ]] && sync && echo 3 > /proc/sys/vm/drop_caches 2>/dev/null
    start=$(now_ms)
    "$APP" >"$E2E_DIR/app-$run.log" 2>&1 &
    APP_PID=$!
    E2E_PIDS+=($APP_PID)
    painted=""
    while (( $(now_ms) - start < 20000 )); do
        id=$(xdotool search --name "^$TITLE\$" 2>/dev/null | head -1)
        if [[ -n $id ]] && (( $(e2e_metal_red "$id" || echo 0) > 100 )); then
            painted=$(( $(now_ms) - start ))
            break
        fi
        sleep 0.01
    done
    kill "$APP_PID" 2>/dev/null
    wait "$APP_PID" 2>/dev/null
    [[ -n $painted ]] || e2e_fail "launch $run: no face within 20 s"
    printf '  launch %d: %5d ms to a painted face\n' "$run" "$painted"
    times+=("$painted")
    sleep 1
done
printf 'median of %d launches: %d ms\n' "$RUNS" \
    "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2) }')"
