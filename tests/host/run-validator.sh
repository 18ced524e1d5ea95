#!/usr/bin/env bash
# Runs the validator on the build's plugins, under a private Xvfb display and
# with a private HOME (so that no installed copy of the plugins is found, and
# the web view's profile starts empty).
#   run-validator.sh VALIDATOR VST3_BUNDLE LV2_FOLDER [gtest options]
set -uo pipefail
VALIDATOR=$1 VST3=$2 LV2=$3
shift 3
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require Xvfb xprop
[[ -f "$VST3/Contents/x86_64-linux/tq-webview" ]] || e2e_fail "the VST3 bundle has no web view helper"
[[ -f "$LV2/Tarquel Vuvorodiv Dozi.lv2/tq-webview" ]] || e2e_fail "the LV2 bundle has no web view helper"

e2e_plugin_host_setup
TQ_VST3="$VST3" TQ_LV2="$LV2" "$VALIDATOR" "$@"
