#!/usr/bin/env bash
# Runs frame-tail (the real Tamsell_Overlay.dll's own share of each
# xrEndFrame) under Wine with a real Direct3D 11 device (Mesa llvmpipe under
# Xvfb), in a fresh Wine prefix.
#
#   bench/frame-tail/run.sh BUILD_DIR [frame-tail options]
#
# BUILD_DIR is a mingw build with Tamsell_Overlay and tamsell_frame_tail
# built. Prints the program's output; exits with its exit code.
set -u
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [--frames N] [--slow-frames N] [--rounds R]" >&2
    exit 2
fi
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/lib/wine_prefix.sh"
underXvfb TAMSELL_FRAME_TAIL_UNDER_XVFB "$0" "$@"

BUILD=$(cd "$1" && pwd) || exit 2
shift
EXE="$BUILD/bench/iRacing/frame-tail.exe"
DLL="$BUILD/Tamsell_Overlay.dll"
for file in "$EXE" "$DLL"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (build Tamsell_Overlay tamsell_frame_tail)" >&2
        exit 2
    fi
done

startWinePrefix frame-tail

timeout "${TAMSELL_FRAME_TAIL_TIMEOUT:-900}" "$WINE" "$EXE" --dll "$(winpath "$DLL")" "$@" </dev/null 2>&1 | tr -d "\r"
exit "${PIPESTATUS[0]}"
