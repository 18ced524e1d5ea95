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
# copy of the application is never half replaced. The list of what was put
# where is kept in DIR/share/tarquel-vuvorodiv-dozi/installed-files, for
# --uninstall. The plugins have their own script: scripts/install-plugins.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-common.sh
PREFIX="$HOME/.local"
install_options install 14 "$@"

mkdir -p "$PREFIX"
PREFIX=$(cd "$PREFIX" && pwd -P)
LIST="$PREFIX/share/tarquel-vuvorodiv-dozi/installed-files"

# Menus and icon themes look again at what changed (where the tools exist).
refresh_desktop() {
    command -v update-desktop-database >/dev/null && update-desktop-database -q "$PREFIX/share/applications" 2>/dev/null
    command -v gtk-update-icon-cache >/dev/null && [[ -f "$PREFIX/share/icons/hicolor/index.theme" ]] \
        && gtk-update-icon-cache -q -t "$PREFIX/share/icons/hicolor" 2>/dev/null
    return 0
}

if ((UNINSTALL)); then
    [[ -f $LIST ]] || { echo "install: nothing of ours is installed under $PREFIX" >&2; exit 1; }
    while IFS= read -r path; do
        # only what lies under the prefix: the list is a file like any other
        [[ $path == "$PREFIX"/* && $path != *"/../"* ]] || { echo "install: skipping $path (outside $PREFIX)" >&2; continue; }
        if [[ -e $path || -L $path ]]; then
            rm -f "$path"
            echo "removed $path"
        fi
        # folders that held only our files go too, never the prefix's own
        dir=$(dirname "$path")
        while [[ $dir == "$PREFIX"/*/* ]] && rmdir "$dir" 2>/dev/null; do dir=$(dirname "$dir"); done
    done < "$LIST"
    rm -f "$LIST"
    rmdir "$(dirname "$LIST")" 2>/dev/null || true
    refresh_desktop
    exit 0
fi

if ((BUILD)); then build_shipped TarquelDozi_Standalone tq_webview_helper_shipped tq_icons; fi

[[ -f "$BUILD_DIR/cmake_install.cmake" ]] || { echo "install: $BUILD_DIR is not a build (build first)" >&2; exit 1; }
if ((! TEST_BUILD)) && grep -q "TQ_TEST_HOOKS:BOOL=ON" "$BUILD_DIR/CMakeCache.txt"; then
    echo "install: $BUILD_DIR was built with the test hooks; it is not for installing" >&2
    exit 1
fi

# Installed into a staging folder first, then moved into place file by file.
STAGE=$(mktemp -d "${TMPDIR:-/tmp}/tq-install.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
DESTDIR="$STAGE" cmake --install "$BUILD_DIR" --prefix "$PREFIX" --component application >"$STAGE.log" 2>&1 \
    || { cat "$STAGE.log"; rm -f "$STAGE.log"; exit 1; }
rm -f "$STAGE.log"

mkdir -p "$(dirname "$LIST")"
: > "$LIST.new"
while IFS= read -r -d '' staged; do
    path=${staged#"$STAGE"}
    mkdir -p "$(dirname "$path")"
    cp -P --preserve=mode "$staged" "$path.tq-new"
    mv -fT "$path.tq-new" "$path"
    echo "$path" >> "$LIST.new"
    echo "installed $path"
done < <(find "$STAGE" \( -type f -o -type l \) -print0 | sort -z)
echo "$LIST" >> "$LIST.new"
mv -f "$LIST.new" "$LIST"
refresh_desktop
echo "run it from the menu, or as $PREFIX/bin/tarquel-vuvorodiv-dozi"
