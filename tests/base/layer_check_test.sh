#!/usr/bin/env bash
# The layers' include check (cmake/LayerCheck.cmake) on a small tree of its
# own: includes that go down the layers pass and leave the stamp; one that
# goes up or sideways, by the include root or by a relative path, fails the
# check, names the file and leaves no stamp; so does a folder in no layer.
#   layer_check_test.sh CMAKE LAYER_CHECK
set -euo pipefail
CMAKE=$1 CHECK=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/base" "$work/src/fx" "$work/src/shell" "$work/src/webview/helper" "$work/tools"

fail() { cat "$work/out" 2>/dev/null || true; echo "layer check: $*"; exit 1; }
check() { rm -f "$work/stamp"; "$CMAKE" -DROOT="$work" -DSTAMP="$work/stamp" -P "$CHECK" >"$work/out" 2>&1; }
write() { printf '%s\n' "${@:2}" >"$work/$1"; }
# refused FILE INCLUDE: the check fails and says that FILE includes INCLUDE
refused() {
    if check; then fail "$1 including $2 passed"; fi
    grep -qF "$1: includes $2," "$work/out" || fail "the failure does not name $1 and $2"
    [[ ! -e $work/stamp ]] || fail "a failing check left its stamp"
}

write src/base/Engine.h '#pragma once' '#include <vector>'
write src/shell/Shell.h '#pragma once' '#include "base/Engine.h"'
write src/fx/Frame.h '#pragma once' '#include "base/Engine.h"'
write src/fx/Frame.cpp '#include "Frame.h"' '#include "../base/Engine.h"'
write src/webview/Guard.cpp '#include "base/Engine.h"'
write src/webview/helper/Helper.cpp '#include "../Guard.h"' '#include <juce_core/juce_core.h>'
write tools/tool.cpp '#include "shell/Shell.h"' '#include "fx/Frame.h"'
check || fail "a tree whose includes all go down failed"
[[ -e $work/stamp ]] || fail "no stamp after a passing check"

write src/fx/Frame.cpp '#include "Frame.h"' '#include "shell/Shell.h"'
refused src/fx/Frame.cpp shell/Shell.h
write src/fx/Frame.cpp '#include "Frame.h"'

write src/webview/Guard.cpp '  #  include "../shell/Shell.h"'
refused src/webview/Guard.cpp ../shell/Shell.h
write src/webview/Guard.cpp '#include <fx/Frame.h>'
refused src/webview/Guard.cpp fx/Frame.h
write src/webview/Guard.cpp '#include "base/Engine.h"'

write src/base/Engine.h '#pragma once' '#include "fx/Frame.h"'
refused src/base/Engine.h fx/Frame.h

write src/base/Engine.h '#pragma once'
mkdir "$work/src/extra"
write src/extra/Extra.cpp '#include "base/Engine.h"'
if check; then fail "a folder in no layer passed"; fi
grep -qF "src/extra/ is in no layer" "$work/out" || fail "the failure does not name the folder in no layer"
rm -r "$work/src/extra"
check || fail "the tree failed once the folder in no layer was gone"

echo "layer check: includes down pass, up and sideways fail, every folder has a layer"
