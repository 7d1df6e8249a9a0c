#!/usr/bin/env bash
# Cross-builds the Khronos Windows OpenXR loader (openxr_loader.dll and its
# import library) with mingw-w64 from the SDK archives vendored under
# third_party/openxr-sdk-source/, one per release.
#
#   scripts/build-openxr-loader.sh OUT_DIR [TAG...]     (default: both tags)
#
# Each release lands in OUT_DIR/<tag>/ as bin/openxr_loader.dll and
# lib/libopenxr_loader.dll.a (link it by path: under -static, ld does not
# look for import libraries). A release whose DLL and
# import library are already there is skipped, so a build folder pays for it
# once (about a minute per release).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/scripts/lib.sh"

if [ $# -lt 1 ]; then
    echo "usage: $0 OUT_DIR [TAG...]" >&2
    exit 2
fi
mkdir -p "$1" && out=$(cd "$1" && pwd) || exit 2
shift
tags=("$@")
[ ${#tags[@]} -gt 0 ] || tags=(release-1.1.61 release-1.0.34)
jobs=$(buildJobs)
archives="$root/third_party/openxr-sdk-source"

buildTag() {
    local tag=$1
    local dest="$out/$tag"
    local archive="$archives/OpenXR-SDK-Source-$tag.tar.xz"
    if [ -f "$dest/bin/openxr_loader.dll" ] && [ -f "$dest/lib/libopenxr_loader.dll.a" ]; then
        echo "openxr loader $tag: cached in $dest"
        return 0
    fi
    if [ ! -f "$archive" ]; then
        echo "missing $archive" >&2
        return 1
    fi
    local work="$out/work-$tag"
    rm -rf "$work" "$dest"
    mkdir -p "$work"
    echo "openxr loader $tag: unpacking and building (about a minute)"
    tar -xJf "$archive" -C "$work" --strip-components=1 || return 1

    # The applications import "openxr_loader.dll"; mingw's default prefix
    # would name it libopenxr_loader.dll.
    printf 'set(CMAKE_SHARED_LIBRARY_PREFIX "")\n' >"$work/no-prefix.cmake"
    # Debian's mingw headers lack WINAPI_PARTITION_SYSTEM, which 1.1.x tests
    # under -Werror=undef. 1.0.x installs $<TARGET_PDB_FILE:...>, which CMake
    # refuses unless it believes the linker writes PDB files.
    local flags="-DWINAPI_PARTITION_SYSTEM=0"
    # Without a static runtime the DLL imports libstdc++-6.dll and
    # libwinpthread-1.dll, which a Wine prefix does not have.
    local static="-static -static-libgcc -static-libstdc++"
    cmake -S "$work" -B "$work/build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PROJECT_INCLUDE="$work/no-prefix.cmake" \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$static" \
        -DCMAKE_C_LINKER_SUPPORTS_PDB=ON -DCMAKE_CXX_LINKER_SUPPORTS_PDB=ON \
        -DDYNAMIC_LOADER=ON -DBUILD_WITH_SYSTEM_JSONCPP=OFF \
        -DBUILD_TESTS=OFF -DBUILD_CONFORMANCE_TESTS=OFF -DBUILD_API_LAYERS=OFF \
        -DBUILD_LOADER=ON -DBUILD_ALL_EXTENSIONS=OFF \
        -DCMAKE_INSTALL_PREFIX="$dest" >"$work/configure.log" 2>&1 || {
        tail -n 40 "$work/configure.log" >&2
        return 1
    }
    cmake --build "$work/build" --target openxr_loader -j"$jobs" >"$work/build.log" 2>&1 || {
        tail -n 40 "$work/build.log" >&2
        return 1
    }
    local dll lib
    dll=$(find "$work/build" -name openxr_loader.dll | head -n 1)
    lib=$(find "$work/build" -name 'libopenxr_loader.dll.a' -o -name 'openxr_loader.dll.a' | head -n 1)
    if [ -z "$dll" ] || [ -z "$lib" ]; then
        echo "openxr loader $tag: build gave no openxr_loader.dll and import library" >&2
        return 1
    fi
    mkdir -p "$dest/bin" "$dest/lib" &&
        cp "$dll" "$dest/bin/openxr_loader.dll" &&
        cp "$lib" "$dest/lib/libopenxr_loader.dll.a" || return 1
    rm -rf "$work"
    echo "openxr loader $tag: built into $dest"
}

status=0
for tag in "${tags[@]}"; do
    buildTag "$tag" || status=1
done
exit "$status"
