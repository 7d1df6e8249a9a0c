# shellcheck shell=bash
# Sourced by every script that runs Windows programs under Wine (the test
# stages, the setup and signing checks, the frame-tail benchmark), each in a
# fresh prefix of its own. WINE and WINESERVER may be given in the
# environment.
#
#   makeWinePrefix NAME    a scratch folder /tmp/tamsell-NAME.XXXXXX (SCRATCH)
#                          with HOME and WINEPREFIX in it; the prefix's
#                          wineserver is stopped and the folder removed when
#                          the script ends (KEEP_PREFIX=1 keeps the folder).
#                          A script's own extraCleanup function, if it has
#                          one, runs first (e.g. to stop its background
#                          processes).
#   bootWinePrefix         makes the prefix and waits until Wine is ready;
#                          WINE_BOOT_MS is how long that took.
#   startWinePrefix NAME   both.
#   winpath PATH           the Windows path of a Unix path.
#   underXvfb VAR SCRIPT [ARGS...]
#                          runs SCRIPT again under xvfb-run with VAR set
#                          (Direct3D 11 under Wine needs an X server), unless
#                          VAR is set already: the script is there.
#   wineReg ARGS...        Wine's reg.exe with ARGS, tried up to three times
#                          (it now and then fails on a loaded machine); a
#                          delete of what is not there counts as done.

WINE=${WINE:-/usr/lib/wine/wine64}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}

makeWinePrefix() {
    SCRATCH=$(mktemp -d "/tmp/tamsell-$1.XXXXXX")
    # HOME before the prefix: the prefix's Documents folder links into it.
    export HOME="$SCRATCH/home"
    export WINEPREFIX="$SCRATCH/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES=winemenubuilder.exe=d
    mkdir -p "$HOME"
    trap stopWinePrefix EXIT
}

stopWinePrefix() {
    if declare -F extraCleanup >/dev/null; then
        extraCleanup
    fi
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    if [ "${KEEP_PREFIX:-0}" = 1 ]; then
        echo "scratch folder kept: $SCRATCH"
    else
        rm -rf "$SCRATCH"
    fi
}

bootWinePrefix() {
    local started
    started=$(date +%s%N)
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    "$WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    # shellcheck disable=SC2034 # for the sourcing script
    WINE_BOOT_MS=$((($(date +%s%N) - started) / 1000000))
}

startWinePrefix() {
    makeWinePrefix "$1"
    bootWinePrefix
}

# Wine's Z: drive is /.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

underXvfb() {
    local flag=$1
    shift
    if [ -z "${!flag:-}" ]; then
        exec env "$flag=1" xvfb-run -a -s "-screen 0 1280x1024x24" "$@" </dev/null
    fi
}

wineReg() {
    local attempt
    for attempt in 1 2 3; do
        "$WINE" reg "$@" </dev/null >/dev/null 2>&1 && return 0
        [ "$1" = delete ] && return 0
    done
    echo "reg $* failed three times" >&2
    return 1
}
