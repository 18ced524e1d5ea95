#!/usr/bin/env bash
# tq-render against a renderer built the usual JUCE way, tool against tool:
# the same 60 s stereo 48 kHz 24-bit music-like file, wall clock, runs of the
# two interleaved, the best of each kept. Prints every run and the ratio.
#   bench/render-speed.sh [BUILD_DIR] [RUNS]    (default: build/, 7 runs each)
# A benchmark, not a test: it prints figures and judges nothing.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:-$ROOT/build}")
RUNS=${2:-7}
cmake --build "$BUILD" --target tq-render tq-bench-juce-render >/dev/null
TQ="$BUILD/tools/tq-render"
JUCE="$BUILD/bench/tq-bench-juce-render"
WORK=$(mktemp -d /tmp/tq-render-speed.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$JUCE" --make-input "$WORK/in.wav" 60

now_ns() { date +%s%N; }
# time_ms TOOL OUT: one render, its wall clock in ms
time_ms() {
    local start end
    start=$(now_ns)
    "$1" "$WORK/in.wav" "$2" >/dev/null
    end=$(now_ns)
    echo $(( (end - start) / 1000000 ))
}
best_tq=""; best_juce=""
for run in $(seq "$RUNS"); do
    # each pair in a different order, so neither always runs on a warm cache
    if (( run % 2 )); then
        t=$(time_ms "$TQ" "$WORK/tq.wav"); j=$(time_ms "$JUCE" "$WORK/juce.wav")
    else
        j=$(time_ms "$JUCE" "$WORK/juce.wav"); t=$(time_ms "$TQ" "$WORK/tq.wav")
    fi
    printf '  run %d: tq-render %5d ms   JUCE-style %5d ms\n' "$run" "$t" "$j"
    [[ -z $best_tq || $t -lt $best_tq ]] && best_tq=$t
    [[ -z $best_juce || $j -lt $best_juce ]] && best_juce=$j
done
awk -v t="$best_tq" -v j="$best_juce" 'BEGIN {
    printf "best: tq-render %d ms, JUCE-style %d ms: tq-render is %.2fx as fast (60 s of stereo 48 kHz, Dozi defaults)\n", t, j, j / t }'
