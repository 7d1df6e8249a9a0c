#!/usr/bin/env bash
# The real Tamsell_Overlay.dll end to end under Wine, with a real Direct3D 11
# device (Mesa llvmpipe under Xvfb), real keyboard and mouse input (SendInput)
# and the companion-app and telemetry tools as separate Windows processes.
#
#   tests/e2e/run.sh BUILD_DIR [OUT_DIR]          the whole story, as a test
#   tests/e2e/run.sh --demo BUILD_DIR [OUT_DIR]   a short session: prints the
#                                                 log and the pictures' paths
#
# BUILD_DIR is a mingw build (cmake/mingw-w64-x86_64.cmake) with the targets
# Tamsell_Overlay, tamsell_e2e, tamsell-publish and tamsell-telemetry built.
# OUT_DIR (default BUILD_DIR/e2e/out) receives PNGs of what the panel showed
# and the tools' output. Every run uses a fresh Wine prefix. Prints
# "N passed, M failed" and exits 1 on any failure. KEEP_PREFIX=1 keeps the
# scratch folder (prefix, log, configuration file) for a look afterwards.
set -u

DEMO=0
if [ "${1:-}" = "--demo" ]; then
    DEMO=1
    shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 [--demo] BUILD_DIR [OUT_DIR]" >&2
    exit 2
fi

. "$(dirname "${BASH_SOURCE[0]}")/../lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
. "$(dirname "${BASH_SOURCE[0]}")/../lib/wine_prefix.sh"
args=("$@")
[ "$DEMO" = 1 ] && args=(--demo "${args[@]}")
underXvfb TAMSELL_E2E_UNDER_XVFB "$0" "${args[@]}"

BUILD=$(cd "$1" && pwd) || exit 2
OUT=${2:-$BUILD/e2e/out}
mkdir -p "$OUT" && OUT=$(cd "$OUT" && pwd) || exit 2

EXE="$BUILD/e2e/iRacing/iRacingSim64DX11.exe"
OUTSIDE_EXE="$BUILD/e2e/outside/OtherSim.exe"
DLL="$BUILD/Tamsell_Overlay.dll"
for file in "$EXE" "$OUTSIDE_EXE" "$DLL" "$BUILD/tools/tamsell-publish.exe" "$BUILD/tools/tamsell-telemetry.exe" \
    "$BUILD/examples/tamsell-sample-companion.exe"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (build Tamsell_Overlay tamsell_e2e tamsell-publish tamsell-telemetry tamsell-sample-companion)" >&2
        exit 2
    fi
done

startWinePrefix e2e
echo "wine prefix ready in $WINE_BOOT_MS ms"

rm -f "$OUT"/*.png "$OUT"/peer-*.txt
PASSED=0
FAILED=0

# scenario NAME EXE: runs one scenario and adds its counts.
scenario() {
    local name=$1 exe=$2 begin output rc summary
    begin=$(date +%s%N)
    output=$(timeout 150 "$WINE" "$exe" --dll "$(winpath "$DLL")" --tools "$(winpath "$BUILD/tools")" \
        --out "$(winpath "$OUT")" --scenario "$name" </dev/null 2>&1)
    rc=$?
    output=$(printf '%s' "$output" | tr -d '\r')
    printf '%s\n' "$output"
    summary=$(printf '%s\n' "$output" | sed -n "s/^E2E $name: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p")
    if [ -z "$summary" ]; then
        echo "FAIL: scenario $name ended without its summary (exit code $rc)"
        FAILED=$((FAILED + 1))
    else
        PASSED=$((PASSED + ${summary% *}))
        FAILED=$((FAILED + ${summary#* }))
        if [ "$rc" != 0 ] && [ "${summary#* }" = 0 ]; then
            echo "FAIL: scenario $name exited with $rc"
            FAILED=$((FAILED + 1))
        fi
    fi
    echo "(scenario $name: $((($(date +%s%N) - begin) / 1000000)) ms)"
}

if [ "$DEMO" = 1 ]; then
    scenario demo "$EXE"
    echo
    echo "What the headset would have shown:"
    for png in "$OUT"/demo_*.png; do
        [ -f "$png" ] && echo "  $png"
    done
elif [ -n "${TAMSELL_E2E_SCENARIOS:-}" ]; then
    # Only these (a space-separated list), for work on one of them.
    for name in $TAMSELL_E2E_SCENARIOS; do
        if [ "$name" = gate ]; then scenario gate "$OUTSIDE_EXE"; else scenario "$name" "$EXE"; fi
    done
else
    scenario fresh "$EXE"
    scenario gate "$OUTSIDE_EXE"
    scenario story "$EXE"
    scenario unload "$EXE"
    scenario mirror "$EXE"
    scenario panels "$EXE"
    scenario opacity "$EXE"
    scenario colourscale "$EXE"
    if [ -f "$BUILD/tools/Tamsell Overlay.exe" ]; then
        scenario program "$EXE"
    else
        echo "FAIL: missing $BUILD/tools/Tamsell Overlay.exe (the driver's program)"
        FAILED=$((FAILED + 1))
    fi
    echo
    echo "Pictures of the panel: $OUT"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
