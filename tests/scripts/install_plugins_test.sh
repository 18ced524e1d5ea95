#!/usr/bin/env bash
# scripts/install-plugins.sh: installs both bundles (with their helper) under a
# prefix and into a home folder's ~/.vst3 and ~/.lv2, hosts find them there,
# an install over an install replaces it, and --uninstall takes them away.
#   install_plugins_test.sh BUILD_DIR
set -uo pipefail
BUILD_DIR=$(realpath "$1")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
URI=https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi
fail() { echo "FAIL: $*"; exit 1; }
command -v lv2ls >/dev/null || fail "lv2ls is not installed (scripts/setup.sh installs it)"

WORK=$(mktemp -d /tmp/tq-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
install() { INSTALL_BUILD_DIR="$BUILD_DIR" HOME="$WORK/home" "$ROOT/scripts/install-plugins.sh" --no-build --test-build "$@"; }

check_installed() {
    local vst3=$1 lv2=$2
    for f in "$vst3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux/Tarquel Vuvorodiv Dozi.so" \
             "$vst3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux/tq-webview" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/libTarquel Vuvorodiv Dozi.so" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/tq-webview" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/manifest.ttl"; do
        [[ -f $f ]] || fail "not installed: $f"
    done
    [[ -x "$lv2/Tarquel Vuvorodiv Dozi.lv2/tq-webview" ]] || fail "the installed helper cannot run"
    [[ $(LV2_PATH="$lv2" HOME="$WORK/home" lv2ls) == "$URI" ]] || fail "lv2ls does not find the installed plugin in $lv2"
}

for target in prefix home; do
    if [[ $target == prefix ]]; then
        args=(--prefix "$WORK/usr"); vst3="$WORK/usr/lib/vst3"; lv2="$WORK/usr/lib/lv2"
    else
        args=(); vst3="$WORK/home/.vst3"; lv2="$WORK/home/.lv2"
    fi
    install "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "install ($target) failed"; }
    check_installed "$vst3" "$lv2"
    touch "$lv2/Tarquel Vuvorodiv Dozi.lv2/stale-file"
    install "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "reinstall ($target) failed"; }
    [[ ! -e "$lv2/Tarquel Vuvorodiv Dozi.lv2/stale-file" ]] || fail "a reinstall kept a file of the old bundle"
    check_installed "$vst3" "$lv2"
    install --uninstall "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "uninstall ($target) failed"; }
    [[ -z $(ls -A "$vst3") && -z $(ls -A "$lv2") ]] || fail "uninstall ($target) left: $(ls -A "$vst3" "$lv2")"
    echo "$target: installed, reinstalled and uninstalled"
done

# The test build carries the helper's test hooks (scripts/build.sh): without
# --test-build the installer refuses it.
HOOKED="$BUILD_DIR/TarquelDozi_artefacts/Release/LV2/Tarquel Vuvorodiv Dozi.lv2/tq-webview"
grep -q TQ_TEST_ONLY_WEBVIEW "$HOOKED" || fail "this test expects the test build (scripts/build.sh), with hooks"
if INSTALL_BUILD_DIR="$BUILD_DIR" HOME="$WORK/home" "$ROOT/scripts/install-plugins.sh" --no-build > "$WORK/log" 2>&1; then
    fail "a build with test hooks was installed without --test-build"
fi
echo "a build with test hooks is refused"
echo "PASS"
