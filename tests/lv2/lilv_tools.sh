#!/usr/bin/env bash
# The LV2 plugin through lilv's command-line tools, with LV2_PATH on the
# build's bundle only: lv2ls lists it, lv2info shows its class, ports and
# latency, its five parameters are control input ports with their symbols,
# names, ranges, defaults and units (Bypass a toggle) and no patch parameter
# is left, and lv2apply renders a file through it that equals tq-render's
# rendering of the same file at the same settings, set with lv2apply -c
# (the defaults, every control moved, Bypass on, the host's own bypass on
# through the enabled port), with the same delay.
#   lilv_tools.sh LV2_FOLDER TQ_RENDER
set -uo pipefail
LV2_FOLDER=$(realpath "$1")
RENDER=$2
URI=https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi
WAV="node $(dirname "$0")/../common/wav.js"

fail() { echo "FAIL: $*"; exit 1; }
for tool in lv2ls lv2info lv2apply node; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup.sh installs it)"
done

WORK=$(mktemp -d /tmp/tq-lilv.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# The plugin's bundle, and LV2's core vocabulary (lv2-dev) for its classes.
mkdir -p "$WORK/core"
ln -s /usr/lib/lv2/core.lv2 "$WORK/core/core.lv2"
[[ -f /usr/lib/lv2/core.lv2/lv2core.ttl ]] || fail "LV2's core vocabulary is not installed (lv2-dev; scripts/setup.sh installs it)"
export LV2_PATH="$LV2_FOLDER:$WORK/core"
export HOME="$WORK" # no ~/.lv2 of the user's

# --- lv2ls: the plugin, and only it, is on this path ---
LISTED=$(lv2ls) || fail "lv2ls failed"
echo "lv2ls: $LISTED"
[[ "$LISTED" == "$URI" ]] || fail "lv2ls lists \"$LISTED\", not <$URI>"

# --- lv2info: class, name, ports, latency ---
lv2info "$URI" > "$WORK/info.txt" 2>&1 || { cat "$WORK/info.txt"; fail "lv2info failed"; }
cat "$WORK/info.txt"
expect_info() { grep -Eq "$1" "$WORK/info.txt" || fail "lv2info does not show: $2"; }
expect_info '^\s*Name:\s+Tarquel Vuvorodiv Dozi$' "the plugin's name"
expect_info '^\s*Class:\s+Distortion Plugin$' "the Distortion class"
expect_info '^\s*Has latency:\s+yes, reported by port [0-9]+' "a latency port"
expect_info '^\s*https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi:UI$' "its UI"
expect_info 'Class:\s+http://lv2plug.in/ns/extensions/ui#X11UI$' "an X11 UI"
for symbol in audio_in_1 audio_in_2 audio_out_1 audio_out_2 latency; do
    expect_info "Symbol:\\s+$symbol\$" "port \"$symbol\""
done
# The event ports can go unconnected (hosts that know only audio and control ports).
awk '/^[[:space:]]*Port [0-9]+:/ { sym = "" } /Symbol: +(events_in|events_out)$/ { sym = $2 } sym != "" && /connectionOptional/ { ok[sym] = 1 }
     END { exit !(ok["events_in"] && ok["events_out"]) }' "$WORK/info.txt" || fail "the event ports are not optional"

# --- the parameters: control input ports, each as the product describes it ---
TTL="$LV2_FOLDER/Tarquel Vuvorodiv Dozi.lv2/dsp.ttl"
! grep -Eq 'patch:(writable|readable)|a lv2:Parameter' "$TTL" || fail "patch parameters are still described"
node -e '
    const fs = require("fs");
    const fail = (m) => { console.log("FAIL: " + m); process.exit(1); };
    const ports = {};
    for (const block of fs.readFileSync(process.argv[1], "utf8").split(/\n\s*Port \d+:\n/).slice(1)) {
        const field = (name) => (new RegExp("^\\s*" + name + ":\\s+(.*)$", "m").exec(block) || [])[1];
        ports[field("Symbol")] = { name: field("Name"), min: Number(field("Minimum")), max: Number(field("Maximum")),
                                   def: Number(field("Default")), block };
    }
    const ttl = fs.readFileSync(process.argv[2], "utf8");
    const expected = [
        // symbol, name, minimum, maximum, default, unit (in the bundle), a toggle
        ["drive",  "Drive",   0,    36,  10,  "units:db", false],
        ["tone",   "Tone",   -100,  100, 0,   "units:pc", false],
        ["mix",    "Mix",     0,    100, 100, "units:pc", false],
        ["out",    "Output", -24,   24,  0,   "units:db", false],
        ["bypass", "Bypass",  0,    1,   0,   null,       true],
    ];
    for (const [symbol, name, min, max, def, unit, toggle] of expected) {
        const p = ports[symbol];
        if (!p) fail("no port \"" + symbol + "\"");
        if (!/lv2core#ControlPort/.test(p.block) || !/lv2core#InputPort/.test(p.block)) fail(symbol + " is not a control input port");
        if (p.name !== name || p.min !== min || p.max !== max || p.def !== def)
            fail(symbol + ": " + JSON.stringify([p.name, p.min, p.max, p.def]) + ", not " + JSON.stringify([name, min, max, def]));
        if (/lv2core#toggled/.test(p.block) !== toggle) fail(symbol + (toggle ? " is no toggle" : " is a toggle"));
        const described = new RegExp("lv2:symbol \"" + symbol + "\" ;[^\\]]*?units:unit (units:\\w+)").exec(ttl);
        if ((described ? described[1] : null) !== unit) fail(symbol + ": unit " + (described && described[1]) + ", not " + unit);
        console.log("port " + symbol + ": " + name + ", " + min + " .. " + max + ", default " + def + (unit ? ", " + unit : "") + (toggle ? ", toggle" : ""));
    }
    // The host bypasses through its own port.
    if (!ports.enabled || !/lv2core#enabled/.test(ports.enabled.block)) fail("no lv2:enabled port for the host bypass");
' "$WORK/info.txt" "$TTL" || exit 1

# --- lv2apply against tq-render ---
# Each case: rate, lv2apply's control settings, the same for tq-render.
# lv2apply runs the plugin one frame at a time (tq-render --block 1).
CASES=(
    "48000||"
    "96000||"
    "48000|-c drive 30 -c tone 50 -c mix 80 -c out -3|--drive 30 --tone 50 --mix 80 --out -3"
    "48000|-c drive 3 -c tone -100 -c mix 35 -c out 12|--drive 3 --tone -100 --mix 35 --out 12"
    "48000|-c drive 30 -c bypass 1|--drive 30 --bypass"
    # The host's own bypass (lv2:enabled) bypasses as the switch does.
    "48000|-c drive 30 -c enabled 0|--drive 30 --bypass"
)
for rate in 48000 96000; do
    $WAV signal "$WORK/in-$rate.wav" "$rate" 1.5 || fail "cannot write the test signal"
    "$RENDER" --block 1 "$WORK/in-$rate.wav" "$WORK/default-$rate.wav" || fail "tq-render failed at $rate Hz"
done
n=0
for c in "${CASES[@]}"; do
    IFS='|' read -r rate controls options <<<"$c"
    n=$((n + 1))
    # shellcheck disable=SC2086 # the settings are words
    lv2apply $controls -i "$WORK/in-$rate.wav" -o "$WORK/lv2-$n.wav" "$URI" > "$WORK/lv2apply.log" 2>&1 \
        || { cat "$WORK/lv2apply.log"; fail "lv2apply failed ($rate Hz, ${controls:-defaults})"; }
    # shellcheck disable=SC2086
    "$RENDER" --block 1 $options "$WORK/in-$rate.wav" "$WORK/render-$n.wav" || fail "tq-render failed ($rate Hz, ${options:-defaults})"
    RESULT=$($WAV compare "$WORK/lv2-$n.wav" "$WORK/render-$n.wav" "$WORK/in-$rate.wav") || fail "cannot compare"
    # A case's settings must make a difference, or the case proves nothing.
    AGAINST=$($WAV compare "$WORK/render-$n.wav" "$WORK/default-$rate.wav" "$WORK/in-$rate.wav") || fail "cannot compare"
    echo "$rate Hz, ${controls:-defaults}: $RESULT"
    node -e '
        const [r, d] = [JSON.parse(process.argv[1]), JSON.parse(process.argv[2])], want = Number(process.argv[3]);
        const moved = process.argv[4] !== "";
        const fail = (m) => { console.log("FAIL: " + m); process.exit(1); };
        if (r.channels[0] !== 2 || r.channels[1] !== 2) fail("not stereo: " + r.channels);
        if (r.frames[0] !== r.frames[1]) fail("lengths differ: " + r.frames);
        if (r.peak < 0.05) fail("the plugin gave next to nothing: peak " + r.peak);
        if (!(r.maxDiff <= 1e-6)) fail("lv2apply and tq-render differ by up to " + r.maxDiff);
        if (r.delays[0] !== want || r.delays[1] !== want) fail("delays " + r.delays + ", not " + want);
        if (moved && !(d.maxDiff > 0.01)) fail("these settings render as the defaults do (" + d.maxDiff + ")");
    ' "$RESULT" "$AGAINST" "$([[ $rate == 48000 ]] && echo 85 || echo 84)" "$controls" || exit 1
done

echo "PASS"
