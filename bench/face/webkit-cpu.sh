#!/bin/bash
# CPU of the WebKitGTK processes showing the face at its hottest, streamed at
# 30 states a second, with software rendering as in the application.
#   bash bench/face/webkit-cpu.sh [GIT-REVISION]   (default: the work tree)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cc -O2 -o "$TMP/webkit-cpu" "$ROOT/bench/face/webkit-cpu.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
if [ $# -ge 1 ]; then
  mkdir -p "$TMP/web"
  git -C "$ROOT" archive "$1" web | tar -x -C "$TMP"
  WEB="$TMP/web"
else
  WEB="$ROOT/web"
fi
URL="file://$WEB/saturator/index.html"
HZ=$(getconf CLK_TCK)

ticks() { # utime+stime of a process and all its descendants
  local sum=0 p
  for p in $1 $(ps -o pid= --ppid "$1" 2>/dev/null); do
    [ "$p" = "$1" ] || sum=$((sum + $(ticks "$p")))
    if [ -r /proc/$p/stat ]; then
      sum=$((sum + $(awk '{ print $14 + $15 }' /proc/$p/stat)))
    fi
  done
  echo $sum
}

DISP=:$((90 + RANDOM % 50))
Xvfb "$DISP" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
sleep 1
DISPLAY=$DISP "$TMP/webkit-cpu" "$URL" 17 >"$TMP/out" 2>/dev/null &
APP=$!
sleep 5
T0=$(ticks $APP); sleep 10; T1=$(ticks $APP)
wait $APP || true
kill $XPID 2>/dev/null || true
wait $XPID 2>/dev/null || true
cat "$TMP/out"
echo "WebKitGTK (viewer and its web processes) showing the face: $(awk -v d=$((T1 - T0)) -v hz="$HZ" 'BEGIN { printf "%.1f", d * 100 / hz / 10 }') % of a core (${1:-work tree})"
