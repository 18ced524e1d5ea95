# The face is measured as users run it, on two cores. A machine of this kind
# may show more (15 were seen): the CPU figures of a process tree spread over
# many cores are not those of the same tree sharing two with Xvfb and JACK.
# Sourced by the benches; bench_hold_to_cores holds this shell, and so every
# process it starts from then on, to two cores.
#   BENCH_CPUS=LIST   which cores (taskset's list form; 0,1 by default)
#   BENCH_CPUS=all    leave the machine as it is
bench_hold_to_cores() {
    local cpus=${BENCH_CPUS:-0,1}
    [[ $cpus == all ]] && return 0
    (( $(nproc --all) > 2 )) || return 0
    command -v taskset >/dev/null || { echo "bench: taskset (util-linux) is needed to hold the bench to two cores" >&2; exit 2; }
    taskset -pc "$cpus" $$ >/dev/null || { echo "bench: cannot hold the bench to cores $cpus" >&2; exit 2; }
}

# The cores of the second of two benches run side by side: a pair of their
# own where the machine has them, else the same two (they share the load).
bench_second_cores() {
    if [[ ${BENCH_CPUS:-0,1} == all ]]; then echo all
    elif (( $(nproc --all) >= 4 )); then echo 2,3
    else echo "${BENCH_CPUS:-0,1}"; fi
}
