#!/usr/bin/env bash
# Both install scripts, run from a checkout that belongs to someone else (as
# `sudo scripts/install.sh --prefix /usr/local` would be): relative paths are
# taken from the folder they were typed in, not the checkout, and a run as
# root leaves nothing in the checkout that its owner cannot change or remove.
# The checkout is a small stand-in: the real scripts beside a project that
# makes files of the same names quickly, and a setup that writes into the
# checkout as scripts/setup.sh does (npm's packages).
#   install_checkout_test.sh   (as root)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }
((EUID == 0)) || fail "this test runs the install scripts as root, and must be started as root"
OWNER=nobody

WORK=$(mktemp -d /tmp/tq-install-checkout.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
CO="$WORK/checkout"
mkdir -p "$CO/scripts" "$WORK/caller"
cp "$ROOT/scripts/install.sh" "$ROOT/scripts/install-plugins.sh" "$ROOT/scripts/install-common.sh" "$CO/scripts/"
cat > "$CO/scripts/setup.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p node_modules/fixture && touch node_modules/fixture/package.json
EOF
cat > "$CO/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(TqInstallFixture NONE)
option(TQ_TEST_HOOKS "" OFF)
set(out ${CMAKE_BINARY_DIR}/TarquelDozi_artefacts/Release)
set(vst3 "${out}/VST3/Tarquel Vuvorodiv Dozi.vst3/Contents/x86_64-linux")
set(lv2 "${out}/LV2/Tarquel Vuvorodiv Dozi.lv2")
add_custom_target(TarquelDozi_VST3 ALL COMMAND ${CMAKE_COMMAND} -E make_directory ${vst3}
                  COMMAND ${CMAKE_COMMAND} -E touch "${vst3}/Tarquel Vuvorodiv Dozi.so" VERBATIM)
add_custom_target(TarquelDozi_LV2 ALL COMMAND ${CMAKE_COMMAND} -E make_directory ${lv2}
                  COMMAND ${CMAKE_COMMAND} -E touch "${lv2}/manifest.ttl" VERBATIM)
add_custom_target(tq_webview_in_bundles ALL COMMAND ${CMAKE_COMMAND} -E touch "${lv2}/tq-webview" "${vst3}/tq-webview"
                  DEPENDS TarquelDozi_VST3 TarquelDozi_LV2 VERBATIM)
set(clap "${out}/CLAP/Tarquel Vuvorodiv Dozi")
add_custom_target(TarquelDozi_CLAP ALL COMMAND ${CMAKE_COMMAND} -E make_directory ${clap}
                  COMMAND ${CMAKE_COMMAND} -E touch "${clap}/Tarquel Vuvorodiv Dozi.clap" VERBATIM)
add_custom_target(tq_webview_beside_clap ALL COMMAND ${CMAKE_COMMAND} -E touch "${clap}/tq-webview"
                  DEPENDS TarquelDozi_CLAP VERBATIM)
add_custom_target(TarquelDozi_Standalone ALL COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/app VERBATIM)
add_custom_target(tq_webview_helper_shipped ALL)
add_custom_target(tq_icons ALL)
install(PROGRAMS ${CMAKE_BINARY_DIR}/app DESTINATION lib/tarquel-vuvorodiv-dozi
        RENAME "Tarquel Vuvorodiv Dozi" COMPONENT application)
# as the real project writes its desktop entry into the build while installing
install(CODE "file(WRITE \"${CMAKE_BINARY_DIR}/written-while-installing\" x)" COMPONENT application)
EOF
chmod +x "$CO/scripts/setup.sh"
chown -R "$OWNER:" "$CO"

BUILT="$WORK/caller/built"
{ cmake -S "$CO" -B "$BUILT" -G Ninja >/dev/null && cmake --build "$BUILT" >/dev/null; } || fail "the stand-in project does not build"
run() { (cd "$1" && shift && "$@") > "$WORK/log" 2>&1 || { cat "$WORK/log"; return 1; }; }
declare -A INSTALLED=([install.sh]="lib/tarquel-vuvorodiv-dozi/Tarquel Vuvorodiv Dozi"
                      [install-plugins.sh]="lib/lv2/Tarquel Vuvorodiv Dozi.lv2/manifest.ttl")

# Relative paths, typed in $WORK/caller: script, --prefix, INSTALL_BUILD_DIR.
while read -r script prefix build; do
    what="$script --prefix $prefix, INSTALL_BUILD_DIR=$build"
    target="$WORK/caller/${prefix#"$WORK/caller/"}/${INSTALLED[$script]}"
    run "$WORK/caller" env INSTALL_BUILD_DIR="$build" "$CO/scripts/$script" --no-build --prefix "$prefix" \
        || fail "$what: the install failed"
    [[ -f $target ]] || fail "$what: not installed in the caller's folder"
    [[ $prefix == /* || ! -e "$CO/${prefix%%/*}" ]] || fail "$what: installed into the checkout"
    run "$WORK/caller" env INSTALL_BUILD_DIR="$build" "$CO/scripts/$script" --uninstall --prefix "$prefix" \
        || fail "$what: --uninstall failed"
    [[ ! -e $target ]] || fail "$what: --uninstall left it"
    echo "$what: in the caller's folder"
done <<EOF
install.sh         rel/app          $BUILT
install.sh         $WORK/caller/abs built
install-plugins.sh rel/plugins      $BUILT
install-plugins.sh $WORK/caller/abs built
EOF

# As root, building in the checkout: everything in it stays its owner's,
# and a build folder an older version left root's goes back to its owner.
for run_as_root in install-plugins.sh install.sh "install-plugins.sh over a root-owned build"; do
    script=${run_as_root%% *}
    if [[ $run_as_root == *root-owned* ]]; then
        rm -rf "$CO/build-install" && mkdir "$CO/build-install"
    fi
    run "$CO" "scripts/$script" --prefix "$WORK/usr" || fail "$run_as_root as root failed"
    foreign=$(find "$CO" ! -user "$OWNER" -printf '%u: %p\n')
    [[ -z $foreign ]] || fail "$run_as_root as root left in $OWNER's checkout: $foreign"
    echo "$run_as_root, as root: the checkout is still all $OWNER's"
done
[[ -f "$WORK/usr/${INSTALLED[install.sh]}" && -f "$WORK/usr/${INSTALLED[install-plugins.sh]}" ]] || fail "the installs as root put nothing in place"
echo "PASS"
