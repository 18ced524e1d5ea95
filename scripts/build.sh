#!/usr/bin/env bash
# Configures and builds the project (Release, with the test hooks) into build/
# (or $BUILD_DIR); arguments are passed to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TEST_HOOKS=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
