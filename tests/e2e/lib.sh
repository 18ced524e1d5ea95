# Shared helpers for end-to-end tests: a private X display, a private JACK
# server and a private HOME, all torn down on exit.

E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# A missing tool fails: scripts/setup.sh installs them all, so a test that
# skipped here would only hide a broken machine.
e2e_require() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "e2e: $tool is not installed (scripts/setup.sh installs it)"
            exit 1
        fi
    done
}

# A private X display, JACK server (unless --no-jack) and HOME, all torn down on exit.
# E2E_SCREEN sets the display's size (e2e_start_xvfb's default otherwise).
e2e_setup() {
    E2E_DIR=$(mktemp -d /tmp/tq-e2e.XXXXXX)
    export HOME="$E2E_DIR/home"
    mkdir -p "$HOME/.config"
    E2E_PIDS=()
    trap e2e_teardown EXIT

    e2e_start_xvfb "$E2E_DIR" ${E2E_SCREEN:+"$E2E_SCREEN"} || exit 1
    E2E_PIDS+=("$E2E_XVFB_PID")

    [[ ${1:-} == --no-jack ]] && return 0
    e2e_start_jack "tq$$" "$E2E_DIR/jackd.log" "${E2E_JACK_PERIOD:-256}" || exit 1
    E2E_PIDS+=("$E2E_JACK_PID")
}

# Starts a private X display (Xvfb) and exports DISPLAY; sets E2E_XVFB_PID.
#   e2e_start_xvfb DIR [SCREEN]   DIR keeps its log; SCREEN defaults to 1600x1000x24
e2e_start_xvfb() {
    local dir=$1 screen=${2:-1600x1000x24}
    # A free display number, chosen by the server itself; -noreset: atoms
    # made before an application starts (wm_close --atoms) must stay.
    Xvfb -displayfd 5 -screen 0 "$screen" -nolisten tcp -noreset 5>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    for _ in $(seq 100); do
        [[ -s "$dir/display" ]] && break
        sleep 0.1
    done
    [[ -s "$dir/display" ]] || { echo "e2e: Xvfb did not start"; cat "$dir/xvfb.log"; return 1; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}

# Makes on the display the atoms a window manager makes, for hosts under test
# that run without one: JUCE looks them up only if they exist, and its windows
# misbehave on a display that has none (BadAtom). Needs xprop.
e2e_make_wm_atoms() {
    local atom
    for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW _NET_WM_PING WM_CHANGE_STATE WM_STATE \
                _NET_WM_WINDOW_TYPE _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
        xprop -root -f "_TQ_$atom" 32a -set "_TQ_$atom" "$atom" || e2e_fail "cannot make the atom $atom"
    done
}

# For our plugins in a host of our own (the validator, the CLAP tests): a
# private display and HOME, the atoms a window manager makes (JUCE's windows
# need them; there is none here), and every closed editor's helper gone at
# once, so that each editor's helper is counted (the web view's own tests
# cover a helper waiting for the next editor; a test may set its own wait).
e2e_plugin_host_setup() {
    e2e_setup --no-jack
    e2e_make_wm_atoms
    export TQ_TEST_ONLY_WEBVIEW_LINGER_MS=0
}

# JACK keeps a machine-wide table of eight servers in shared memory, and a
# server that dies without unregistering (killed, crashed) keeps its row for
# good: after eight such deaths no server starts on the machine at all ("Too
# many servers already active"). With no JACK server running, the table and the
# semaphores of our own servers are stale, so they are removed.
e2e_clear_stale_jack() {
    pgrep -x jackd >/dev/null 2>&1 && return 0
    pgrep -x jackdbus >/dev/null 2>&1 && return 0
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*_tq* /dev/shm/jack_tq* 2>/dev/null
    return 0
}

# Starts a private JACK server on the dummy backend (48 kHz; 256 frames a
# period, or the third argument) and waits until it answers; sets
# E2E_JACK_PID. A fourth argument "restart" leaves JACK's shared table alone:
# a server started again under running clients must find the table they
# still hold, as it does on a desktop. e2e_setup takes the period from E2E_JACK_PERIOD. Clients must
# never start a server of their own: a probe that races the real one would
# autostart a second server under the same name, and the real one would then
# fail to start.
e2e_start_jack() {
    local name=$1 log=$2 period=${3:-256}
    export JACK_DEFAULT_SERVER="$name"
    export JACK_NO_AUDIO_RESERVATION=1
    export JACK_NO_START_SERVER=1
    [[ ${4:-} == restart ]] || e2e_clear_stale_jack
    local scheduling=--no-realtime
    [[ ${E2E_JACK_REALTIME:-0} == 1 ]] && scheduling=--realtime
    jackd "$scheduling" -n "$name" -d dummy -r 48000 -p "$period" >"$log" 2>&1 &
    E2E_JACK_PID=$!
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        jack_lsp >/dev/null 2>&1 && return 0
        kill -0 "$E2E_JACK_PID" 2>/dev/null || break
        sleep 0.1
    done
    jack_lsp >/dev/null 2>&1 && return 0
    echo "e2e: JACK server did not start"
    cat "$log"
    return 1
}

e2e_teardown() {
    local status=$?
    # Last started first, and time to exit cleanly: a JACK server killed
    # outright keeps its row in JACK's machine-wide table.
    local i pid
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do kill "${E2E_PIDS[$i]}" 2>/dev/null; done
    for _ in $(seq 50); do
        pid=""
        for pid in "${E2E_PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && break; pid=""; done
        [[ -z $pid ]] && break
        sleep 0.1
    done
    for pid in "${E2E_PIDS[@]}"; do kill -9 "$pid" 2>/dev/null; done
    if [[ $status -ne 0 ]]; then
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

# The red of the pixel at the face's scene middle, where the molten metal
# lies: over 100 once the page has painted, the face's slab colour (or black)
# before. A window not yet at its full size (a new one starts small) gives 0.
#   e2e_metal_red WINDOW [SCALE]   SCALE: the display scale (1)
e2e_metal_red() {
    local id=$1 scale=${2:-1} w h
    read -r w h < <(xwininfo -id "$id" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    [[ -n ${h:-} ]] && ((w >= 900 * scale && h >= 560 * scale)) || { echo 0; return; }
    # the face fills the window below the title bar: 900 x 560 at scale 1
    local x=$((w / 2)) y=$((h - (560 - 248) * scale))
    import -window "$id" -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null | grep -o 'srgba*([0-9]*' | head -1 | grep -o '[0-9]*$' || echo 0
}

# Waits up to SECONDS (30) for the window to show the painted face.
#   e2e_wait_painted WINDOW [SCALE] [SECONDS]
e2e_wait_painted() {
    local deadline=$((SECONDS + ${3:-30}))
    while ((SECONDS < deadline)); do
        (( $(e2e_metal_red "$1" "${2:-1}" || echo 0) > 100 )) && return 0
        sleep 0.1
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

# --- the application ---------------------------------------------------------
# These expect APP (its executable) and TITLE (its window title) to be set.

e2e_settings_file() { echo "$HOME/.config/$TITLE.settings"; }

# A settings file that opens the private JACK server, input not muted; an
# argument adds its text (more VALUE elements) to the file.
e2e_write_jack_settings() {
    cat > "$(e2e_settings_file)" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="zararOetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  ${1:-}
</PROPERTIES>
XML
}

# Starts the application (its output goes to app-NAME.log); sets APP_PID and WINDOW.
e2e_launch() {
    "$APP" >"$E2E_DIR/app-$1.log" 2>&1 &
    APP_PID=$!
    E2E_PIDS+=($APP_PID)
    WINDOW=$(e2e_wait_window "$TITLE" 40) || e2e_fail "no window titled '$TITLE'"
}

# Waits up to 20 s for the application to end; sets APP_STATUS to its exit status.
e2e_wait_exit() {
    [[ ${E2E_EXITED_PID:-} == "$APP_PID" ]] && return 0 # already collected
    for _ in $(seq 200); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$APP_PID" 2>/dev/null; then
        # where it hangs, for the log
        echo "e2e: the application is still running; its threads:"
        gdb -p "$APP_PID" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E "^Thread|^#" | head -150
        return 1
    fi
    wait "$APP_PID"
    APP_STATUS=$?
    E2E_EXITED_PID=$APP_PID
}

# Runs item N (1 to 4) of the window's "Options" menu.
e2e_options_item() {
    local x y w h
    read -r x y w h <<<"$(e2e_geometry "$WINDOW")"
    xdotool mousemove $((x + 38)) $((y + 12)) click 1
    sleep 1
    local keys=()
    for _ in $(seq "$1"); do keys+=(Down); done
    xdotool key "${keys[@]}" Return
}

# Opens "Audio/MIDI Settings..." and waits for its dialog.
e2e_open_settings_dialog() {
    e2e_options_item 1
    e2e_wait_window "Audio/MIDI Settings" 20 >/dev/null || e2e_fail "the settings dialog did not open"
}

# Drags the face's Drive knob upwards.
e2e_drag_drive() {
    local x y w h
    read -r x y w h <<<"$(e2e_geometry "$WINDOW")"
    # The face is 900 x 560 scaled to the editor; the editor sits under the title bar.
    local titlebar=$((h - w * 560 / 900))
    local kx=$((x + 231 * w / 900)) ky=$((y + titlebar + 437 * w / 900))
    xdotool mousemove $kx $ky mousedown 1
    for step in $(seq 1 12); do
        xdotool mousemove $kx $((ky - step * 5))
        sleep 0.03
    done
    xdotool mouseup 1
}

# The processor's state from the settings file, as its XML text.
e2e_stored_state_xml() {
    local b64
    b64=$(sed -n 's/.*name="filterState" val="\([^"]*\)".*/\1/p' "$(e2e_settings_file)")
    [[ -n "$b64" ]] || return 1
    node -e '
        const b = require(process.argv[2]).decode(process.argv[1]);
        if (b.readUInt32LE(0) !== 0x21324356) process.exit(2);
        process.stdout.write(b.subarray(8, 8 + b.readInt32LE(4)).toString("utf8"));
    ' "$b64" "$E2E_LIB_DIR/juce-base64.js"
}

# A parameter's stored value (empty when none is stored).
e2e_param_value() {
    e2e_stored_state_xml | sed -n "s/.*<PARAM id=\"$1\" value=\"\([^\"]*\)\".*/\1/p"
}

# --- PipeWire ----------------------------------------------------------------
# A private PipeWire server with WirePlumber, as on a Debian 12 desktop but
# headless: its own runtime folder, session bus and configuration (a null sink
# "tq-null" to play into, a virtual source "tq-tone" to record from), so it
# meets no other server on the machine. Clients find it by
# PIPEWIRE_RUNTIME_DIR, which e2e_start_pipewire exports; JACK clients reach it
# through pw-jack. Sets E2E_PIPEWIRE_PIDS (the bus, pipewire, wireplumber).
#   e2e_start_pipewire          the first start also writes the configuration
e2e_start_pipewire() {
    local run="$E2E_DIR/pipewire-run" conf="$HOME/.config/pipewire/pipewire.conf.d"
    if [[ ! -d $run ]]; then
        mkdir -m 0700 "$run"
        mkdir -p "$conf"
        cat >"$conf/tq-nodes.conf" <<'CONF'
context.objects = [
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "tq-null" media.class = "Audio/Sink"
               audio.position = [ FL FR ] object.linger = true } }
    { factory = adapter
      args = { factory.name = support.null-audio-sink node.name = "tq-tone" media.class = "Audio/Source/Virtual"
               audio.position = [ FL FR ] object.linger = true } }
]
CONF
    fi
    export PIPEWIRE_RUNTIME_DIR="$run"
    # WirePlumber wants a session bus; the desktop's is not ours to use.
    local env=(env XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$HOME/.config" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus")
    rm -f "$run/bus"
    "${env[@]}" dbus-daemon --session --nofork --address="unix:path=$run/bus" >>"$E2E_DIR/dbus.log" 2>&1 &
    E2E_PIPEWIRE_PIDS=($!)
    for _ in $(seq 50); do [[ -S "$run/bus" ]] && break; sleep 0.1; done
    "${env[@]}" pipewire >>"$E2E_DIR/pipewire.log" 2>&1 &
    E2E_PIPEWIRE_PIDS+=($!)
    for _ in $(seq 50); do [[ -S "$run/pipewire-0" ]] && break; sleep 0.1; done
    "${env[@]}" wireplumber >>"$E2E_DIR/wireplumber.log" 2>&1 &
    E2E_PIPEWIRE_PIDS+=($!)
    E2E_PIDS+=("${E2E_PIPEWIRE_PIDS[@]}")
    # Ready when the session manager has chosen the default sink and source.
    local deadline=$((SECONDS + 20))
    while ((SECONDS < deadline)); do
        if wpctl inspect @DEFAULT_AUDIO_SINK@ 2>/dev/null | grep -q 'node.name = "tq-null"' &&
           wpctl inspect @DEFAULT_AUDIO_SOURCE@ 2>/dev/null | grep -q 'node.name = "tq-tone"'; then
            return 0
        fi
        sleep 0.1
    done
    echo "e2e: PipeWire did not come up with its nodes"
    tail -n 20 "$E2E_DIR/pipewire.log" "$E2E_DIR/wireplumber.log"
    return 1
}

# Stops the server started by e2e_start_pipewire and waits until it is gone.
e2e_stop_pipewire() {
    local i pid
    for ((i = ${#E2E_PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIPEWIRE_PIDS[$i]}
        kill "$pid" 2>/dev/null
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        e2e_forget_pid "$pid"
    done
    return 0
}

# Takes an ended process off the list that the teardown stops, so that a new
# process given the same id later is left alone.
e2e_forget_pid() {
    local kept=() pid
    for pid in "${E2E_PIDS[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
    E2E_PIDS=("${kept[@]}")
}
