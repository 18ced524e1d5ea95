#!/bin/sh
# Speed and alias figures of the saturation engine (not part of ctest).
#   scripts/bench.sh [BUILD_DIR]     (default: build-bench)
# Builds tq-bench-engine, tq-bench-alias and tq-bench-state-json (Release) and prints:
#  - real-time factors of the engine per flavour and depth, during a flavour
#    cross-fade, and of a JUCE x4 equiripple-FIR tanh baseline, with the ratio
#    engine/baseline (stereo 48 kHz, 512-sample blocks, one core);
#  - the strongest alias of a full-scale 5 kHz sine at 44.1 kHz per flavour at
#    drive 10 and 24 dB, for the JUCE baseline and for a plain tanh;
#  - the time and size of the face's state as text, JUCE's JSON writer against
#    the web view's event writer.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
ninja -C "$build" -j2 tq-bench-engine tq-bench-alias tq-bench-state-json
echo
"$build/bench/tq-bench-alias"
echo
# Repetitions interleaved at random, so the baseline and the engine share the
# machine's quiet and busy moments; the summary takes the best run of each.
"$build/bench/tq-bench-engine" --benchmark_min_time=0.5 --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
echo
"$build/bench/tq-bench-state-json"
