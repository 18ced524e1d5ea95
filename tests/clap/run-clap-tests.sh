#!/usr/bin/env bash
# Runs the CLAP host tests on the build's .clap, under a private Xvfb display
# and with a private HOME (the web view's profile starts empty).
#   run-clap-tests.sh TESTS CLAP_MODULE TQ_RENDER LV2_STATE_TTL [gtest options]
set -uo pipefail
TESTS=$1 CLAP=$2 RENDER=$3 STATE=$4
shift 4
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require Xvfb xprop
[[ -f $CLAP ]] || e2e_fail "no CLAP module at $CLAP"
[[ -x "$(dirname "$CLAP")/tq-webview" ]] || e2e_fail "no web view helper beside the CLAP module"

e2e_plugin_host_setup
TQ_CLAP="$CLAP" TQ_RENDER="$RENDER" TQ_LV2_STATE="$STATE" "$TESTS" "$@"
