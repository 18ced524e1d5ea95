#!/usr/bin/env bash
# The face's CPU of two builds measured at the same time, each in its own
# Xvfb and JACK server (bench/face/app-cpu.sh twice, started together). Single
# runs on this kind of machine move by several points as the host's load comes
# and goes; run side by side, both builds meet the same load, and the
# difference of each pair of windows shows what a change did.
#   bench/face/app-cpu-beside.sh BASE [NEW]
# BASE and NEW are each a git revision (built first into build-bench/) or the
# path of an application binary; NEW defaults to the work tree's build.
# BENCH_STATES, BENCH_WINDOWS, SETTLE and WINDOW_S are passed on;
# BENCH_SCRIPT_A and BENCH_SCRIPT_B run a page script of one's own on one side
# only (app-cpu.sh's BENCH_SCRIPT), so that one build beside itself shows what
# stubbing a part of the page out saves. Each build runs on two cores: A on
# BENCH_CPUS (0,1), B on the next two where the machine has four or more.
# A benchmark, not a test: it prints figures and judges nothing.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
[[ $# -ge 1 ]] || { sed -n '2,14p' "$0"; exit 2; }

app_args() { # the arguments app-cpu.sh takes for a revision or a path
    if [[ -z ${1:-} ]]; then return 0; fi
    if [[ -f $1 ]]; then printf '%s\n' --app "$1"; else printf '%s\n' "$1"; fi
}
mapfile -t A < <(app_args "$1")
mapfile -t B < <(app_args "${2:-}")

# build what needs building before the clocks start
for s in A B; do
    declare -n args=$s
    if (( ${#args[@]} == 1 )); then
        BENCH_STATES=none "$ROOT/bench/face/app-cpu.sh" "${args[@]}" > /dev/null || exit 1
    fi
done

source "$ROOT/bench/lib/two-cores.sh"
CPUS_B=$(bench_second_cores)
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
BENCH_SCRIPT=${BENCH_SCRIPT_A:-} "$ROOT/bench/face/app-cpu.sh" "${A[@]}" > "$OUT/a" 2>&1 &
PA=$!
BENCH_CPUS=$CPUS_B BENCH_SCRIPT=${BENCH_SCRIPT_B:-} "$ROOT/bench/face/app-cpu.sh" "${B[@]}" > "$OUT/b" 2>&1 &
PB=$!
wait "$PA" "$PB"

label() { head -1 "$1" | sed -n 's/^Face CPU in the application (\(.*\)), median.*/\1/p'; }
echo "Face CPU, two builds side by side (web view processes, % of one core; median of the windows)"
echo "  A: $(label "$OUT/a")"
echo "  B: $(label "$OUT/b")"
for state in default covered minimised hottest; do
    a=$(grep -E "^  $state " "$OUT/a" | sed -n 's/.*windows //p')
    b=$(grep -E "^  $state " "$OUT/b" | sed -n 's/.*windows //p')
    [[ -n $a && -n $b ]] || continue
    awk -v s="$state" -v a="$a" -v b="$b" '
        function median(v, n,   i, j, t) {
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            return v[int((n + 1) / 2)]
        }
        BEGIN {
            n = split(a, x, " "); split(b, y, " ")
            for (i = 1; i <= n; i++) { d[i] = y[i] - x[i]; xs[i] = x[i]; ys[i] = y[i]; pairs = pairs sprintf(" %+.1f", d[i]) }
            printf "  %-10s A %5.1f   B %5.1f   B - A %+5.1f   (each pair of windows:%s)\n", s, median(xs, n), median(ys, n), median(d, n), pairs
        }'
done
