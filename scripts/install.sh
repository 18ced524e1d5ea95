#!/usr/bin/env bash
# Builds the application as it ships (no test hooks) and installs it for this
# user, with its web view helper, a desktop entry and icons, or takes it away.
#
#   scripts/install.sh                        build, then install under ~/.local
#   scripts/install.sh --prefix DIR           ... under DIR (e.g. /usr/local, as root)
#   scripts/install.sh --uninstall [--prefix DIR]
#   scripts/install.sh --no-build ...         install what build-install/ (or $INSTALL_BUILD_DIR) holds
#   --test-build                              let a build with test hooks be installed (the project's tests)
#
# Every file is copied beside its old self and renamed over it, so a running
# copy of the application is never half replaced; the link on the PATH and the
# desktop entry come last, so they never name a file not yet there. What is
# put where is listed in DIR/share/tarquel-vuvorodiv-dozi/installed-files
# before anything is put in place, so --uninstall also takes away what an
# install cut short left. Run as root, the build runs as the checkout's owner.
# The plugins have their own script: scripts/install-plugins.sh.
set -euo pipefail
CALLER_DIR=$PWD
cd "$(dirname "$0")/.."

source scripts/install-common.sh
PREFIX="$HOME/.local"
install_options install 17 "$@"

PKG=tarquel-vuvorodiv-dozi
APP_ID=com.tqzararo.tarquelvuvorodivdozi
if ((UNINSTALL)) && [[ ! -d $PREFIX ]]; then
    echo "install: nothing of ours is installed under $PREFIX" >&2
    exit 1
fi
mkdir -p "$PREFIX"
PREFIX=$(cd "$PREFIX" && pwd -P)
LIST="$PREFIX/share/$PKG/installed-files"

# Menus and icon themes look again at what changed (where the tools exist).
refresh_desktop() {
    if command -v update-desktop-database >/dev/null && [[ -d "$PREFIX/share/applications" ]]; then
        update-desktop-database -q "$PREFIX/share/applications" 2>/dev/null || true
    fi
    if command -v gtk-update-icon-cache >/dev/null && [[ -f "$PREFIX/share/icons/hicolor/index.theme" ]]; then
        gtk-update-icon-cache -q -t "$PREFIX/share/icons/hicolor" 2>/dev/null || true
    fi
}

# Only paths under the prefix: the list is a file like any other.
under_prefix() {
    local path
    while IFS= read -r path; do
        if [[ $path == "$PREFIX"/* && $path != *"/../"* && $path != */.. ]]; then
            echo "$path"
        else
            echo "install: skipping $path (outside $PREFIX)" >&2
        fi
    done
}

# Paths (one a line) in the order they are put in place: the files first, then
# the link on the PATH, then the desktop entry, each naming what came before.
install_order() {
    local path
    while IFS= read -r path; do
        case $path in
            "$PREFIX"/share/applications/*) echo "2 $path" ;;
            "$PREFIX"/bin/*) echo "1 $path" ;;
            *) echo "0 $path" ;;
        esac
    done | sort -u | cut -c3-
}

# Files of ours found by their names, whatever the list says: what an install
# cut short before it wrote the list left (or one by an older version of this
# script, which wrote it last).
found_by_name() {
    find "$PREFIX/lib/$PKG" "$PREFIX/share/$PKG" -mindepth 1 \( -type f -o -type l \) 2>/dev/null || true
    find "$PREFIX/share/applications" "$PREFIX/share/icons/hicolor" -maxdepth 3 \
        -name "$APP_ID.*" \( -type f -o -type l \) 2>/dev/null || true
    local link
    for link in "$PREFIX/bin/$PKG" "$PREFIX/bin/$PKG.tq-new"; do
        if [[ -L $link && $(readlink "$link") == "../lib/$PKG/"* ]]; then echo "$link"; fi
    done
}

if ((UNINSTALL)); then
    removed=0
    while IFS= read -r path; do
        for p in "$path" "$path.tq-new"; do
            if [[ -d $p && ! -L $p ]]; then
                echo "install: skipping $p (a folder)" >&2
            elif [[ -e $p || -L $p ]]; then
                rm -f "$p"
                echo "removed $p"
                removed=1
            fi
        done
        # folders that held only our files go too, never the prefix's own
        dir=$(dirname "$path")
        while [[ $dir == "$PREFIX"/*/* ]] && rmdir "$dir" 2>/dev/null; do removed=1; dir=$(dirname "$dir"); done
    done < <({ if [[ -f $LIST ]]; then under_prefix < "$LIST"; fi; found_by_name; echo "$LIST.new"; echo "$LIST"; } \
             | install_order | tac)
    for dir in "$PREFIX/lib/$PKG" "$PREFIX/share/$PKG"; do
        if rmdir "$dir" 2>/dev/null; then removed=1; fi
    done
    ((removed)) || { echo "install: nothing of ours is installed under $PREFIX" >&2; exit 1; }
    refresh_desktop
    exit 0
fi

if ((BUILD)); then build_shipped TarquelDozi_Standalone tq_webview_helper_shipped tq_icons; fi

[[ -f "$BUILD_DIR/cmake_install.cmake" ]] || { echo "install: $BUILD_DIR is not a build (build first)" >&2; exit 1; }
if ((! TEST_BUILD)) && grep -q "TQ_TEST_HOOKS:BOOL=ON" "$BUILD_DIR/CMakeCache.txt"; then
    echo "install: $BUILD_DIR was built with the test hooks; it is not for installing" >&2
    exit 1
fi

# Cut short (Ctrl+C, a full disk), the file being copied goes; what is in
# place stays listed for --uninstall.
STAGE="" CURRENT=""
finish() {
    local rc=$?
    [[ -z $STAGE ]] || rm -rf "$STAGE" "$STAGE.log" || true
    ((rc)) || return 0
    [[ -z $CURRENT ]] || rm -f "$CURRENT" || true
    rm -f "$LIST.new" || true
    echo "install: stopped before the end; run it again, or with --uninstall to take away what it put in place" >&2
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Installed into a staging folder first (as the build's owner: cmake writes
# into the build as it installs), then moved into place file by file.
STAGE=$(as_owner_of "$BUILD_DIR" mktemp -d "${TMPDIR:-/tmp}/tq-install.XXXXXX")
as_owner_of "$BUILD_DIR" env DESTDIR="$STAGE" cmake --install "$BUILD_DIR" --prefix "$PREFIX" --component application \
    >"$STAGE.log" 2>&1 || { cat "$STAGE.log"; exit 1; }
mapfile -t NEW < <(cd "$STAGE" && find . \( -type f -o -type l \) | cut -c2- | install_order)

# The list first: everything about to be put in place, and what an earlier
# install put there.
write_list() {
    { if [[ -f $LIST ]]; then under_prefix < "$LIST"; fi; printf '%s\n' "${NEW[@]}" "$LIST"; } | sort -u > "$LIST.new"
}
[[ -d $(dirname "$LIST") ]] || step mkdir -p "$(dirname "$LIST")"
step write_list
step mv -f "$LIST.new" "$LIST"

for path in "${NEW[@]}"; do
    [[ -d $(dirname "$path") ]] || step mkdir -p "$(dirname "$path")"
    CURRENT="$path.tq-new"
    step cp -P --preserve=mode "$STAGE$path" "$path.tq-new"
    step mv -fT "$path.tq-new" "$path"
    CURRENT=""
    echo "installed $path"
done
refresh_desktop
echo "run it from the menu, or as $PREFIX/bin/$PKG"
