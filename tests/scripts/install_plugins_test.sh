#!/usr/bin/env bash
# scripts/install-plugins.sh: installs the three bundles (with their helper)
# under a prefix and into a home folder's ~/.vst3, ~/.lv2 and ~/.clap, hosts
# find them there (lilv, and Qtractor's scanner for the CLAP),
# an install over an install replaces it, and --uninstall takes them away; an
# install cut short (killed before any of its steps, or on a full disk) leaves
# no second copy a host could find, and --uninstall takes away what it left.
#   install_plugins_test.sh BUILD_DIR   (as root: it mounts a small tmpfs)
set -uo pipefail
BUILD_DIR=$(realpath "$1")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
URI=https://tqzararo.com/plugins/tarquel-vuvorodiv-dozi
fail() { echo "FAIL: $*"; exit 1; }
command -v lv2ls >/dev/null || fail "lv2ls is not installed (scripts/setup.sh installs it)"
CLAP_SCANNER=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n1)
[[ -x $CLAP_SCANNER ]] || fail "Qtractor's plugin scanner is not installed (qtractor; scripts/setup.sh installs it)"
# The name Qtractor's scanner reads from a .clap, or nothing.
clap_name() { printf 'CLAP:%s\n' "$1" | HOME="$WORK/home" QT_QPA_PLATFORM=offscreen timeout 60 "$CLAP_SCANNER" 2>/dev/null | grep '^CLAP|' | cut -d'|' -f2; }

WORK=$(mktemp -d /tmp/tq-install.XXXXXX)
FULL="$WORK/full"
trap 'mountpoint -q "$FULL" && umount "$FULL"; rm -rf "$WORK"' EXIT
install() { INSTALL_BUILD_DIR="$BUILD_DIR" HOME="$WORK/home" "$ROOT/scripts/install-plugins.sh" --no-build --test-build "$@"; }

check_installed() {
    local vst3=$1 lv2=$2 clap=$3
    for f in "$vst3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux/Tarquel Vuvorodiv Dozi.so" \
             "$vst3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux/tq-webview" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/libTarquel Vuvorodiv Dozi.so" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/tq-webview" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/manifest.ttl" \
             "$clap/Tarquel Vuvorodiv Dozi/Tarquel Vuvorodiv Dozi.clap" \
             "$clap/Tarquel Vuvorodiv Dozi/tq-webview" \
             "$vst3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux/tq-webview-extensions/libtq-stream.so" \
             "$lv2/Tarquel Vuvorodiv Dozi.lv2/tq-webview-extensions/libtq-stream.so" \
             "$clap/Tarquel Vuvorodiv Dozi/tq-webview-extensions/libtq-stream.so"; do
        [[ -f $f ]] || fail "not installed: $f"
    done
    [[ -x "$lv2/Tarquel Vuvorodiv Dozi.lv2/tq-webview" ]] || fail "the installed helper cannot run"
    [[ $(LV2_PATH="$lv2" HOME="$WORK/home" lv2ls) == "$URI" ]] || fail "lv2ls does not find the installed plugin in $lv2"
    [[ -x "$clap/Tarquel Vuvorodiv Dozi/tq-webview" ]] || fail "the installed CLAP's helper cannot run"
    [[ $(clap_name "$clap/Tarquel Vuvorodiv Dozi/Tarquel Vuvorodiv Dozi.clap") == "Tarquel Vuvorodiv Dozi" ]] \
        || fail "Qtractor's scanner does not load the installed CLAP in $clap"
}

for target in prefix home; do
    if [[ $target == prefix ]]; then
        args=(--prefix "$WORK/usr"); vst3="$WORK/usr/lib/vst3"; lv2="$WORK/usr/lib/lv2"; clap="$WORK/usr/lib/clap"
    else
        args=(); vst3="$WORK/home/.vst3"; lv2="$WORK/home/.lv2"; clap="$WORK/home/.clap"
    fi
    install "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "install ($target) failed"; }
    check_installed "$vst3" "$lv2" "$clap"
    touch "$lv2/Tarquel Vuvorodiv Dozi.lv2/stale-file" "$clap/Tarquel Vuvorodiv Dozi/stale-file"
    install "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "reinstall ($target) failed"; }
    for stale in "$lv2/Tarquel Vuvorodiv Dozi.lv2/stale-file" "$clap/Tarquel Vuvorodiv Dozi/stale-file"; do
        [[ ! -e $stale ]] || fail "a reinstall kept a file of the old bundle: $stale"
    done
    check_installed "$vst3" "$lv2" "$clap"
    install --uninstall "${args[@]}" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "uninstall ($target) failed"; }
    [[ -z $(ls -A "$vst3") && -z $(ls -A "$lv2") && -z $(ls -A "$clap") ]] \
        || fail "uninstall ($target) left: $(ls -A "$vst3" "$lv2" "$clap")"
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

# After an install cut short under prefix $1: lilv (which reads every folder
# in an LV2 folder, hidden ones too) finds the plugin at most once, the
# scanned folders hold nothing but the bundles, and --uninstall leaves
# nothing of ours (only the prefix's own lib/vst3 and lib/lv2).
check_cut() {
    local p=$1 what=$2 found extra
    found=$(LV2_PATH="$p/lib/lv2" HOME="$WORK/home" lv2ls 2>"$WORK/lv2ls.err" | grep -cxF "$URI")
    ((found <= 1)) || fail "$what: lv2ls lists the plugin $found times"
    ! grep -q "Duplicate plugin" "$WORK/lv2ls.err" || fail "$what: lilv finds two copies: $(cat "$WORK/lv2ls.err")"
    extra=$(find "$p/lib/vst3" "$p/lib/lv2" "$p/lib/clap" -mindepth 1 -maxdepth 1 \
                ! -name "Tarquel Vuvorodiv Dozi.vst3" ! -name "Tarquel Vuvorodiv Dozi.lv2" ! -name "Tarquel Vuvorodiv Dozi" 2>/dev/null)
    [[ -z $extra ]] || fail "$what: left where hosts scan: $extra"
    check_uninstall "$p" "$what"
}
check_uninstall() {
    local p=$1 what=$2 left
    install --uninstall --prefix "$p" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "$what: uninstall failed"; }
    left=$(find "$p" -mindepth 1 ! -path "$p/lib" ! -path "$p/lib/vst3" ! -path "$p/lib/lv2" ! -path "$p/lib/clap" 2>/dev/null)
    [[ -z $left ]] || fail "$what: left after uninstall: $left"
}

# Stopped before each step in turn, into an empty prefix and over an installed
# copy: by SIGKILL (nothing of its own cleans up) and by Ctrl+C (SIGINT: it
# takes its staged copy away and gives an installed copy back its place).
for sig in KILL INT; do
    for over in fresh over; do
        p="$WORK/cut-$over"
        for ((n = 1; ; n++)); do
            ((n <= 60)) || fail "more than 60 steps: the signal never stopped the install"
            rm -rf "$p"
            if [[ $over == over ]]; then
                install --prefix "$p" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "install ($over) failed"; }
            fi
            TQ_TEST_ONLY_INSTALL_KILL_AT=$n TQ_TEST_ONLY_INSTALL_SIGNAL=$sig install --prefix "$p" > "$WORK/log" 2>&1
            rc=$?
            ((rc == 0)) && break
            what="$over, SIG$sig before step $n"
            ((rc == 128 + $(kill -l "$sig"))) || { cat "$WORK/log"; fail "$what: the install failed ($rc) instead"; }
            if [[ $sig == INT ]]; then
                left=$(find "$p" -mindepth 1 -maxdepth 2 ! -path "$p/lib" ! -path "$p/lib/vst3" ! -path "$p/lib/lv2" ! -path "$p/lib/clap" 2>/dev/null)
                [[ -z $left ]] || fail "$what: left beside the bundles: $left"
                if [[ $over == over ]]; then
                    [[ -d "$p/lib/vst3/Tarquel Vuvorodiv Dozi.vst3" ]] || fail "$what: the installed VST3 is gone"
                    [[ $(LV2_PATH="$p/lib/lv2" lv2ls 2>/dev/null) == "$URI" ]] || fail "$what: the installed LV2 is gone"
                    [[ -f "$p/lib/clap/Tarquel Vuvorodiv Dozi/Tarquel Vuvorodiv Dozi.clap" ]] || fail "$what: the installed CLAP is gone"
                fi
            fi
            check_cut "$p" "$what"
        done
        ((n > 2)) || fail "the install was never stopped: it has no steps to stop at"
        echo "$over, SIG$sig before each of $((n - 1)) steps: nothing doubled and all undone"
    done
done

# The hidden copy an older version of this script staged in the scanned
# folder and left when cut short: an install and --uninstall take it away.
p="$WORK/older"
for action in install uninstall; do
    mkdir -p "$p/lib/lv2"
    cp -R "$BUILD_DIR/TarquelDozi_artefacts/Release/LV2/Tarquel Vuvorodiv Dozi.lv2" "$p/lib/lv2/.Tarquel Vuvorodiv Dozi.lv2.new"
    if [[ $action == install ]]; then
        install --prefix "$p" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "install over an older version's hidden copy failed"; }
        [[ ! -e "$p/lib/lv2/.Tarquel Vuvorodiv Dozi.lv2.new" ]] || fail "an install kept an older version's hidden copy"
    else
        check_uninstall "$p" "an older version's hidden copy"
    fi
done
echo "an older version's hidden copy: taken away by an install and by --uninstall"

# A disk that fills up: room for the VST3 bundle and half the LV2 one.
kb=$(( $(du -sk "$BUILD_DIR/TarquelDozi_artefacts/Release/VST3" | cut -f1) \
     + $(du -sk "$BUILD_DIR/TarquelDozi_artefacts/Release/LV2" | cut -f1) / 2 + 64 ))
mkdir -p "$FULL"
mount -t tmpfs -o size=${kb}k tmpfs "$FULL" || fail "cannot mount a tmpfs (this test runs as root)"
if install --prefix "$FULL/usr" > "$WORK/log" 2>&1; then fail "an install onto a full disk claimed success"; fi
grep -q "No space left" "$WORK/log" || { cat "$WORK/log"; fail "the full disk was not reported"; }
check_cut "$FULL/usr" "full disk"
echo "full disk: the install fails, nothing doubled and all undone"
echo "PASS"
