#!/usr/bin/env bash
# The real Khronos Windows loader (release-1.1.61 and release-1.0.34, built
# from the archives in third_party/openxr-sdk-source) in front of the real
# Tamsell_Overlay.dll under Wine, with a real Direct3D 11 device under Xvfb.
# A test application named like the simulator is linked against each loader;
# the test runtime DLL (tests/runtime, built with the mingw preset) is the
# registry's active runtime and the layer is registered by install.cmd, as a
# user would do it.
#
#   tests/winloader/run.sh MINGW_BUILD_DIR
#
# MINGW_BUILD_DIR is a mingw build with Tamsell_Overlay and
# tamsell_test_runtime built; the loaders are
# built into MINGW_BUILD_DIR/openxr-loader once, the test programs into
# MINGW_BUILD_DIR/winloader. Every run uses a fresh Wine prefix. Prints
# "N passed, M failed" and exits 1 on any failure. KEEP_PREFIX=1 keeps the
# scratch folder.
set -u

if [ $# -ne 1 ]; then
    echo "usage: $0 MINGW_BUILD_DIR" >&2
    exit 2
fi
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
. "$SRC/tests/lib/wine_prefix.sh"
underXvfb TAMSELL_WINLOADER_UNDER_XVFB "$0" "$@"
BUILD=$(cd "$1" && pwd) || exit 2
. "$SRC/tests/lib/checks.sh"
TAGS=(release-1.1.61 release-1.0.34)
RUNTIME_DLL="$BUILD/test-runtime/tamsell_test_runtime.dll"
for file in "$BUILD/Tamsell_Overlay.dll" "$BUILD/Tamsell_Overlay.json" "$RUNTIME_DLL"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (build the mingw preset first)" >&2
        exit 2
    fi
done

bash "$SRC/scripts/build-openxr-loader.sh" "$BUILD/openxr-loader" "${TAGS[@]}" || exit 1

# The application once per loader, each linked against that loader's import
# library. Only the OpenXR header folder
# is staged: the host's /usr/include must not reach a cross build.
OUTDIR="$BUILD/winloader"
mkdir -p "$OUTDIR/include" "$OUTDIR/obj" || exit 1
rm -rf "$OUTDIR/include/openxr"
cp -r /usr/include/openxr "$OUTDIR/include/openxr" || exit 1
CXX=x86_64-w64-mingw32-g++-posix
FLAGS=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -isystem "$OUTDIR/include" -I "$SRC/src" -I "$SRC/tests/runtime")
LINK=(-static -static-libgcc -static-libstdc++)
compile() {
    "$CXX" "${FLAGS[@]}" -c "$1" -o "$2" || {
        echo "cannot compile $1" >&2
        exit 1
    }
}
compile "$SRC/tests/winloader/app.cpp" "$OUTDIR/obj/app.o"
compile "$SRC/tests/e2e/pictures.cpp" "$OUTDIR/obj/pictures.o"
for tag in "${TAGS[@]}"; do
    mkdir -p "$OUTDIR/$tag/iRacing" "$OUTDIR/$tag/outside"
    "$CXX" -o "$OUTDIR/$tag/iRacing/iRacingSim64DX11.exe" "$OUTDIR/obj/app.o" "$OUTDIR/obj/pictures.o" \
        "$BUILD/openxr-loader/$tag/lib/libopenxr_loader.dll.a" "${LINK[@]}" -ld3d11 -luser32 || exit 1
    cp "$BUILD/openxr-loader/$tag/bin/openxr_loader.dll" "$OUTDIR/$tag/iRacing/"
    # The process gate looks for "iracing" in the executable's path.
    cp "$OUTDIR/$tag/iRacing/iRacingSim64DX11.exe" "$OUTDIR/$tag/outside/OtherSim.exe"
    cp "$BUILD/openxr-loader/$tag/bin/openxr_loader.dll" "$OUTDIR/$tag/outside/"
done

startWinePrefix winloader

# The layer's release folder, and the runtime with its manifest, as a user's
# PC has them; the runtime is the registry's active one.
LAYER_DIR="$SCRATCH/Tamsell Overlay"
mkdir -p "$LAYER_DIR" "$SCRATCH/runtime"
cp "$BUILD/Tamsell_Overlay.dll" "$BUILD/Tamsell_Overlay.json" "$SRC/packaging/install.cmd" \
    "$SRC/packaging/uninstall.cmd" "$LAYER_DIR/"
cp "$RUNTIME_DLL" "$SCRATCH/runtime/"
cat >"$SCRATCH/runtime/tamsell_test_runtime.json" <<'JSON'
{
    "file_format_version": "1.0.0",
    "runtime": {
        "name": "Tamsell Test Runtime",
        "library_path": "./tamsell_test_runtime.dll"
    }
}
JSON
"$WINE" reg add 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ \
    /d "$(winpath "$SCRATCH/runtime/tamsell_test_runtime.json")" /f /reg:64 </dev/null >/dev/null 2>&1

# The layer's folder as on a PC where it has run before: the log does not make
# it, and the lines of a first run before setup would be lost.
# (Unquoted: Wine's cmd gets a quoted argument of /c wrong here.)
"$WINE" cmd /c mkdir '%USERPROFILE%\Documents\iRacing\TamsellOverlays' </dev/null >/dev/null 2>&1

# Wine's cmd splits a quoted script path at parentheses: run it from its folder.
registration() {
    local script=$1 output rc
    output=$(cd "$LAYER_DIR" && "$WINE" cmd /c "$script" /nopause </dev/null 2>&1)
    rc=$?
    if [ "$rc" = 0 ]; then pass "$TAG: $script /nopause"; else fail "$TAG: $script /nopause (exit code $rc): $output"; fi
}

layerLog() {
    find -L "$HOME" "$WINEPREFIX/drive_c/users" -path '*TamsellOverlays/tamsell.log' 2>/dev/null | head -n 1
}

# run CASE EXE [ENV=VALUE...] -- [APP ARGUMENTS...]: one process of the test
# application with a fresh layer log; adds its counts. LOG is the log's text.
# It stands in for the run of checks.sh and leaves OUT empty: a failure
# prints only its line.
OUT=""
run() {
    local name="$TAG $1" exe=$2 output rc summary log
    shift 2
    local environment=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        environment+=("$1")
        shift
    done
    shift
    log=$(layerLog)
    [ -n "$log" ] && rm -f "$log"
    output=$(env "${environment[@]}" timeout 120 "$WINE" "$exe" --case "$name" "$@" </dev/null 2>&1)
    rc=$?
    output=$(printf '%s' "$output" | tr -d '\r')
    printf '%s\n' "$output" | sed -n '/^\(PASS\|FAIL\): /s/^\(PASS\|FAIL\): /&'"$name"': /p'
    summary=$(printf '%s\n' "$output" | sed -n "s/^$name: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p")
    if [ -z "$summary" ]; then
        fail "$name ended without its summary (exit code $rc)"
        printf '%s\n' "$output" | tail -n 20 | sed 's/^/    | /'
    else
        PASSED=$((PASSED + ${summary% *}))
        FAILED=$((FAILED + ${summary#* }))
    fi
    log=$(layerLog)
    LOG=""
    [ -n "$log" ] && LOG=$(tr -d '\r' <"$log")
}

# logHas NAME TEXT...: every TEXT is a line of the last run's layer log.
logHas() {
    local name=$1 text
    shift
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$LOG"; then
            fail "$TAG $name: the log has \"$text\""
            printf '%s\n' "$LOG" | tail -n 15 | sed 's/^/    | /'
            return
        fi
    done
    pass "$TAG $name: the log has ${*@Q}"
}

for TAG in "${TAGS[@]}"; do
    SIM="$OUTDIR/$TAG/iRacing/iRacingSim64DX11.exe"
    OTHER="$OUTDIR/$TAG/outside/OtherSim.exe"
    echo "---- loader $TAG"
    registration install.cmd

    run "found" "$SIM" -- --layer yes --panel yes
    logHas "found" "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===" "iRacing=SI" \
        "xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)" "Runtime: Tamsell Test Runtime 1.2.3" \
        "Overlay LISTO." "TOGGLE -> ON" \
        "=== Tamsell_Overlay.dll DESCARGANDOSE ==="

    run "other exe" "$OTHER" -- --layer yes --panel no
    logHas "other exe" "iRacing=NO" "Proceso no-iRacing: overlay desactivado (fail-closed)."

    run "disable variable" "$SIM" DISABLE_TAMSELL_OVERLAY=1 -- --layer no --panel no
    if [ -z "$LOG" ]; then pass "$TAG disable variable: the layer wrote no log"; else fail "$TAG disable variable: the layer wrote a log"; fi

    # The runtime's format list and layer limit, through the real loader.
    run "no 87" "$SIM" TAMSELL_TEST_RUNTIME_FORMATS=29,91,28 -- --layer yes --panel yes --format 91
    logHas "no 87" "FORMATOS del runtime: 29, 91, 28" "FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)"

    run "only 29 and 28" "$SIM" TAMSELL_TEST_RUNTIME_FORMATS=28,29 -- --layer yes --panel yes --format 29 --swap-rb
    logHas "only 29 and 28" "FORMATO elegido: 29 (R8G8B8A8_UNORM_SRGB)"

    run "none of the four" "$SIM" TAMSELL_TEST_RUNTIME_FORMATS=10,2,40 -- --layer yes --panel no
    logHas "none of the four" "ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28)."

    run "limit 2" "$SIM" TAMSELL_TEST_RUNTIME_MAX_LAYERS=2 -- --layer yes --panel no --app-layers 2
    logHas "limit 2" "AVISO: limite de capas del runtime (2) alcanzado: frame sin panel."
    count=$(grep -cF "AVISO: limite de capas del runtime (2) alcanzado" <<<"$LOG")
    if [ "$count" = 1 ]; then pass "$TAG limit 2: said once for the run of frames"; else fail "$TAG limit 2: said $count times"; fi

    # One layer of room is enough: the limit is not a reason to drop the panel.
    run "limit 2, one app layer" "$SIM" TAMSELL_TEST_RUNTIME_MAX_LAYERS=2 -- --layer yes --panel yes --app-layers 1
    if grep -qF "AVISO: limite de capas" <<<"$LOG"; then
        fail "$TAG limit 2, one app layer: the log speaks of the limit"
    else
        pass "$TAG limit 2, one app layer: the log does not speak of the limit"
    fi

    registration uninstall.cmd
    run "uninstalled" "$SIM" -- --layer no --panel no
    if [ -z "$LOG" ]; then pass "$TAG uninstalled: the layer wrote no log"; else fail "$TAG uninstalled: the layer wrote a log"; fi
done

# The doctor's verdicts against what these loaders did (its own file).
. "$SRC/tests/winloader/doctor_differential.sh"

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
