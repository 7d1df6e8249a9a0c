#!/usr/bin/env bash
# Builds Tamsell_Overlay.dll for 64-bit Windows (mingw-w64 on Debian 12) and
# leaves the release folder out/release/: the DLL, its API-layer manifest,
# the install scripts, the tools, the guide, the licence, the changelog and
# the SDK folder for companion-app authors.
# Beside it: Tamsell_Overlay-<version>-setup.exe (NSIS),
# Tamsell_Overlay-<version>.zip (the release folder) and SHA256SUMS.txt.
# Installs the toolchain when missing.
#
# Signing (Authenticode, see scripts/sign.sh): TAMSELL_SIGN_PFX and
# TAMSELL_SIGN_PASSWORD, optionally TAMSELL_SIGN_TIMESTAMP_URL. Without them
# the release is unsigned, and the summary says so.
# TAMSELL_OUT_DIR puts everything in another folder than out/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh

started=$(date +%s)
ensurePackages cmake make g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    libopenxr-dev libstb-dev googletest nsis osslsigncode openssl zip unzip

echo "== Configuring and building the mingw preset (build/mingw)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target tamsell_release -j"$(buildJobs)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw/CMakeCache.txt)
[ -n "$version" ] || { echo "FAIL: no project version in build/mingw/CMakeCache.txt" >&2; exit 1; }
out="${TAMSELL_OUT_DIR:-$root/out}"
mkdir -p "$out"
out=$(cd "$out" && pwd)
release="$out/release"
setup="$out/Tamsell_Overlay-$version-setup.exe"
zipFile="$out/Tamsell_Overlay-$version.zip"
rm -rf "$release"
rm -f "$out"/Tamsell_Overlay-*-setup.exe "$out"/Tamsell_Overlay-*.zip "$out/SHA256SUMS.txt"
cmake --install build/mingw --component release --prefix "$release" >/dev/null

objdump=x86_64-w64-mingw32-objdump
# What the loader and Windows itself provide; anything else (libstdc++-6.dll,
# libwinpthread-1.dll, libgcc_s_seh-1.dll ...) would be missing on a user's
# machine. (comctl32: the setup program's window; comdlg32: the driver's
# program's file and colour dialogs; version: tamsell-doctor reads the
# version of iRacing's OpenXR loader.)
systemDll='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|advapi32|version|ole32|oleaut32|ntdll|msvcrt|ucrtbase|ws2_32|bcrypt|d3d11|dxgi|api-ms-win-[a-z0-9-]+)\.dll$'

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
for exe in "$release"/*.exe "$release"/tools/*.exe; do
    [ -e "$exe" ] && checkImports "$exe"
done
grep -q '"library_path": "./Tamsell_Overlay.dll"' "$release/Tamsell_Overlay.json" ||
    { echo "FAIL: the manifest does not point at ./Tamsell_Overlay.dll" >&2; exit 1; }
# One decimal number (1.2.3 is 10203): the loader skips a layer whose
# implementation_version is anything else.
IFS=. read -r versionMajor versionMinor versionPatch <<<"$version"
manifestVersion=$((versionMajor * 10000 + versionMinor * 100 + versionPatch))
grep -q "\"implementation_version\": \"$manifestVersion\"" "$release/Tamsell_Overlay.json" ||
    { echo "FAIL: the manifest's implementation_version is not $manifestVersion ($version)" >&2; exit 1; }
for file in README-Windows.txt LICENSE.txt CHANGELOG.md install.cmd uninstall.cmd "Tamsell Overlay.exe"; do
    [ -s "$release/$file" ] || { echo "FAIL: $file is missing from the release folder" >&2; exit 1; }
done
# The SDK folder for companion-app authors: the repository's files as they are.
sdkFiles=(include/tamsell/overlay_writer.h docs/protocol.md examples/sample_companion.c)
for file in "${sdkFiles[@]}"; do
    cmp -s "$file" "$release/SDK/$file" || { echo "FAIL: SDK/$file is missing from the release folder or differs" >&2; exit 1; }
done
grep -q "^Tamsell Overlay $version for Windows" "$release/README-Windows.txt" ||
    { echo "FAIL: README-Windows.txt does not name version $version" >&2; exit 1; }
# Newest first: a version bump without its changelog entry stops here.
[ "$(sed -n 's/^## //p' "$release/CHANGELOG.md" | head -n 1)" = "$version" ] ||
    { echo "FAIL: the newest entry of CHANGELOG.md is not $version" >&2; exit 1; }

signing=()
# The address for reporting a problem, when the build names one.
supportUrl=$(sed -n 's/^TAMSELL_SUPPORT_URL:STRING=//p' build/mingw/CMakeCache.txt)
[ -n "$supportUrl" ] && signing+=(-DSUPPORT_URL="$supportUrl")
if [ -n "${TAMSELL_SIGN_PFX:-}" ]; then
    echo "== Signing with $TAMSELL_SIGN_PFX"
    scripts/sign.sh "$release/Tamsell_Overlay.dll" "$release"/*.exe "$release"/tools/*.exe
    signing+=(-DSIGN_SCRIPT="$root/scripts/sign.sh")
fi

echo "== Building the setup program"
makensis -V2 -DVERSION="$version" -DSOURCE_DIR="$release" -DOUT_FILE="$setup" "${signing[@]}" \
    packaging/setup.nsi
checkImports "$setup"

echo "== Packing the zip"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp -a "$release" "$stage/Tamsell_Overlay-$version"
# Fixed dates and order: the same build gives the same zip.
find "$stage" -exec touch -h -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" {} +
(cd "$stage" && find "Tamsell_Overlay-$version" | LC_ALL=C sort | zip -q -X -D "$zipFile" -@)
zipList=$(unzip -Z1 "$zipFile")
for file in "${sdkFiles[@]}"; do
    grep -qxF "Tamsell_Overlay-$version/SDK/$file" <<<"$zipList" ||
        { echo "FAIL: the zip lacks Tamsell_Overlay-$version/SDK/$file" >&2; exit 1; }
done
(cd "$out" && sha256sum "$(basename "$setup")" "$(basename "$zipFile")" >SHA256SUMS.txt)

echo "== Release folder $release ($(elapsed "$started")):"
(cd "$release" && find . -type f | sed 's#^\./#   #' | sort)
echo "== Downloads in $out:"
(cd "$out" && ls -l "$(basename "$setup")" "$(basename "$zipFile")" SHA256SUMS.txt | awk '{print "   " $NF " (" $5 " bytes)"}')
echo "== Version $version"
if [ ${#signing[@]} -gt 0 ]; then
    echo "== Signed: the DLL, the tools, the setup program and its uninstaller (Authenticode, $TAMSELL_SIGN_PFX${TAMSELL_SIGN_TIMESTAMP_URL:+, timestamp $TAMSELL_SIGN_TIMESTAMP_URL})"
else
    echo "== UNSIGNED: no certificate given (TAMSELL_SIGN_PFX, TAMSELL_SIGN_PASSWORD)."
    echo "   Not for publication: anti-cheat may refuse an unsigned layer, and the game then cannot enter VR."
fi
