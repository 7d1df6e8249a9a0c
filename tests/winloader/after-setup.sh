#!/usr/bin/env bash
# After the setup program has installed the layer: the newest real Khronos
# loader finds the layer the setup registered, loads it from the install
# folder and gets the panel's quad, in front of the test runtime. Run by
# tests/setup-wine/run.sh (TAMSELL_SETUP_LOADER_CHECK) inside its Wine prefix,
# after tests/winloader/run.sh has built the test programs.
#
#   tests/winloader/after-setup.sh MINGW_BUILD_DIR INSTALL_FOLDER
#
# INSTALL_FOLDER is the Windows path the setup installed into (the check does
# not need it: the loader must find the layer through the registry alone).
# Exits 0 when every check of the test application passed.
set -u

if [ $# -ne 2 ]; then
    echo "usage: $0 MINGW_BUILD_DIR INSTALL_FOLDER" >&2
    exit 2
fi
# WINE and winpath; the prefix is the setup stage's own.
. "$(dirname "${BASH_SOURCE[0]}")/../lib/wine_prefix.sh"
underXvfb TAMSELL_AFTER_SETUP_UNDER_XVFB "$0" "$@"
BUILD=$(cd "$1" && pwd) || exit 2
APP="$BUILD/winloader/release-1.1.61/iRacing/iRacingSim64DX11.exe"
RUNTIME_DLL="$BUILD/test-runtime/tamsell_test_runtime.dll"
for file in "$APP" "$RUNTIME_DLL"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (tests/winloader/run.sh builds it)"
        exit 2
    fi
done

runtime=$(mktemp -d /tmp/tamsell-after-setup.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
cp "$RUNTIME_DLL" "$runtime/"
cat >"$runtime/tamsell_test_runtime.json" <<'JSON'
{
    "file_format_version": "1.0.0",
    "runtime": {
        "name": "Tamsell Test Runtime",
        "library_path": "./tamsell_test_runtime.dll"
    }
}
JSON
"$WINE" reg add 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /t REG_SZ \
    /d "$(winpath "$runtime/tamsell_test_runtime.json")" /f /reg:64 </dev/null >/dev/null 2>&1

output=$(timeout 120 "$WINE" "$APP" --case after-setup --layer yes --panel yes </dev/null 2>&1)
rc=$?
output=$(printf '%s' "$output" | tr -d '\r')
"$WINE" reg delete 'HKLM\SOFTWARE\Khronos\OpenXR\1' /v ActiveRuntime /f /reg:64 </dev/null >/dev/null 2>&1
printf '%s\n' "$output" | grep -E '^(FAIL|after-setup)' || true
printf '%s\n' "$output" | grep -qx 'after-setup: [0-9]* passed, 0 failed' && [ "$rc" = 0 ]
