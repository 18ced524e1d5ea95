#!/usr/bin/env bash
# Soak test of the real application: SECONDS (default 600) of audio through it,
# knob moves in its face, state files saved and loaded, and its web view helper
# killed every 30 s, then checks for dropouts, xruns, memory growth and leaked
# descriptors or processes, and prints the figures (tests/soak/soak.sh says
# what exactly). ctest runs the same test for 60 s (soak_60s).
#   scripts/soak.sh [SECONDS]      builds first (scripts/build.sh, into build/ or $BUILD_DIR)
# Environment: SOAK_WARMUP (seconds before memory growth counts), SOAK_JACK_PERIOD (frames).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
exec tests/soak/soak.sh "$BUILD_DIR/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi" \
                        "$BUILD_DIR/tests/e2e/jack_probe" "${1:-600}"
