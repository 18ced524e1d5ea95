#!/usr/bin/env bash
# The LV2 plugin through lilv's command-line tools, with LV2_PATH on the
# build's bundle only: lv2ls lists it, lv2info shows its class, ports and
# latency, and lv2apply renders a file through it that equals tq-render's
# rendering of the same file with the same settings (the plugin's defaults;
# lv2apply can only set control ports, and JUCE's plugin parameters are LV2
# patch parameters), with the same delay.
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
awk '/^[[:space:]]*Port [0-9]+:/ { sym = "" } /Symbol: +(in|out)$/ { sym = $2 } sym != "" && /connectionOptional/ { ok[sym] = 1 }
     END { exit !(ok["in"] && ok["out"]) }' "$WORK/info.txt" || fail "the event ports are not optional"

# --- lv2apply against tq-render, two sample rates ---
for rate in 48000 96000; do
    $WAV signal "$WORK/in-$rate.wav" "$rate" 1.5 || fail "cannot write the test signal"
    lv2apply -i "$WORK/in-$rate.wav" -o "$WORK/lv2-$rate.wav" "$URI" > "$WORK/lv2apply.log" 2>&1 \
        || { cat "$WORK/lv2apply.log"; fail "lv2apply failed at $rate Hz"; }
    # lv2apply runs the plugin one frame at a time.
    "$RENDER" --block 1 "$WORK/in-$rate.wav" "$WORK/render-$rate.wav" || fail "tq-render failed at $rate Hz"
    RESULT=$($WAV compare "$WORK/lv2-$rate.wav" "$WORK/render-$rate.wav" "$WORK/in-$rate.wav") || fail "cannot compare"
    echo "$rate Hz: $RESULT"
    node -e '
        const r = JSON.parse(process.argv[1]), want = Number(process.argv[2]);
        const fail = (m) => { console.log("FAIL: " + m); process.exit(1); };
        if (r.channels[0] !== 2 || r.channels[1] !== 2) fail("not stereo: " + r.channels);
        if (r.frames[0] !== r.frames[1]) fail("lengths differ: " + r.frames);
        if (r.peak < 0.05) fail("the plugin gave next to nothing: peak " + r.peak);
        if (!(r.maxDiff <= 1e-6)) fail("lv2apply and tq-render differ by up to " + r.maxDiff);
        if (r.delays[0] !== want || r.delays[1] !== want) fail("delays " + r.delays + ", not " + want);
    ' "$RESULT" "$([[ $rate == 48000 ]] && echo 85 || echo 84)" || exit 1
done

echo "PASS"
