#!/usr/bin/env bash
# Sets up, builds and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec "build/TarquelDozi_artefacts/Release/Standalone/Tarquel Vuvorodiv Dozi"
