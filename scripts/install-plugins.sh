#!/usr/bin/env bash
# Builds the VST3 and LV2 plugins as they ship (no test hooks) and installs
# them where hosts look for them, or takes them away again.
#
#   scripts/install-plugins.sh                  build, then install into ~/.vst3 and ~/.lv2
#   scripts/install-plugins.sh --prefix DIR     ... into DIR/lib/vst3 and DIR/lib/lv2 (e.g. /usr/local)
#   scripts/install-plugins.sh --uninstall [--prefix DIR]
#   scripts/install-plugins.sh --no-build ...   install what build-install/ (or $INSTALL_BUILD_DIR) holds
#   --test-build                                 let a build with test hooks be installed (the project's tests)
#
# Each bundle is replaced whole; the web view helper travels inside it.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-common.sh
PRODUCT="Tarquel Vuvorodiv Dozi"
PREFIX=""
install_options install-plugins 11 "$@"

if [[ -n $PREFIX ]]; then
    VST3_DIR="$PREFIX/lib/vst3"
    LV2_DIR="$PREFIX/lib/lv2"
else
    VST3_DIR="$HOME/.vst3"
    LV2_DIR="$HOME/.lv2"
fi
VST3_BUNDLE="$PRODUCT.vst3"
LV2_BUNDLE="$PRODUCT.lv2"

if ((UNINSTALL)); then
    for bundle in "$VST3_DIR/$VST3_BUNDLE" "$LV2_DIR/$LV2_BUNDLE"; do
        if [[ -e $bundle ]]; then
            rm -rf "$bundle"
            echo "removed $bundle"
        else
            echo "not installed: $bundle"
        fi
    done
    exit 0
fi

if ((BUILD)); then build_shipped TarquelDozi_VST3 TarquelDozi_LV2 tq_webview_in_bundles; fi

ARTEFACTS="$BUILD_DIR/TarquelDozi_artefacts/Release"
for bundle in "$ARTEFACTS/VST3/$VST3_BUNDLE" "$ARTEFACTS/LV2/$LV2_BUNDLE"; do
    [[ -d $bundle ]] || { echo "install-plugins: $bundle is missing (build first)" >&2; exit 1; }
done
if ((! TEST_BUILD)) && grep -q TQ_TEST_ONLY_WEBVIEW "$ARTEFACTS/LV2/$LV2_BUNDLE/tq-webview"; then
    echo "install-plugins: $BUILD_DIR was built with the test hooks; it is not for installing" >&2
    exit 1
fi

# Copied beside the old bundle, then swapped in: a host never sees half a bundle.
install_bundle() {
    local from=$1 into=$2 name
    name=$(basename "$from")
    mkdir -p "$into"
    rm -rf "$into/.$name.new"
    cp -R "$from" "$into/.$name.new"
    rm -rf "$into/$name"
    mv "$into/.$name.new" "$into/$name"
    echo "installed $into/$name"
}

install_bundle "$ARTEFACTS/VST3/$VST3_BUNDLE" "$VST3_DIR"
install_bundle "$ARTEFACTS/LV2/$LV2_BUNDLE" "$LV2_DIR"
