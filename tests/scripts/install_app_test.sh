#!/usr/bin/env bash
# scripts/install.sh: installs the application under a prefix, with its helper,
# desktop entry and icons; the installed copy runs from there (found through
# the link on the PATH) and paints its face; an install while it runs replaces
# it without disturbing it; --uninstall leaves nothing of ours behind.
#   install_app_test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR=$(realpath "$1")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TITLE="Tarquel Vuvorodiv Dozi"
source "$ROOT/tests/e2e/lib.sh"
e2e_require Xvfb jackd xdotool import xwininfo desktop-file-validate
e2e_setup

P="$E2E_DIR/prefix with space"
ID=com.tqzararo.tarquelvuvorodivdozi
install() { INSTALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/install.sh" --no-build --test-build "$@" >>"$E2E_DIR/install.log" 2>&1; }

install --prefix "$P" || { cat "$E2E_DIR/install.log"; e2e_fail "install failed"; }
for f in "bin/tarquel-vuvorodiv-dozi" "lib/tarquel-vuvorodiv-dozi/$TITLE" "lib/tarquel-vuvorodiv-dozi/tq-webview" \
         "lib/tarquel-vuvorodiv-dozi/tq-webview-extensions/libtq-stream.so" \
         "share/applications/$ID.desktop" "share/icons/hicolor/scalable/apps/$ID.svg" \
         "share/icons/hicolor/16x16/apps/$ID.png" "share/icons/hicolor/512x512/apps/$ID.png"; do
    [[ -e "$P/$f" ]] || e2e_fail "not installed: $f"
done
desktop-file-validate "$P/share/applications/$ID.desktop" || e2e_fail "the desktop entry does not validate"
grep -qxF "Exec=\"$P/bin/tarquel-vuvorodiv-dozi\"" "$P/share/applications/$ID.desktop" \
    || e2e_fail "the desktop entry does not start the installed copy: $(grep Exec= "$P/share/applications/$ID.desktop")"

# The installed copy, started as the desktop entry starts it.
APP="$P/bin/tarquel-vuvorodiv-dozi"
e2e_write_jack_settings ""
e2e_launch installed
e2e_wait_painted "$WINDOW" || e2e_fail "the installed application painted no face within 30 s"
HELPER=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
[[ $(readlink "/proc/${HELPER:-0}/exe") == "$P/lib/tarquel-vuvorodiv-dozi/tq-webview" ]] \
    || e2e_fail "the running helper is not the installed one: $(readlink "/proc/${HELPER:-0}/exe")"

# Installed again while it runs: each file is renamed into place, the running
# program keeps its own copy and goes on.
install --prefix "$P" || { cat "$E2E_DIR/install.log"; e2e_fail "an install over a running copy failed"; }
kill -0 "$APP_PID" 2>/dev/null || e2e_fail "the running copy ended when installed over"
kill "$APP_PID"; e2e_wait_exit

install --uninstall --prefix "$P" || { cat "$E2E_DIR/install.log"; e2e_fail "uninstall failed"; }
left=$(find "$P" \( -type f -o -type l \) ! -name mimeinfo.cache ! -name icon-theme.cache)
[[ -z $left ]] || e2e_fail "left after uninstall: $left"
[[ ! -e "$P/lib/tarquel-vuvorodiv-dozi" && ! -e "$P/share/tarquel-vuvorodiv-dozi" ]] || e2e_fail "our folders are left"
install --uninstall --prefix "$P" && e2e_fail "a second uninstall claimed success"
echo "PASS: installed, ran from the prefix, replaced while running, uninstalled"
