#!/usr/bin/env bash
# Builds Tamsell_Overlay.dll for 64-bit Windows (mingw-w64 on Debian 12) and
# leaves the release folder out/release/: the DLL, its API-layer manifest,
# the install scripts and the tools. Installs the toolchain when missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh

started=$(date +%s)
ensurePackages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    libopenxr-dev libstb-dev googletest

echo "== Configuring and building the mingw preset (build/mingw)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target tamsell_release -j"$(buildJobs)"

release="$root/out/release"
rm -rf "$release"
cmake --install build/mingw --component release --prefix "$release" >/dev/null

objdump=x86_64-w64-mingw32-objdump
# What the loader and Windows itself provide; anything else (libstdc++-6.dll,
# libwinpthread-1.dll, libgcc_s_seh-1.dll ...) would be missing on a user's
# machine.
systemDll='^(kernel32|user32|gdi32|shell32|shlwapi|advapi32|ole32|oleaut32|ntdll|msvcrt|ucrtbase|ws2_32|bcrypt|d3d11|dxgi|api-ms-win-[a-z0-9-]+)\.dll$'

# Fails unless $1 is a PE32+ x86-64 image importing Windows system DLLs only.
checkImports() {
    local file="$1" imports bad
    if ! "$objdump" -f "$file" | grep -q 'file format pei-x86-64'; then
        echo "FAIL: $file is not a PE32+ x86-64 image" >&2
        return 1
    fi
    imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    bad=$(grep -Ev "$systemDll" <<<"$imports" || true)
    if [ -n "$bad" ]; then
        echo "FAIL: $file imports non-system DLLs: $(echo $bad)" >&2
        return 1
    fi
    echo "   $(basename "$file") imports: $(echo $imports)"
}

# The export table lists names after "[Ordinal/Name Pointer] Table" as
# "[   0] name".
checkExports() {
    local file="$1" exports
    exports=$("$objdump" -p "$file" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
    if [ "$exports" != "xrNegotiateLoaderApiLayerInterface" ]; then
        echo "FAIL: $file must export xrNegotiateLoaderApiLayerInterface alone; exports: $(echo $exports)" >&2
        return 1
    fi
    echo "   $(basename "$file") exports: $exports"
}

echo "== Checking the release folder"
checkExports "$release/Tamsell_Overlay.dll"
checkImports "$release/Tamsell_Overlay.dll"
for exe in "$release"/tools/*.exe; do
    [ -e "$exe" ] && checkImports "$exe"
done
grep -q '"library_path": "./Tamsell_Overlay.dll"' "$release/Tamsell_Overlay.json" ||
    { echo "FAIL: the manifest does not point at ./Tamsell_Overlay.dll" >&2; exit 1; }

echo "== Release folder $release ($(elapsed "$started")):"
(cd "$release" && find . -type f | sed 's#^\./#   #' | sort)
