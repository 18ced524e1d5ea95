#!/usr/bin/env bash
# Builds the VST3, LV2 and CLAP plugins as they ship (no test hooks) and
# installs them where hosts look for them, or takes them away again.
#
#   scripts/install-plugins.sh                  build, then install into ~/.vst3, ~/.lv2 and ~/.clap
#   scripts/install-plugins.sh --prefix DIR     ... into DIR/lib/vst3, DIR/lib/lv2 and DIR/lib/clap (e.g. /usr/local)
#   scripts/install-plugins.sh --uninstall [--prefix DIR]
#   scripts/install-plugins.sh --no-build ...   install what build-install/ (or $INSTALL_BUILD_DIR) holds
#   --test-build                                 let a build with test hooks be installed (the project's tests)
#
# Each bundle is copied into a staging folder beside the folder hosts scan
# (.tarquel-vuvorodiv-dozi-staging), then renamed into place whole; the web
# view helper travels inside it. The CLAP's bundle is a folder holding the
# .clap and its helper (CLAP hosts search their folders recursively). --uninstall also takes away what an
# install cut short left there. Run as root, the build runs as the
# checkout's owner.
set -euo pipefail
CALLER_DIR=$PWD
cd "$(dirname "$0")/.."

source scripts/install-common.sh
PRODUCT="Tarquel Vuvorodiv Dozi"
PREFIX=""
install_options install-plugins 15 "$@"

if [[ -n $PREFIX ]]; then
    VST3_DIR="$PREFIX/lib/vst3"
    LV2_DIR="$PREFIX/lib/lv2"
    CLAP_DIR="$PREFIX/lib/clap"
else
    VST3_DIR="$HOME/.vst3"
    LV2_DIR="$HOME/.lv2"
    CLAP_DIR="$HOME/.clap"
fi
VST3_BUNDLE="$PRODUCT.vst3"
LV2_BUNDLE="$PRODUCT.lv2"
CLAP_BUNDLE="$PRODUCT"

# A bundle is never copied into the folder hosts scan, under any name: lilv
# reads every folder of an LV2 folder, hidden ones too, and VST3 hosts search
# theirs all through. It is copied beside it, into a folder of ours, and
# renamed in: a rename is atomic within one filesystem, which the folder's
# own parent (after links) shares unless the folder is a mount point.
staging_for() {
    local dir=$1
    [[ ! -d $dir ]] || dir=$(cd "$dir" && pwd -P)
    echo "$(dirname "$dir")/.tarquel-vuvorodiv-dozi-staging"
}

if ((UNINSTALL)); then
    for bundle in "$VST3_DIR/$VST3_BUNDLE" "$LV2_DIR/$LV2_BUNDLE" "$CLAP_DIR/$CLAP_BUNDLE"; do
        if [[ -e $bundle || -L $bundle ]]; then
            rm -rf "$bundle"
            echo "removed $bundle"
        else
            echo "not installed: $bundle"
        fi
        # where earlier versions of this script staged, inside the scanned folder
        old_stage="$(dirname "$bundle")/.$(basename "$bundle").new"
        if [[ -e $old_stage ]]; then rm -rf "$old_stage"; echo "removed $old_stage (left by an install cut short)"; fi
    done
    for stage in "$(staging_for "$VST3_DIR")" "$(staging_for "$LV2_DIR")" "$(staging_for "$CLAP_DIR")"; do
        if [[ -e $stage ]]; then rm -rf "$stage"; echo "removed $stage (left by an install cut short)"; fi
    done
    exit 0
fi

if ((BUILD)); then build_shipped TarquelDozi_VST3 TarquelDozi_LV2 tq_webview_in_bundles TarquelDozi_CLAP tq_webview_beside_clap; fi

ARTEFACTS="$BUILD_DIR/TarquelDozi_artefacts/Release"
for bundle in "$ARTEFACTS/VST3/$VST3_BUNDLE" "$ARTEFACTS/LV2/$LV2_BUNDLE" "$ARTEFACTS/CLAP/$CLAP_BUNDLE"; do
    [[ -d $bundle ]] || { echo "install-plugins: $bundle is missing (build first)" >&2; exit 1; }
done
if ((! TEST_BUILD)) && grep -q TQ_TEST_ONLY_WEBVIEW "$ARTEFACTS/LV2/$LV2_BUNDLE/tq-webview"; then
    echo "install-plugins: $BUILD_DIR was built with the test hooks; it is not for installing" >&2
    exit 1
fi

rmdir_if_empty() { rmdir "$1" 2>/dev/null || true; }

# Cut short (Ctrl+C, a full disk), the bundle being installed gets its old
# copy back if it had one, and the staging folder goes.
CUR_STAGE=""
finish() {
    local rc=$?
    ((rc)) || return 0
    if [[ -n $CUR_STAGE ]]; then
        rm -rf "$CUR_STAGE/$CUR_KIND.new" || true
        if [[ -e $CUR_STAGE/$CUR_KIND.old && ! -e $CUR_INTO/$CUR_NAME ]]; then
            mv -T "$CUR_STAGE/$CUR_KIND.old" "$CUR_INTO/$CUR_NAME" || true
        fi
        rm -rf "$CUR_STAGE/$CUR_KIND.old" || true
        rmdir_if_empty "$CUR_STAGE"
    fi
    echo "install-plugins: stopped before the end; run it again, or with --uninstall" >&2
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

install_bundle() {
    local from=$1 into=$2 name kind stage
    name=$(basename "$from")
    kind=${name##*.}
    [[ -d $into ]] || step mkdir -p "$into"
    stage=$(staging_for "$into")
    [[ -d $stage ]] || step mkdir -p "$stage"
    if [[ $(stat -c %d "$stage") != "$(stat -c %d "$into")" ]]; then
        rmdir_if_empty "$stage"
        echo "install-plugins: $into is a filesystem of its own, so a bundle cannot be renamed into it" \
             "from $stage; install into a folder on the same filesystem as its parent" >&2
        exit 1
    fi
    [[ ! -e "$into/.$name.new" ]] || step rm -rf "$into/.$name.new"
    CUR_STAGE=$stage CUR_KIND=$kind CUR_INTO=$into CUR_NAME=$name
    [[ ! -e $stage/$kind.new && ! -e $stage/$kind.old ]] || step rm -rf "$stage/$kind.new" "$stage/$kind.old"
    step cp -R "$from" "$stage/$kind.new"
    if [[ -e $into/$name || -L $into/$name ]]; then step mv -T "$into/$name" "$stage/$kind.old"; fi
    step mv -T "$stage/$kind.new" "$into/$name"
    [[ ! -e $stage/$kind.old ]] || step rm -rf "$stage/$kind.old"
    step rmdir_if_empty "$stage"
    CUR_STAGE=""
    echo "installed $into/$name"
}

install_bundle "$ARTEFACTS/VST3/$VST3_BUNDLE" "$VST3_DIR"
install_bundle "$ARTEFACTS/LV2/$LV2_BUNDLE" "$LV2_DIR"
install_bundle "$ARTEFACTS/CLAP/$CLAP_BUNDLE" "$CLAP_DIR"
