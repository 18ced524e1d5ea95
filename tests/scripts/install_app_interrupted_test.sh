#!/usr/bin/env bash
# scripts/install.sh cut short, killed before each of its steps in turn or on
# a full disk: nothing it leaves points at a missing file (the link on the
# PATH, the menu entry), and --uninstall takes away all it left and succeeds.
#   install_app_interrupted_test.sh BUILD_DIR   (as root: it mounts a small tmpfs)
set -uo pipefail
BUILD_DIR=$(realpath "$1")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PKG=tarquel-vuvorodiv-dozi
ID=com.tqzararo.tarquelvuvorodivdozi
fail() { echo "FAIL: $*"; exit 1; }

WORK=$(mktemp -d /tmp/tq-install-app.XXXXXX)
FULL="$WORK/full"
trap 'mountpoint -q "$FULL" && umount "$FULL"; rm -rf "$WORK"' EXIT
# a killed install leaves its staging folder in TMPDIR: here, in WORK
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
install() { INSTALL_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/install.sh" --no-build --test-build "$@"; }

# Files and links under prefix $1, but for the caches the desktop's tools keep.
files_in() { find "$1" -mindepth 1 \( -type f -o -type l \) ! -name mimeinfo.cache ! -name icon-theme.cache; }

check_cut() {
    local p=$1 what=$2 link="$1/bin/$PKG" entry="$1/share/applications/$ID.desktop" exec had rc left
    if [[ -L $link && ! -e $link ]]; then fail "$what: bin/$PKG points at nothing"; fi
    if [[ -e $entry ]]; then
        exec=$(sed -n 's/^Exec="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$entry")
        [[ -x $exec ]] || fail "$what: the menu entry starts $exec, which is not there"
    fi
    had=$(files_in "$p"; find "$p" -mindepth 2 -maxdepth 2 -type d -name "$PKG")
    install --uninstall --prefix "$p" > "$WORK/log" 2>&1
    rc=$?
    # with nothing of ours there, --uninstall says so and fails, as it should
    [[ $rc == 0 || -z $had ]] || { cat "$WORK/log"; fail "$what: --uninstall failed ($rc) with this left: $had"; }
    left=$(files_in "$p"; find "$p" -mindepth 2 -maxdepth 2 -type d -name "$PKG")
    [[ -z $left ]] || fail "$what: left after --uninstall: $left"
}

# Stopped before each step in turn: by SIGKILL (nothing of its own cleans up)
# and by Ctrl+C (SIGINT: it takes its half-copied file and list away).
P="$WORK/prefix"
for sig in KILL INT; do
    for ((n = 1; ; n++)); do
        ((n <= 100)) || fail "more than 100 steps: the signal never stopped the install"
        rm -rf "$P"
        TQ_TEST_ONLY_INSTALL_KILL_AT=$n TQ_TEST_ONLY_INSTALL_SIGNAL=$sig install --prefix "$P" > "$WORK/log" 2>&1
        rc=$?
        ((rc == 0)) && break
        ((rc == 128 + $(kill -l "$sig"))) || { cat "$WORK/log"; fail "SIG$sig, step $n: the install failed ($rc) instead"; }
        if [[ $sig == INT ]]; then
            left=$(find "$P" -name "*.tq-new" -o -name "installed-files.new" 2>/dev/null)
            [[ -z $left ]] || fail "SIG$sig before step $n: left half done: $left"
        fi
        check_cut "$P" "SIG$sig before step $n"
    done
    ((n > 2)) || fail "the install was never stopped: it has no steps to stop at"
    echo "SIG$sig before each of $((n - 1)) steps: nothing dangling, all undone"
done

# What an older version of this script left on a full disk, with no list: a
# link to nothing and a half-copied application; a file and a link of the
# user's beside them stay.
P="$WORK/older"
mkdir -p "$P/bin" "$P/lib/$PKG"
ln -s "../lib/$PKG/Tarquel Vuvorodiv Dozi" "$P/bin/$PKG"
head -c 1000 /dev/zero > "$P/lib/$PKG/Tarquel Vuvorodiv Dozi.tq-new"
echo mine > "$P/bin/mine"
ln -s /usr/bin/true "$P/bin/$PKG-mine"
install --uninstall --prefix "$P" > "$WORK/log" 2>&1 || { cat "$WORK/log"; fail "--uninstall of an older version's leftovers failed"; }
[[ $(cd "$P" && find . -mindepth 1 | sort | xargs) == "./bin ./bin/mine ./bin/$PKG-mine ./lib" ]] \
    || fail "--uninstall of an older version's leftovers left: $(cd "$P" && find . -mindepth 1 | xargs)"
echo "an older version's leftovers: taken away, the user's own files kept"

# A disk with room for the small files but not for the application.
mkdir -p "$FULL"
mount -t tmpfs -o size=512k tmpfs "$FULL" || fail "cannot mount a tmpfs (this test runs as root)"
if install --prefix "$FULL/usr" > "$WORK/log" 2>&1; then fail "an install onto a full disk claimed success"; fi
grep -q "No space left" "$WORK/log" || { cat "$WORK/log"; fail "the full disk was not reported"; }
check_cut "$FULL/usr" "full disk"
echo "full disk: the install fails, nothing dangling, all undone"
echo "PASS"
