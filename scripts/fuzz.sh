#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each on its committed corpus.
#   scripts/fuzz.sh [SECONDS] [NAME...]   every harness, or the named ones, SECONDS each (default 60)
#   scripts/fuzz.sh --quick               what ctest runs: frame_reader and wav for 10 seconds each
#                                         (state and face need the whole product built with clang: minutes)
# Harnesses: frame_reader, wav, state, face. Crashes are written to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=60
QUICK=0
if [[ ${1:-} == --quick ]]; then
    SECONDS_EACH=10; QUICK=1; shift
elif [[ ${1:-} =~ ^[0-9]+$ ]]; then
    SECONDS_EACH=$1; shift
fi
NAMES=("$@")
if ((${#NAMES[@]} == 0)); then
    if ((QUICK)); then NAMES=(frame_reader wav); else NAMES=(frame_reader wav state face); fi
fi

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTQ_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "${NAMES[@]/#/fuzz_}"

mkdir -p "$BUILD_DIR/findings"
status=0
for name in "${NAMES[@]}"; do
    corpus="tests/fuzz/$name/corpus"
    work="$BUILD_DIR/corpus-$name"   # what the run adds stays out of the source tree
    mkdir -p "$work"
    exe=$(find "$BUILD_DIR" -name "fuzz_$name" -type f -perm -u+x | head -n1)
    echo "fuzz: $name for $SECONDS_EACH s"
    if ! ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
         "$exe" -max_total_time="$SECONDS_EACH" -max_len=70000 -timeout=10 -rss_limit_mb=4096 \
                -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$name-" \
                "$work" "$corpus" 2>"$BUILD_DIR/fuzz-$name.log"; then
        tail -n 60 "$BUILD_DIR/fuzz-$name.log"
        echo "fuzz: $name FAILED; the input is in $BUILD_DIR/findings/"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::new_units_added" "$BUILD_DIR/fuzz-$name.log" | sed "s/^/fuzz: $name /"
    fi
done
exit $status
