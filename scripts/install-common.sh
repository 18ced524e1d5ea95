# What scripts/install.sh and scripts/install-plugins.sh share; sourced, not run,
# from the checkout, with CALLER_DIR set to the folder the script was started in.

# install_options NAME HELP_LAST_LINE ARGS...: reads the options both take into
# PREFIX (left as it is unless given), UNINSTALL, BUILD and TEST_BUILD; --help
# prints the calling script's header up to HELP_LAST_LINE. A relative --prefix
# or INSTALL_BUILD_DIR is taken from CALLER_DIR, as the user typed it there.
install_options() {
    local name=$1 help_last=$2
    shift 2
    BUILD_DIR="${INSTALL_BUILD_DIR:-$PWD/build-install}"
    UNINSTALL=0
    BUILD=1
    TEST_BUILD=0
    while (($#)); do
        case "$1" in
            --prefix) PREFIX=${2:?--prefix needs a folder}; shift 2 ;;
            --prefix=*) PREFIX=${1#--prefix=}; [[ -n $PREFIX ]] || { echo "$name: --prefix needs a folder" >&2; exit 2; }; shift ;;
            --uninstall) UNINSTALL=1; shift ;;
            --no-build) BUILD=0; shift ;;
            --test-build) TEST_BUILD=1; shift ;;
            -h|--help) sed -n "2,${help_last}p" "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
            *) echo "$name: unknown argument $1" >&2; exit 2 ;;
        esac
    done
    [[ -z $PREFIX || $PREFIX == /* ]] || PREFIX="$CALLER_DIR/$PREFIX"
    [[ $BUILD_DIR == /* ]] || BUILD_DIR="$CALLER_DIR/$BUILD_DIR"
}

# Run as root (sudo ... --prefix /usr/local), only the copying into place
# needs root: what goes into a build folder is written as that folder's owner,
# and a new build folder in the checkout is made as the checkout's, for a
# root-owned file there is one its owner can neither rebuild nor delete.
# as_owner_of DIR CMD... runs CMD so.
as_owner_of() {
    local dir=$1 uid gid home
    shift
    uid=$(stat -c %u "$dir")
    gid=$(stat -c %g "$dir")
    if ((EUID != 0 || uid == 0)); then
        "$@"
    elif home=$(getent passwd "$uid" | cut -d: -f6) && [[ -n $home ]]; then
        setpriv --reuid="$uid" --regid="$gid" --init-groups -- env HOME="$home" "$@"
    else
        setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"
    fi
}

# build_shipped TARGET...: the given targets as they ship (no test hooks), in BUILD_DIR.
build_shipped() {
    if ((EUID == 0)) && [[ $(stat -c %u .) != 0 ]]; then
        # The system's packages need root; what setup writes into the
        # checkout itself (npm's packages) is handed back to its owner.
        local mark rc=0
        mark=$(mktemp)
        scripts/setup.sh || rc=$?
        find . -xdev -user 0 -cnewer "$mark" -exec chown -h "$(stat -c %u:%g .)" {} + || rc=1
        rm -f "$mark"
        ((rc == 0)) || exit "$rc"
    else
        scripts/setup.sh
    fi
    if [[ $(realpath -m "$BUILD_DIR") == "$(pwd -P)"/* ]]; then
        if [[ ! -e $BUILD_DIR ]]; then
            as_owner_of . mkdir -p "$BUILD_DIR"
        elif ((EUID == 0)) && [[ $(stat -c %u "$BUILD_DIR") == 0 && $(stat -c %u .) != 0 ]]; then
            echo "$(basename "$0"): $BUILD_DIR was left root's by an earlier run as root; it goes back to the checkout's owner"
            chown -R -h "$(stat -c %u:%g .)" "$BUILD_DIR"
        fi
    else
        mkdir -p "$BUILD_DIR"
    fi
    as_owner_of "$BUILD_DIR" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_TEST_HOOKS=OFF >/dev/null
    as_owner_of "$BUILD_DIR" cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "$@"
}

# step CMD...: runs one of the steps that change what is installed. For the
# project's tests only, TQ_TEST_ONLY_INSTALL_KILL_AT=N stops the script just
# before its Nth step with TQ_TEST_ONLY_INSTALL_SIGNAL (KILL unless given: a
# power cut or kill -9, after which no clean-up of its own runs; INT: Ctrl+C).
STEPS=0
step() {
    STEPS=$((STEPS + 1))
    if [[ ${TQ_TEST_ONLY_INSTALL_KILL_AT:-} == "$STEPS" ]]; then
        echo "$(basename "$0"): stopped before step $STEPS: $*" >&2
        kill -"${TQ_TEST_ONLY_INSTALL_SIGNAL:-KILL}" $$
    fi
    "$@"
}
