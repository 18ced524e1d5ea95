# Shared helpers for end-to-end tests: a private X display, a private JACK
# server and a private HOME, all torn down on exit.

E2E_SKIP=77

e2e_require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "e2e: $tool is not installed; skipping"
            exit $E2E_SKIP
        fi
    done
}

e2e_setup() {
    E2E_DIR=$(mktemp -d /tmp/tq-e2e.XXXXXX)
    export HOME="$E2E_DIR/home"
    mkdir -p "$HOME/.config"
    E2E_PIDS=()
    trap e2e_teardown EXIT

    # A free display number, chosen by the server itself.
    exec 5> "$E2E_DIR/display"
    Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp >"$E2E_DIR/xvfb.log" 2>&1 &
    E2E_PIDS+=($!)
    for _ in $(seq 100); do
        [[ -s "$E2E_DIR/display" ]] && break
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$E2E_DIR/display")"

    export JACK_DEFAULT_SERVER="tq$$"
    export JACK_NO_AUDIO_RESERVATION=1
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$E2E_DIR/jackd.log" 2>&1 &
    E2E_PIDS+=($!)
    for _ in $(seq 100); do
        jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
    done
    jack_lsp >/dev/null 2>&1 || { echo "e2e: JACK server did not start"; cat "$E2E_DIR/jackd.log"; exit 1; }
}

e2e_teardown() {
    local status=$?
    for pid in "${E2E_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    sleep 0.3
    for pid in "${E2E_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    if [[ $status -ne 0 && $status -ne $E2E_SKIP ]]; then
        echo "e2e: failed; logs kept in $E2E_DIR"
    else
        rm -rf "$E2E_DIR"
    fi
}

# Waits for a top-level window with exactly this title; prints its id.
e2e_wait_window() {
    local title=$1 deadline=$((SECONDS + ${2:-30}))
    while ((SECONDS < deadline)); do
        local id
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1)
        if [[ -n "$id" ]]; then echo "$id"; return 0; fi
        sleep 0.2
    done
    return 1
}

# Prints "x y width height" of a window.
e2e_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

e2e_fail() {
    echo "FAIL: $*"
    exit 1
}
