#!/usr/bin/env bash
# The clang build with AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/
# (or $FUZZ_BUILD_DIR): the libFuzzer harnesses, and the C++ unit and engine suites.
#   scripts/fuzz.sh [SECONDS] [NAME...]   every harness, or the named ones: each replays its committed
#                                         corpus once, then fuzzes for SECONDS (default 60)
#   scripts/fuzz.sh --quick               what ctest's fuzz runs: every harness, its corpus, then 15 s
#   scripts/fuzz.sh --suites [ctest args] what ctest's sanitized_suites runs: every suite gtest lists
#                                         (not the hosts, the live web view or the end-to-end scripts)
# Harnesses: frame_reader, wav, state, face. Crashes are written to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
# One configuration for both uses, so neither rebuilds what the other built.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTQ_FUZZ=ON >/dev/null

# JUCE's singletons are released by the framework at exit, not tracked per test.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [[ ${1:-} == --suites ]]; then
    shift
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target tq_unit_suites
    # The tests whose command is one of those suites, by number: this tree also
    # lists the product's other tests, whose programs it does not build.
    numbers=$(ctest --test-dir "$BUILD_DIR" -N -V | awk -v list="$BUILD_DIR/unit_suites.txt" '
        BEGIN { while ((getline exe < list) > 0) if (exe != "") suites[exe] = 1 }
        match ($0, /^[0-9]+: Test command: /) {
            n = $0; sub (/:.*/, "", n)
            cmd = substr ($0, RLENGTH + 1)
            for (exe in suites)
                if (cmd == exe || index (cmd, exe " ") == 1) { printf ",%s", n; break }
        }')
    if [[ -z $numbers ]]; then
        echo "fuzz.sh --suites: no test of the suites in $BUILD_DIR/unit_suites.txt"
        exit 1
    fi
    exec ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 1200 -I "0,0,0$numbers" "$@"
fi

SECONDS_EACH=60
if [[ ${1:-} == --quick ]]; then
    SECONDS_EACH=15; shift
elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
    SECONDS_EACH=$1; shift
fi
NAMES=("$@")
((${#NAMES[@]})) || NAMES=(frame_reader wav state face)

cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${NAMES[@]/#/fuzz_}"

mkdir -p "$BUILD_DIR/findings"
status=0
for name in "${NAMES[@]}"; do
    corpus="tests/fuzz/$name/corpus"
    work="$BUILD_DIR/corpus-$name"   # what the run adds stays out of the source tree
    mkdir -p "$work"
    exe="$BUILD_DIR/tests/fuzz/fuzz_$name"
    log="$BUILD_DIR/fuzz-$name.log"
    options=(-max_len=70000 -timeout=10 -rss_limit_mb=4096 -artifact_prefix="$BUILD_DIR/findings/$name-")
    # Every committed input once, on its own: a regression input that crashes again fails here.
    if ! "$exe" "${options[@]}" -runs=0 "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz: $name FAILED on its committed corpus; the input is in $BUILD_DIR/findings/"
        status=1
        continue
    fi
    echo "fuzz: $name replayed $(find "$corpus" -type f | wc -l) corpus inputs, fuzzing for $SECONDS_EACH s"
    if ! "$exe" "${options[@]}" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
                "$work" "$corpus" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz: $name FAILED; the input is in $BUILD_DIR/findings/"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::new_units_added" "$log" | sed "s/^/fuzz: $name /"
    fi
done
exit $status
