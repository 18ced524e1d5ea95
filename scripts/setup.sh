#!/usr/bin/env bash
# Installs every system and npm package the build and the tests need.
# Idempotent: apt-get update runs once, and only when something is missing.
set -euo pipefail

cd "$(dirname "$0")/.."

APT_PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    juce-modules-source juce-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libjack-jackd2-dev jackd2
    pipewire pipewire-bin pipewire-jack pipewire-alsa wireplumber dbus-daemon
    libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libgtk-3-dev
    libwebkit2gtk-4.1-dev
    xvfb xdotool x11-utils x11-xserver-utils imagemagick procps gdb
    librsvg2-bin desktop-file-utils dpkg-dev
    lilv-utils jalv ardour lv2-dev
    dpf-source qtractor
    bubblewrap
    clang libclang-rt-14-dev
    chromium
)

# A machine may already carry its own Node.js (with npm); only add Debian's when there is none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    APT_PACKAGES+=(nodejs npm)
fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if ((${#missing[@]})); then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# playwright-core drives Debian's Chromium; it never downloads a browser.
if [[ ! -d node_modules/playwright-core ]] || ! npm ls --silent >/dev/null 2>&1; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund 2>/dev/null \
        || PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund
fi
