#!/usr/bin/env bash
# The Debian package as a user meets it: built by CPack from this build, its
# dependencies runtime packages only, its files where a desktop expects them,
# and the application started from an extracted copy (no installation, so
# nothing of the build tree can help it) until its face paints.
#   deb_package.sh BUILD_DIR
set -uo pipefail
BUILD=$(realpath "$1")
TITLE="Tarquel Vuvorodiv Dozi"
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require cpack dpkg-deb dpkg-shlibdeps desktop-file-validate Xvfb jackd xdotool import xwininfo
e2e_setup

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$E2E_DIR/pkg" >"$E2E_DIR/cpack.log" 2>&1 \
    || { cat "$E2E_DIR/cpack.log"; e2e_fail "cpack failed"; }
DEB=$(ls "$E2E_DIR"/pkg/*.deb 2>/dev/null | head -1)
[[ -f $DEB ]] || e2e_fail "no .deb made"

# What it depends on: runtime libraries, never a development package.
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/^ *//; s/ *$//' | grep .)
dev=$(grep -E -- '-dev$' <<<"$names")
[[ -z $dev ]] || e2e_fail "depends on development packages: $dev"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libjack-jackd2-0 libasound2 libfreetype6 libc6; do
    grep -qx -- "$lib" <<<"$names" || e2e_fail "no dependency on $lib"
done
dups=$(sort <<<"$names" | uniq -d)
[[ -z $dups ]] || e2e_fail "named twice: $dups"

# Where everything goes.
dpkg-deb -x "$DEB" "$E2E_DIR/root" || e2e_fail "dpkg-deb -x failed"
R="$E2E_DIR/root/usr"
ID=com.tqzararo.tarquelvuvorodivdozi
for f in "bin/tarquel-vuvorodiv-dozi" "lib/tarquel-vuvorodiv-dozi/$TITLE" "lib/tarquel-vuvorodiv-dozi/tq-webview" \
         "share/applications/$ID.desktop" "share/icons/hicolor/scalable/apps/$ID.svg" \
         "share/icons/hicolor/48x48/apps/$ID.png" "share/icons/hicolor/256x256/apps/$ID.png" \
         "lib/vst3/$TITLE.vst3/Contents/x86_64-linux/$TITLE.so" "lib/vst3/$TITLE.vst3/Contents/x86_64-linux/tq-webview" \
         "lib/lv2/$TITLE.lv2/lib$TITLE.so" "lib/lv2/$TITLE.lv2/manifest.ttl" "lib/lv2/$TITLE.lv2/tq-webview" \
         "lib/clap/$TITLE/$TITLE.clap" "lib/clap/$TITLE/tq-webview" \
         "lib/tarquel-vuvorodiv-dozi/tq-webview-extensions/libtq-stream.so" "lib/vst3/$TITLE.vst3/Contents/x86_64-linux/tq-webview-extensions/libtq-stream.so" \
         "lib/lv2/$TITLE.lv2/tq-webview-extensions/libtq-stream.so" "lib/clap/$TITLE/tq-webview-extensions/libtq-stream.so"; do
    [[ -e "$R/$f" ]] || e2e_fail "the package has no /usr/$f"
done
[[ $(readlink "$R/bin/tarquel-vuvorodiv-dozi") == "../lib/tarquel-vuvorodiv-dozi/$TITLE" ]] \
    || e2e_fail "the command is not a relative link to the application"
identify -format '%w %h' "$R/share/icons/hicolor/48x48/apps/$ID.png" | grep -qx '48 48' || e2e_fail "the 48 px icon is not 48 px"

desktop-file-validate "$R/share/applications/$ID.desktop" || e2e_fail "the desktop entry does not validate"
entry() { grep -m1 "^$1=" "$R/share/applications/$ID.desktop" | cut -d= -f2-; }
[[ $(entry Exec) == '"/usr/bin/tarquel-vuvorodiv-dozi"' ]] || e2e_fail "desktop entry Exec: $(entry Exec)"
[[ $(entry Categories) == "AudioVideo;Audio;" ]] || e2e_fail "desktop entry Categories: $(entry Categories)"
[[ $(entry Icon) == "$ID" && $(entry Name) == "$TITLE" && -n $(entry Comment) ]] || e2e_fail "desktop entry names"

# Shipped helpers only: none of the test hooks' names is in them.
for helper in "$R/lib/tarquel-vuvorodiv-dozi/tq-webview" "$R/lib/vst3/$TITLE.vst3/Contents/x86_64-linux/tq-webview" \
              "$R/lib/lv2/$TITLE.lv2/tq-webview" "$R/lib/clap/$TITLE/tq-webview"; do
    ! grep -q TQ_TEST_ONLY "$helper" || e2e_fail "a packaged helper has the test hooks: $helper"
done

# Started through the link on the PATH, it finds its helper beside itself and paints.
APP="$R/bin/tarquel-vuvorodiv-dozi"
e2e_write_jack_settings ""
e2e_launch package
e2e_wait_painted "$WINDOW" || { import -window root "$E2E_DIR/unpainted.png" 2>/dev/null; e2e_fail "no painted face within 30 s"; }
HELPER=$(pgrep -P "$APP_PID" -x tq-webview | head -1)
[[ -n $HELPER && $(readlink "/proc/$HELPER/exe") == "$R/lib/tarquel-vuvorodiv-dozi/tq-webview" ]] \
    || e2e_fail "the running helper is not the package's: $(readlink "/proc/${HELPER:-0}/exe")"
echo "PASS: package $(basename "$DEB") ($(du -k "$DEB" | cut -f1) kB) starts and paints from an extracted copy"
