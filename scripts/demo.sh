#!/usr/bin/env bash
# The product at work without a headset: a short session of the real
# Tamsell_Overlay.dll under Wine, with a Direct3D 11 device under Xvfb and
# both tools as separate processes. The panel is switched on with
# Ctrl+Shift+V, shows the test pattern, then an animation from
# tamsell-publish, then goes to car mode with tamsell-telemetry moving the
# head, and into edit mode. Prints the layer's log of the session and the
# paths of PNGs of what the headset would have shown.
#
#   scripts/demo.sh [OUT_DIR]        (default out/demo)
#
# Installs what it needs when missing (Debian 12) and builds the Windows
# targets in build/mingw, or in DEMO_BUILD_DIR when that is set.
set -euo pipefail
out="$(realpath -m "${1:-out/demo}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh

started=$(date +%s)
ensurePackages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    libopenxr-dev libstb-dev googletest wine64 wine xvfb xauth libgl1 libgl1-mesa-dri

build="${DEMO_BUILD_DIR:-}"
if [ -z "$build" ]; then
    build="$root/build/mingw"
    configure=(cmake --preset mingw)
else
    build="$(realpath -m "$build")"
    configure=(cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
        -DCMAKE_BUILD_TYPE=Release)
fi
mkdir -p "$build"
buildLog="$build/demo-build.log"
echo "== Building the DLL, the tools and the test host in ${build#"$root"/} (log: ${buildLog#"$root"/})"
if ! { "${configure[@]}" && cmake --build "$build" -j"$(buildJobs)" \
    --target Tamsell_Overlay tamsell_e2e tamsell-publish tamsell-telemetry; } >"$buildLog" 2>&1; then
    tail -n 30 "$buildLog" >&2
    echo "FAIL: the build failed (see $buildLog)" >&2
    exit 1
fi

echo "== A session under Wine ($(elapsed "$started") so far)"
rc=0
bash tests/e2e/run.sh --demo "$build" "$out" || rc=$?
echo "== Demo done in $(elapsed "$started")"
exit "$rc"
