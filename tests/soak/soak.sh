#!/usr/bin/env bash
# Soak test of the real application under Xvfb on a JACK dummy server. For
# SECONDS (default 600) it runs as a restless user would have it run:
#   - a 1 kHz tone at -12 dBFS goes through it (input unmuted) and its output
#     is watched, every millisecond of both channels, by jack_probe --watch;
#   - a driver injected into the face (soak-driver.js, through the web view
#     helper's test-only script hook) drags the knobs and presses the power
#     button without pause;
#   - every 5 s the state is saved to a file, or a file is loaded, through the
#     window's Options menu and the desktop's file dialog (bin/zenity stands
#     in for it); each save is checked, and each load must reach the face and
#     the next save;
#   - every 30 s the web view helper is killed (SIGKILL); the editor must start
#     a new one, and the face must come back.
# At the end it asserts:
#   - the output never fell silent: no millisecond under -100 dBFS once the tone
#     came through (the bypass and mix glides cross-fade wet and dry, and the
#     saturator's delay never changes at a fixed rate, so no fade of the
#     product goes through silence);
#   - no xrun caused by the application: no JACK cycle in which its process
#     callback was still running at the next one while the server was on
#     time and the probe had finished (jackd names every client that had not
#     finished, and its state); the other xruns are the machine's, and are
#     reported but not blamed on the application. On a shared virtual machine
#     a virtual CPU taken away for a period now and then catches any callback
#     mid-way (the probe's too, whose callback only copies a sine): one such
#     cycle in each ten minutes, and one more, pass as the machine's, and are
#     shown; a fault of the application's own comes back with what set it off
#     (a load, a save, a helper's restart: every few seconds here) and fails;
#   - its resident memory (VmRSS) grew by less than 5 MB from the end of the
#     warm-up to the end: 60 s of warm-up, or a third of a run shorter than
#     three minutes (20 s for the 60 s run); SOAK_WARMUP overrides it;
#   - no leaked file descriptor, process or zombie: the application's open
#     descriptors and its process tree (helper and WebKit processes) are the
#     same at the end as at the start, once the last restarted helper is up,
#     and nothing the application started outlives its own tree;
#   - a clean quit (SIGTERM) at the end;
#   - that it all happened: the kills, the saves and loads, the knob moves.
# The figures are printed as a block, for release notes.
#
#   soak.sh APP JACK_PROBE [SECONDS]
set -uo pipefail
APP=$(realpath "$1")
PROBE=$(realpath "$2")
DURATION=${3:-600}
HERE=$(cd "$(dirname "$0")" && pwd)
TITLE="Tarquel Vuvorodiv Dozi"
CLIENT="Tarquel Vuvorodiv Dozi" # the application's JACK client

KILL_EVERY=30
STATE_EVERY=5
RSS_LIMIT_KB=5120
# Silence of the output, in ms, that is still allowed (none).
GAP_LIMIT_MS=0

[[ $DURATION =~ ^[0-9]+$ ]] && ((DURATION >= 40)) || { echo "soak: SECONDS must be a whole number, at least 40"; exit 2; }
if [[ -n ${SOAK_WARMUP:-} ]]; then
    WARMUP=$SOAK_WARMUP
elif ((DURATION >= 180)); then
    WARMUP=60
else
    WARMUP=$((DURATION / 3))
fi

# JACK runs as users run it, with real-time scheduling: without it, the audio
# threads wait behind whatever else the machine runs, and their xruns say
# nothing about the application. The period is 1024 frames (21 ms): on a
# shared virtual machine even the server's own timer, and a probe that only
# copies a sine, miss 5 ms cycles now and then. A cycle the application alone
# misses at 21 ms means its audio thread was held up. Real-time scheduling
# needs root, CAP_SYS_NICE or an rtprio limit (JACK's "audio" group); without
# it the test fails rather than blame the application for the machine.
export E2E_JACK_REALTIME=1
export E2E_JACK_PERIOD=${SOAK_JACK_PERIOD:-1024}

source "$HERE/../e2e/lib.sh"
e2e_require Xvfb jackd jack_lsp xdotool xwininfo node which pgrep
e2e_setup

PAGE_LOG="$E2E_DIR/page.log"
STATES="$E2E_DIR/states"
CHOOSER="$E2E_DIR/chooser"
mkdir -p "$STATES" "$CHOOSER"
: > "$PAGE_LOG"
: > "$CHOOSER/calls"
e2e_write_jack_settings

say() { printf '[%4ds] %s\n' "$(elapsed)" "$*"; }
elapsed() { echo $((SOAK_T0 > 0 ? SECONDS - SOAK_T0 : 0)); }
SOAK_T0=0
count() { grep -c -- "$1" "$PAGE_LOG"; }

# --- what is measured ---------------------------------------------------------
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
descendants() {
    local c
    for c in $(pgrep -P "$1"); do echo "$c"; descendants "$c"; done
}
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null; }
comm_of() { tr -d '\0' < "/proc/$1/comm" 2>/dev/null; }
# The application's living descendants, as sorted names (pids change with restarts).
tree_names() {
    local p
    for p in $(descendants "$APP_PID"); do
        [[ $(state_of "$p") == Z ]] || comm_of "$p"; echo
    done | grep . | sort | paste -sd' '
}
zombies() {
    local p
    for p in $(descendants "$APP_PID"); do
        [[ $(state_of "$p") == Z ]] && echo "$p $(comm_of "$p") (child of $(comm_of "$(awk '{ print $4 }' "/proc/$p/stat")"))"
    done
}
# Every process the application started carries this mark in its environment;
# one that is neither the application nor in its tree was left behind.
MARK="TQ_SOAK_RUN=$E2E_DIR"
strays() {
    local p tree
    tree=" $APP_PID $(descendants "$APP_PID" | paste -sd' ') "
    for p in $(pgrep -u "$(id -u)"); do
        [[ $tree == *" $p "* ]] && continue
        { tr '\0' '\n' < "/proc/$p/environ"; } 2>/dev/null | grep -qxF "$MARK" || continue
        [[ $(state_of "$p") == Z ]] && continue
        echo "$p $(comm_of "$p")"
    done
}
helper_pid() { # the living one: an unreaped helper is a zombie of the same name
    local p
    for p in $(pgrep -P "$APP_PID" -x tq-webview); do
        [[ $(state_of "$p") == Z ]] || { echo "$p"; return; }
    done
}

# --- the application --------------------------------------------------------
export TQ_SOAK_CHOOSER="$CHOOSER"
export PATH="$HERE/bin:$PATH" # the stand-in file dialog
export TQ_TEST_ONLY_WEBVIEW_LOG="$PAGE_LOG" TQ_TEST_ONLY_WEBVIEW_SCRIPT="$HERE/soak-driver.js"
export TQ_SOAK_RUN="$E2E_DIR"
e2e_launch soak
unset TQ_SOAK_RUN
[[ $(command -v zenity) == "$HERE/bin/zenity" ]] || e2e_fail "the stand-in file dialog is not first on PATH"

IN_PORTS="" OUT_PORTS=""
for _ in $(seq 150); do
    IN_PORTS=$(jack_lsp -p | paste - - | grep 'input' | cut -f1 | grep "^$CLIENT:" | paste -sd,)
    OUT_PORTS=$(jack_lsp -p | paste - - | grep 'output' | cut -f1 | grep "^$CLIENT:" | paste -sd,)
    [[ -n $IN_PORTS && -n $OUT_PORTS ]] && break
    sleep 0.2
done
[[ -n $IN_PORTS && -n $OUT_PORTS ]] || e2e_fail "the application has no JACK ports"
ps -L -o cls= -p "$APP_PID" | grep -qw FF \
    || e2e_fail "the application's audio thread did not get real-time scheduling (not permitted here?): $(grep -i real "$E2E_DIR/jackd.log" | head -n3)"

# The watch ends at SIGINT; its limit is only a backstop.
"$PROBE" --watch $((DURATION * 2 + 300)) 1000 -12 "$IN_PORTS" "$OUT_PORTS" >"$E2E_DIR/probe.json" 2>"$E2E_DIR/probe.log" &
PROBE_PID=$!
E2E_PIDS+=("$PROBE_PID")
PROBE_STARTED=$EPOCHREALTIME
# What the test did, in seconds on the probe's clock (near enough), to set beside its xruns.
: > "$E2E_DIR/events.log"
event() { awk -v a="$EPOCHREALTIME" -v b="$PROBE_STARTED" -v e="$*" 'BEGIN { printf "%.3f %s\n", a - b, e }' >> "$E2E_DIR/events.log"; }

wait_count() { # wait_count PATTERN MINIMUM SECONDS
    local deadline=$((SECONDS + $3))
    while ((SECONDS < deadline)); do
        (($(count "$1") >= $2)) && return 0
        sleep 0.2
    done
    return 1
}
last_drive_field() { grep '"ev":"drive"' "$PAGE_LOG" | tail -n1 | grep -o "\"$1\":[0-9]*" | grep -o '[0-9]*$'; }

wait_count '"ev":"ready"' 1 60 || e2e_fail "the face never got the processor's state"
wait_count '"ev":"drive"' 2 30 || e2e_fail "the knob driver does not report"
(($(last_drive_field sets) > 0)) || e2e_fail "the knob driver moved nothing"
sleep 3

# --- the figures at the start ----------------------------------------------------
SOAK_T0=$SECONDS
event "soak starts"
JACK_LOG_FROM=$(($(wc -l < "$E2E_DIR/jackd.log") + 1))
RSS_START=$(rss_kb "$APP_PID")
FD_START=$(fd_count "$APP_PID")
TREE_START=$(tree_names)
ZOMBIES_START=$(zombies)
[[ -z $ZOMBIES_START ]] || say "unreaped children at the start: $ZOMBIES_START"
RSS_WARM="" FD_WARM="" RSS_PEAK=$RSS_START
say "start: RSS $RSS_START kB, $FD_START fds, processes: $TREE_START"
[[ $TREE_START == *tq-webview* ]] || e2e_fail "no web view helper at the start"

# --- the Options menu, the file dialog and the state files ---------------------
# Runs item N (1 to 4) of the Options menu with the pointer, as a user does.
# The popup is a window named "menu": a 2 px border around four items of
# equal height and two 10 px separators (after the first and the third item).
# Every click that has to be repeated is counted and shown in the figures.
options_item() {
    local x y w h menu mx my mw mh item
    read -r x y w h <<<"$(e2e_geometry "$WINDOW")"
    # A window manager gives a clicked window the keyboard focus; Xvfb has
    # none, and JUCE closes at once a menu opened while none of its windows
    # has it. Even so, under Xvfb a click on the button now and then opens
    # no menu; a user clicks again.
    local attempt focus
    for attempt in 1 2 3 4 5; do
        xdotool windowfocus "$WINDOW"
        sleep 0.1
        xdotool mousemove $((x + 38)) $((y + 12)) click 1
        menu=$(e2e_wait_window menu 5) && break
        focus=$(xdotool getwindowfocus 2>/dev/null)
        event "the Options menu did not open (focus: $focus $(xdotool getwindowname "$focus" 2>/dev/null))"
        import -window root "$E2E_DIR/no-menu-$attempt.png" 2>/dev/null
        MENU_RETRIES=$((MENU_RETRIES + 1))
    done
    [[ -n $menu ]] || e2e_fail "the Options menu did not open (windows: $(xwininfo -root -children | grep -o '"[^"]*"' | paste -sd' '))"
    read -r mx my mw mh <<<"$(e2e_geometry "$menu")"
    item=$(((mh - 24) / 4))
    local offsets=(0 $((2 + item / 2)) $((12 + item + item / 2)) $((12 + 2 * item + item / 2)) $((22 + 3 * item + item / 2)))
    xdotool mousemove $((mx + mw / 2)) $((my + offsets[$1]))
    sleep 0.3
    # Held for a moment, as a hand does: the menu looks at the button 20 times a second.
    xdotool mousedown 1
    sleep 0.15
    xdotool mouseup 1
    menu_closes 20 && return 0
    # Now and then a click on the item is not taken under Xvfb (the item shows
    # highlighted, the menu stays); the keyboard's Return runs the highlighted item.
    event "the click on item $1 of the Options menu was not taken; Return pressed"
    MENU_RETRIES=$((MENU_RETRIES + 1))
    xdotool windowfocus "$WINDOW"
    xdotool key Return
    menu_closes 50 && return 0
    import -window root "$E2E_DIR/menu-stays.png" 2>/dev/null
    e2e_fail "the Options menu stayed open after a click on item $1"
}

menu_closes() { # menu_closes TENTHS_OF_A_SECOND
    for _ in $(seq "$1"); do
        xdotool search --onlyvisible --name '^menu$' >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

answer() { printf '%s' "$1" > "$CHOOSER/answer.tmp" && mv "$CHOOSER/answer.tmp" "$CHOOSER/answer"; }

# The state files are read and written by one node process for the whole run
# (started here, as a coprocess), not one per file: starting node takes a
# burst of CPU and memory that the application should not have to share.
# Each request is one line of tab-separated words; each answer one line,
# "ok" and its fields, or "error" and why.
#   read PATH            ok  <ui text>  <drive>     (the file must be a state)
#   mark FROM TO MARK    ok                         (TO: FROM with another ui text)
coproc STATE_FILES {
    exec node -e '
        const fs = require("fs");
        const textOf = (b) => {
            if (b.length < 9 || b.readUInt32LE(0) !== 0x21324356) throw new Error("no state header");
            return b.subarray(8, 8 + b.readInt32LE(4)).toString("utf8").replace(/\0+$/, "");
        };
        const answer = {
            read (path) {
                const xml = textOf(fs.readFileSync(path));
                if (!/^<\?xml[^>]*>\s*<TQPLUGIN[\s>]/.test(xml)) throw new Error("not a state: " + xml.slice(0, 80));
                for (const id of ["drive", "tone", "mix", "out", "bypass"])
                    if (!new RegExp(`<PARAM id="${id}" value="[^"]+"`).test(xml)) throw new Error("no " + id);
                const ui = (xml.match(/<TQPLUGIN[^>]* ui="([^"]*)"/) || [, ""])[1];
                return [ui, xml.match(/<PARAM id="drive" value="([^"]+)"/)[1]];
            },
            mark (from, to, mark) {
                let xml = textOf(fs.readFileSync(from));
                xml = xml.replace(/(<TQPLUGIN[^>]*?) ui="[^"]*"/, `$1 ui="${mark}"`);
                if (!xml.includes(`ui="${mark}"`)) throw new Error("no ui text to replace");
                const text = Buffer.from(xml + "\0", "utf8");
                const head = Buffer.alloc(8);
                head.writeUInt32LE(0x21324356, 0);
                head.writeInt32LE(text.length, 4);
                fs.writeFileSync(to, Buffer.concat([head, text]));
                return [];
            },
        };
        require("readline").createInterface({ input: process.stdin }).on("line", (line) => {
            const [verb, ...args] = line.split("\t");
            let out;
            try { out = ["ok", ...answer[verb](...args)]; } catch (e) { out = ["error", String(e.message).replace(/\s+/g, " ")]; }
            process.stdout.write(out.join("\t") + "\n");
        });
    '
}
E2E_PIDS+=("$STATE_FILES_PID")

state_files() { # state_files VERB ARGS...: prints the answer's fields; fails on an error
    local IFS=$'\t' reply
    printf '%s\n' "$*" >&"${STATE_FILES[1]}"
    IFS= read -r reply <&"${STATE_FILES[0]}" || { echo "the state file reader ended"; return 1; }
    [[ $reply == ok* ]] || { echo "${reply#error$'\t'}"; return 1; }
    printf '%s' "${reply#ok}" | sed 's/^\t//'
}

# Prints "<ui>\t<drive>" of a state file, or fails when it is not a state.
read_state() { state_files read "$1"; }

# A copy of a state file with another "ui" text, as a state of the same format.
marked_copy() { state_files mark "$1" "$2" "$3"; }

# The dialog has been run and has taken its answer.
wait_chooser() { # wait_chooser CALLS_BEFORE
    local deadline=$((SECONDS + 15))
    while ((SECONDS < deadline)); do
        [[ ! -e $CHOOSER/answer ]] && (($(wc -l < "$CHOOSER/calls") > $1)) && return 0
        sleep 0.1
    done
    return 1
}

MENU_RETRIES=0 SAVES=0 LOADS=0 LAST_SAVED="" EXPECT_UI="" DRIVES=()
save_state() {
    local file="$STATES/save-$((SAVES + 1)).tqstate" calls fields
    calls=$(wc -l < "$CHOOSER/calls")
    answer "$file"
    event "save $((SAVES + 1))"
    options_item 2
    wait_chooser "$calls" || e2e_fail "saving: the file dialog was never asked"
    tail -n1 "$CHOOSER/calls" | grep -q -- '--save' || e2e_fail "saving: the dialog was not a save dialog: $(tail -n1 "$CHOOSER/calls")"
    for _ in $(seq 50); do [[ -s $file ]] && break; sleep 0.1; done
    [[ -s $file ]] || e2e_fail "saving: no state file was written"
    fields=$(read_state "$file") || e2e_fail "saving: $file is not a state file: $fields"
    [[ ${fields%%$'\t'*} == "$EXPECT_UI" ]] \
        || e2e_fail "saving: the state's ui text is '${fields%%$'\t'*}', not '$EXPECT_UI' from the last load"
    DRIVES+=("${fields#*$'\t'}")
    LAST_SAVED=$file
    SAVES=$((SAVES + 1))
}

load_state() {
    local mark="soak-load-$((LOADS + 1))" file="$STATES/load-$((LOADS + 1)).tqstate" calls
    local made
    made=$(marked_copy "$LAST_SAVED" "$file" "$mark") || e2e_fail "cannot make a state file to load: $made"
    calls=$(wc -l < "$CHOOSER/calls")
    answer "$file"
    event "load $((LOADS + 1))"
    options_item 3
    wait_chooser "$calls" || e2e_fail "loading: the file dialog was never asked"
    tail -n1 "$CHOOSER/calls" | grep -q -- '--save' && e2e_fail "loading: the dialog was a save dialog"
    # The restore makes the editor send the face a full state with the loaded text.
    wait_count "\"ui\":\"$mark\"" 1 30 || e2e_fail "loading: the loaded state ($mark) never reached the face"
    EXPECT_UI=$mark
    LOADS=$((LOADS + 1))
}

# --- the run ------------------------------------------------------------------
KILLS=0 RECOVERY_MAX=0 KILLED_AT=-1 NEXT_KILL=$KILL_EVERY NEXT_STATE=$STATE_EVERY NEXT_SAMPLE=0
: > "$E2E_DIR/rss.log"
ready_count() { count '"ev":"ready"'; }

kill_helper() { # kills the living helper (left in $helper) and notes when
    helper=$(helper_pid)
    [[ -n $helper ]] || e2e_fail "no web view helper to kill"
    READY_BEFORE_KILL=$(ready_count)
    kill -KILL "$helper"
    event "helper killed"
    KILLED_AT=$SECONDS
    KILLS=$((KILLS + 1))
}
READY_BEFORE_KILL=0

check_recovery() { # notes when the face that the last kill took is back
    ((KILLED_AT >= 0)) || return 0
    if (($(ready_count) > READY_BEFORE_KILL)); then
        local took=$((SECONDS - KILLED_AT))
        ((took > RECOVERY_MAX)) && RECOVERY_MAX=$took
        KILLED_AT=-1
        event "face back"
    elif ((SECONDS - KILLED_AT > 40)); then
        e2e_fail "the face did not come back within 40 s of the helper's death"
    fi
}

while (($(elapsed) < DURATION)); do
    kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the application died"
    kill -0 "$PROBE_PID" 2>/dev/null || e2e_fail "the probe stopped early: $(cat "$E2E_DIR/probe.log")"
    now=$(elapsed)
    check_recovery

    if ((now >= NEXT_SAMPLE)); then
        rss=$(rss_kb "$APP_PID")
        echo "$now $rss $(fd_count "$APP_PID")" >> "$E2E_DIR/rss.log"
        ((rss > RSS_PEAK)) && RSS_PEAK=$rss
        if [[ -z $RSS_WARM ]] && ((now >= WARMUP)); then
            RSS_WARM=$rss FD_WARM=$(fd_count "$APP_PID")
            say "after the warm-up: RSS $RSS_WARM kB, $FD_WARM fds"
        fi
        NEXT_SAMPLE=$((now + 1))
    fi

    if ((now >= NEXT_KILL)); then
        ((KILLED_AT < 0)) || e2e_fail "the face had not come back from the last kill when the next was due"
        kill_helper
        NEXT_KILL=$((NEXT_KILL + KILL_EVERY))
        ((KILLS % 5 == 1)) && say "helper $helper killed ($KILLS so far); $SAVES saves, $LOADS loads"
    fi

    # Not while the face comes back from a kill: a menu opened in that second
    # has been seen to stop taking clicks and keys (once in some 400 uses).
    if ((now >= NEXT_STATE && KILLED_AT < 0)); then
        if ((SAVES == 0 || SAVES <= LOADS)); then save_state; else load_state; fi
        NEXT_STATE=$((NEXT_STATE + STATE_EVERY))
        ((NEXT_STATE > $(elapsed))) || NEXT_STATE=$(($(elapsed) + 1))
    fi

    sleep 0.2
done
RAN=$(elapsed)

# One more save shows the last load (or the last knob moves) in a file.
for _ in $(seq 200); do
    check_recovery
    ((KILLED_AT < 0)) && break
    sleep 0.2
done
save_state

# A last kill at the very end is due now too: the end is judged after a restart.
((RAN >= NEXT_KILL)) && kill_helper

# --- the figures at the end --------------------------------------------------------
for _ in $(seq 200); do
    check_recovery
    ((KILLED_AT < 0)) && break
    sleep 0.2
done
check_recovery
((KILLED_AT < 0)) || e2e_fail "the face did not come back after the last kill"
# Until the new face reports, and the old helper's processes have had time to go.
DRIVES_BEFORE=$(count '"ev":"drive"')
wait_count '"ev":"drive"' $((DRIVES_BEFORE + 2)) 30 || e2e_fail "the knob driver stopped reporting"
sleep 3
RSS_END=$(rss_kb "$APP_PID")
FD_END=$(fd_count "$APP_PID")
TREE_END=$(tree_names)
# Only children that died during the soak count; the start-up's are shown above.
ZOMBIES=$(comm -13 <(sort <<<"$ZOMBIES_START") <(zombies | sort) | grep .)
STRAYS=$(strays)
((RSS_END > RSS_PEAK)) && RSS_PEAK=$RSS_END
echo "$(elapsed) $RSS_END $FD_END" >> "$E2E_DIR/rss.log"
say "end: RSS $RSS_END kB, $FD_END fds, processes: $TREE_END"

SOAK_LOG="$E2E_DIR/jackd-soak.log" # what jackd said from the start figures to the end ones
tail -n +"$JACK_LOG_FROM" "$E2E_DIR/jackd.log" > "$SOAK_LOG"

kill -INT "$PROBE_PID"
for _ in $(seq 100); do kill -0 "$PROBE_PID" 2>/dev/null || break; sleep 0.1; done
wait "$PROBE_PID" 2>/dev/null
HEARD=$(cat "$E2E_DIR/probe.json")
[[ -n $HEARD ]] || e2e_fail "the probe printed nothing: $(cat "$E2E_DIR/probe.log")"

kill -TERM "$APP_PID"
QUIT="status 0"
if ! e2e_wait_exit; then
    QUIT="none within 20 s"
elif ((APP_STATUS != 0)); then
    QUIT="status $APP_STATUS"
fi

# jackd reports each cycle that went wrong: first "JackTimedDriver::Process
# XRun" when the server's own cycle started late, then a line for each client
# that had not finished, with its state, then "Process error". A client still
# "Triggered" had been woken but never got a processor in the whole period: it
# was waiting inside JACK's library, running none of its own code, so that is
# the machine's doing (a virtual CPU taken away, on a shared host). A client
# still "Running" was inside its process callback. A cycle is the
# application's fault when it was still running its callback and nothing else
# went wrong: the server was on time and the probe (which only copies a sine)
# had finished.
read -r APP_XRUNS APP_NOT_STARTED APP_WITH_OTHERS PROBE_LATE SERVER_LATE < <(awk -v app="JackEngine::XRun: client = $CLIENT " '
    function cycle_end() {
        if (a && !p && !s) { if (running) alone++; else unstarted++ } else if (a) shared++
        if (p) probe++
        a = p = s = running = 0; inCycle = 0
    }
    /JackEngine::XRun: client = / {
        if (!inCycle) { inCycle = 1; s = prev ~ /JackTimedDriver::Process XRun/ }
        if (index($0, app) == 1) { a = 1; running = $0 !~ /state = Triggered$/ }
        if (index($0, "JackEngine::XRun: client = tq_probe ") == 1) p = 1
    }
    /JackTimedDriver::Process XRun/ { late++ }
    /ProcessGraphAsyncMaster: Process error/ { cycle_end() }
    { prev = $0 }
    END { if (inCycle) cycle_end(); print alone + 0, unstarted + 0, shared + 0, probe + 0, late + 0 }' "$SOAK_LOG")
# Isolated overruns the machine may account for: one, and one more for each ten minutes.
XRUN_ALLOWANCE=$((1 + RAN / 600))
SETS=0 GESTURES=0 PRESSES=0
# Each face's counters start at zero; its last report holds its totals.
while read -r s g p; do
    SETS=$((SETS + s)) GESTURES=$((GESTURES + g)) PRESSES=$((PRESSES + p))
done < <(awk '/"ev":"hello"/ { if (line) print line; line = "" }
              /"ev":"drive"/ { match($0, /"sets":[0-9]+/); s = substr($0, RSTART + 7, RLENGTH - 7)
                               match($0, /"gestures":[0-9]+/); g = substr($0, RSTART + 11, RLENGTH - 11)
                               match($0, /"presses":[0-9]+/); p = substr($0, RSTART + 10, RLENGTH - 10)
                               line = s " " g " " p }
              END { if (line) print line }' "$PAGE_LOG")
DISTINCT_DRIVES=$(printf '%s\n' "${DRIVES[@]}" | sort -u | wc -l)
FACES=$(count '"ev":"hello"')

# The probe's verdict, channel by channel: "heard finite gaps longestGapMs endsAtS quietest_dBFS rms_dBFS".
probe_channels() {
    node -e '
        const h = JSON.parse(process.argv[1]);
        const db = (x) => (20 * Math.log10(Math.max(x, 1e-9))).toFixed(1);
        for (const c of h.channels)
            console.log([c.heard, c.finite, c.gaps, c.longestGapMs.toFixed(1), c.longestGapEndsAtS.toFixed(1),
                         db(c.quietestBlockPeak), db(c.rms)].join(" "));
    ' "$HEARD"
}
CHANNELS=$(probe_channels) || e2e_fail "unreadable probe result: $HEARD"
WATCHED=$(node -e 'process.stdout.write(JSON.parse(process.argv[1]).seconds.toFixed(0))' "$HEARD")
NOTIFIED=$(node -e 'process.stdout.write(String(JSON.parse(process.argv[1]).xruns))' "$HEARD")
LONGEST_GAP=$(awk 'BEGIN { m = 0 } { if ($4 + 0 > m) m = $4 + 0 } END { printf "%.1f", m }' <<<"$CHANNELS")

cat <<REPORT
Soak of $TITLE: $RAN s, $WATCHED s of its output watched; JACK dummy backend, 48 kHz, $E2E_JACK_PERIOD frames a period, real-time
  resident memory   start $RSS_START kB, after the ${WARMUP} s warm-up $RSS_WARM kB, end $RSS_END kB (peak $RSS_PEAK kB):
                    $((RSS_END - RSS_WARM)) kB growth after the warm-up (limit $RSS_LIMIT_KB kB)
  file descriptors  start $FD_START, after the warm-up $FD_WARM, end $FD_END
  processes         start $(wc -w <<<"$TREE_START") [$TREE_START]; end $(wc -w <<<"$TREE_END") [$TREE_END];
                    unreaped children: $(grep -c . <<<"$ZOMBIES_START") at the start, $(grep -c . <<<"$ZOMBIES") more at the end;
                    left behind: $(grep -c . <<<"$STRAYS")
  xruns             caused by the application: $APP_XRUNS (up to $XRUN_ALLOWANCE let pass as the machine's); missed by it, never woken: $APP_NOT_STARTED;
                    missed by it with the probe or a late server: $APP_WITH_OTHERS;
                    by the probe: $PROBE_LATE; server cycles late: $SERVER_LATE (jackd, during the soak);
                    notified to the probe, start-up included: $NOTIFIED
  output            longest gap $LONGEST_GAP ms (silence: a 1 ms block under -100 dBFS)
REPORT
n=0
while read -r heard finite gaps longest ends quietest rms; do
    n=$((n + 1))
    echo "    channel $n       $gaps gaps, longest $longest ms; quietest 1 ms block $quietest dBFS, RMS $rms dBFS"
done <<<"$CHANNELS"
echo "  quit at SIGTERM   $QUIT"
echo "  exercised         $KILLS helper kills (the face back within ${RECOVERY_MAX} s at worst), $SAVES saves, $LOADS loads,"
echo "                    $FACES faces, $GESTURES knob gestures, $SETS parameter changes, $PRESSES power button presses;"
echo "                    Options menu: $MENU_RETRIES clicks repeated"

# The first xruns beside what the test had just done.
node -e '
    const h = JSON.parse(process.argv[1]);
    const events = require("fs").readFileSync(process.argv[2], "utf8").trim().split("\n")
        .map((l) => { const i = l.indexOf(" "); return { t: Number(l.slice(0, i)), what: l.slice(i + 1) }; });
    // The file dialogs, on the same clock: the application starts one for every save and load.
    const started = Number(process.argv[3]);
    require("fs").readFileSync(process.argv[4], "utf8").trim().split("\n").filter(Boolean).forEach((l) => {
        const [when, ...args] = l.split(" ");
        events.push({ t: Number(when) - started, what: "file dialog (" + (args.includes("--save") ? "save" : "load") + ") started" });
    });
    events.sort((a, b) => a.t - b.t);
    const start = (events.find((e) => e.what === "soak starts") || { t: 0 }).t;
    const during = h.xrunsAt.filter((t) => t >= start);
    during.slice(0, 10).forEach((t) => {
        const before = events.filter((e) => e.t <= t).pop();
        console.log("  xrun notified at " + (t - start).toFixed(1) + " s, " + (t - before.t).toFixed(2) + " s after: " + before.what);
    });
' "$HEARD" "$E2E_DIR/events.log" "$PROBE_STARTED" "$CHOOSER/calls"

# --- the verdict ----------------------------------------------------------------------
# Every check is made and every failure listed: one long run tells all it found.
FAILURES=()
fault() { FAILURES+=("$*"); }
((n >= 2)) || fault "fewer than two output channels watched"
n=0
while read -r heard finite gaps longest ends quietest rms; do
    n=$((n + 1))
    [[ $heard == true ]] || fault "channel $n: the tone never came through"
    [[ $finite == true ]] || fault "channel $n: non-finite output"
    awk -v g="$longest" -v l="$GAP_LIMIT_MS" 'BEGIN { exit !(g <= l) }' \
        || fault "channel $n: the output fell silent for $longest ms ($gaps gaps; the longest ended $ends s into the watch)"
done <<<"$CHANNELS"
((APP_XRUNS <= XRUN_ALLOWANCE)) \
    || fault "the application's process callback overran $APP_XRUNS JACK cycles, more than the $XRUN_ALLOWANCE a shared machine may account for (jackd's log during the soak: jackd-soak.log)"
if [[ -z $RSS_WARM ]]; then
    fault "the warm-up ($WARMUP s) did not end within the run"
elif ((RSS_END - RSS_WARM >= RSS_LIMIT_KB)); then
    fault "resident memory grew by $((RSS_END - RSS_WARM)) kB after the warm-up (limit $RSS_LIMIT_KB kB; samples in rss.log)"
fi
[[ $QUIT == "status 0" ]] || fault "the application did not quit cleanly at SIGTERM after the soak: $QUIT"
((FD_END <= FD_START)) || fault "file descriptors leaked: $FD_START at the start, $FD_END at the end"
[[ $TREE_END == "$TREE_START" ]] || fault "the process tree changed: [$TREE_START] -> [$TREE_END]"
[[ -z $ZOMBIES ]] || fault "unreaped children: $(paste -sd, <<<"$ZOMBIES")"
[[ -z $STRAYS ]] || fault "processes started by the application outlived its tree: $(paste -sd, <<<"$STRAYS")"
((KILLS == RAN / KILL_EVERY)) || fault "$KILLS helper kills in $RAN s, not one every $KILL_EVERY s"
((SAVES + LOADS >= RAN / STATE_EVERY / 2)) || fault "only $SAVES saves and $LOADS loads in $RAN s"
((LOADS >= 1)) || fault "no state was loaded"
((DISTINCT_DRIVES >= 2)) || fault "the saved states all hold the same drive: the knob moves never reached the processor"
((FACES == KILLS + 1)) || fault "$FACES faces started for $KILLS helper kills"
# about two a second when the page keeps its timers; a machine busy beside
# the soak slows them, and one every two seconds still moves the knobs throughout
((GESTURES >= RAN / 2)) || fault "only $GESTURES knob gestures in $RAN s"

if ((${#FAILURES[@]})); then
    printf 'FAIL: %s\n' "${FAILURES[@]}"
    e2e_fail "${#FAILURES[@]} of the soak's checks failed"
fi
echo "PASS"
