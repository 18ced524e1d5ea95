#!/usr/bin/env bash
# Sets up, builds and runs every test suite (C++, JavaScript, browser, end-to-end) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 1200 "$@"
