#!/usr/bin/env bash
# Sets up, builds and runs every test suite (C++, JavaScript, browser, end-to-end) through ctest.
#   scripts/test.sh [ctest args]              the Release build in build/; its ctests fuzz and
#                                             sanitized_suites make clang's ASan + UBSan build in
#                                             build-fuzz/ (scripts/fuzz.sh): the fuzz harnesses and
#                                             the unit and engine suites run there too
#   scripts/test.sh --sanitize [ctest args]   AddressSanitizer + UndefinedBehaviorSanitizer build in
#                                             build-asan/: every C++ suite and the application's end-to-end tests
#                                             (not the plugins in hosts: an instrumented plugin cannot load into
#                                             a host built without the sanitizer runtime)
#   scripts/test.sh --tsan [ctest args]       ThreadSanitizer build in build-tsan/: the suites where the
#                                             audio, message and web view threads meet
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

case "${1:-}" in
    --sanitize)
        shift
        # JUCE's singletons are released by the framework at exit, not tracked per test
        # (and the build itself runs the LV2 plugin to write its description).
        export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        BUILD_DIR=build-asan scripts/build.sh \
            "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g" \
            "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
            "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined"
        # The soak measures resident memory, which here would be the sanitizer's
        # quarantine of freed blocks: it runs in the Release build only. The
        # clang build's runs (fuzz, sanitized_suites) are their own.
        exec ctest --test-dir build-asan --output-on-failure --timeout 1200 --no-tests=error -LE '^plain_build$' "$@"
        ;;
    --tsan)
        shift
        BUILD_DIR=build-tsan scripts/build.sh \
            "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer -g" \
            "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread" \
            "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread" \
            -DTQ_HELPER_WITHOUT_TSAN=ON
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
        exec ctest --test-dir build-tsan --output-on-failure --timeout 1200 --no-tests=error -L '^threads$' "$@"
        ;;
esac

scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 1200 "$@"
