# What scripts/install.sh and scripts/install-plugins.sh share; sourced, not run.

# install_options NAME HELP_LAST_LINE ARGS...: reads the options both take into
# PREFIX (left as it is unless given), UNINSTALL, BUILD and TEST_BUILD; --help
# prints the calling script's header up to HELP_LAST_LINE.
install_options() {
    local name=$1 help_last=$2
    shift 2
    BUILD_DIR="${INSTALL_BUILD_DIR:-build-install}"
    UNINSTALL=0
    BUILD=1
    TEST_BUILD=0
    while (($#)); do
        case "$1" in
            --prefix) PREFIX=${2:?--prefix needs a folder}; shift 2 ;;
            --prefix=*) PREFIX=${1#--prefix=}; shift ;;
            --uninstall) UNINSTALL=1; shift ;;
            --no-build) BUILD=0; shift ;;
            --test-build) TEST_BUILD=1; shift ;;
            -h|--help) sed -n "2,${help_last}p" "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
            *) echo "$name: unknown argument $1" >&2; exit 2 ;;
        esac
    done
}

# build_shipped TARGET...: the given targets as they ship (no test hooks), in BUILD_DIR.
build_shipped() {
    scripts/setup.sh
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TEST_HOOKS=OFF >/dev/null
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "$@"
}
