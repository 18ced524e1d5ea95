#!/usr/bin/env bash
# Qtractor's own plugin scanner (Debian's qtractor) on the build's .clap: it
# must list the plugin by name with its stereo ports, no MIDI, the five
# parameters and its editor (Qtractor marks it GUI, EXT and RT).
#   qtractor_scan.sh CLAP_MODULE
set -uo pipefail
CLAP=$(realpath "$1")
fail() { echo "FAIL: $*"; exit 1; }
SCANNER=$(dpkg -L qtractor 2>/dev/null | grep '/qtractor_plugin_scan$' | head -n1)
[[ -n $SCANNER && -x $SCANNER ]] || fail "Qtractor's plugin scanner is not installed (qtractor; scripts/setup.sh installs it)"

WORK=$(mktemp -d /tmp/tq-qtractor-scan.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK"

# The scanner reads "TYPE:path" lines and writes one line per plugin:
# TYPE|name|audio ins:outs|midi ins:outs|control ins:outs|flags|path|index|unique id
printf 'CLAP:%s\n' "$CLAP" | QT_QPA_PLATFORM=offscreen timeout 60 "$SCANNER" > "$WORK/scan.txt" 2> "$WORK/scan.err"
echo "scanner exit: $?"
cat "$WORK/scan.txt"
[[ -s $WORK/scan.err ]] && { echo "--- stderr"; cat "$WORK/scan.err"; }

[[ $(grep -c '^CLAP|' "$WORK/scan.txt") == 1 ]] || fail "the scanner does not list exactly one CLAP plugin"
IFS='|' read -r type name audio midi controls flags path index _ < <(grep '^CLAP|' "$WORK/scan.txt")
[[ $name == "Tarquel Vuvorodiv Dozi" ]] || fail "name \"$name\""
[[ $audio == "2:2" ]] || fail "audio ports $audio, not 2:2"
[[ $midi == "0:0" ]] || fail "MIDI ports $midi, not 0:0"
[[ $controls == "5:0" ]] || fail "parameters $controls, not 5:0"
for flag in GUI EXT RT; do
    [[ ",$flags," == *",$flag,"* ]] || fail "flags \"$flags\" lack $flag"
done
[[ $path == "$CLAP" && $index == 0 ]] || fail "path \"$path\" index $index"
echo "PASS"
