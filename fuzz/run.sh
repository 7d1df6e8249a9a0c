#!/usr/bin/env bash
# Builds the fuzzers of the outside bytes (configuration file, telemetry
# section, companion section, and tamsell-doctor's manifests, DLL headers
# and log) with clang's libFuzzer, ASan and UBSan, runs each for SECONDS
# (default 60) in parallel, and prints one line per target:  NAME: EXECS execs, CRASHES crashes
# Exits non-zero when any target crashed (or failed to build or start).
#
# The project's sources are compiled straight from src/ into
# ${FUZZ_BUILD_DIR:-build/fuzz}; the gcc builds are not touched. Corpora grow
# in <build>/corpus/<target>; the checked-in seeds in fuzz/corpus/<target>
# are only read. Findings land in <build>/artifacts/.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
case "$seconds" in
    '' | *[!0-9]*)
        echo "usage: fuzz/run.sh [SECONDS]" >&2
        exit 2
        ;;
esac
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
# FUZZ_TARGETS="companion" builds and runs fewer targets (bench/run.sh).
read -r -a targets <<<"${FUZZ_TARGETS:-config telemetry companion doctor}"

# Debian's clang with its compiler runtime (libFuzzer and the sanitizers),
# installed only when missing.
packages=(clang libclang-rt-14-dev libopenxr-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== Installing: ${missing[*]}"
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q </dev/null >/dev/null &&
        "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >/dev/null || {
        echo "could not install ${missing[*]}" >&2
        exit 1
    }
fi
cxx="$(command -v clang++-14 || command -v clang++)"

# The doctor reads manifests with the SDK's jsoncpp, unpacked from the
# vendored archive as tools/CMakeLists.txt does.
jsoncpp="$build/jsoncpp/OpenXR-SDK-Source-release-1.1.61/src/external/jsoncpp"
if [ ! -f "$jsoncpp/src/lib_json/json_reader.cpp" ]; then
    mkdir -p "$build/jsoncpp"
    tar -xJf third_party/openxr-sdk-source/OpenXR-SDK-Source-release-1.1.61.tar.xz -C "$build/jsoncpp" \
        --wildcards '*/src/external/jsoncpp/include/json/*' '*/src/external/jsoncpp/src/lib_json/*' || {
        echo "cannot unpack jsoncpp from the SDK archive" >&2
        exit 1
    }
fi

flags=(-std=c++20 -g -O2 -fno-omit-frame-pointer -pthread
    -fsanitize=address,undefined -fno-sanitize-recover=all
    -Isrc -Iinclude -isystem src/platform/host/include -isystem "$jsoncpp/include" -Itests/support -Itests/runtime
    -Itools -I"$build/generated")

mkdir -p "$build/obj" "$build/artifacts" "$build/generated"
# The version header CMake would generate, from the project's one version.
version=$(sed -n 's/^project(TamsellOverlay VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' CMakeLists.txt)
read -r major minor patch <<<"$version"
[ -n "${patch:-}" ] || { echo "no project version in CMakeLists.txt" >&2; exit 1; }
sed -e "s/@PROJECT_VERSION@/$major.$minor.$patch/" -e "s/@PROJECT_VERSION_MAJOR@/$major/" \
    -e "s/@PROJECT_VERSION_MINOR@/$minor/" -e "s/@PROJECT_VERSION_PATCH@/$patch/" \
    cmake/tamsell_version.h.in >"$build/generated/tamsell_version.h"
sources=(src/xr/*.cpp src/log/*.cpp src/overlay/*.cpp src/panel/*.cpp src/config/*.cpp src/telemetry/*.cpp src/text/*.cpp
    tests/support/fake_runtime.cpp tests/runtime/xr_rules.cpp tools/doctor_checks.cpp tools/doctor_report.cpp)
sources+=(src/platform/*.cpp src/platform/host/*.cpp "$jsoncpp"/src/lib_json/json_{reader,value,writer}.cpp)
# The layer's folder but the library's entry points, as CMake builds it.
for source in src/layer/*.cpp; do
    case "$source" in
    src/layer/dll_main_win32.cpp | src/layer/library_entry_host.cpp) ;;
    *) sources+=("$source") ;;
    esac
done

echo "== Building the fuzzers with $("$cxx" --version | head -n 1)"
objects=()
for source in "${sources[@]}"; do
    objects+=("$build/obj/$(echo "${source%.cpp}" | tr '/' '_').o")
done
export cxx build
# The pixel loops compare a pointer distance with a constant every 32 bytes:
# tracing those comparisons guides nothing and made the companion fuzzer's
# picture copies a third slower. Their edges are still counted.
printf '%s\n' "${sources[@]}" | xargs -P "${TAMSELL_JOBS:-$(nproc 2>/dev/null || echo 2)}" -I{} bash -c '
    source="$0"
    extra=()
    [ "$source" = src/overlay/panel_image.cpp ] && extra=(-fno-sanitize-coverage=trace-cmp)
    exec "$cxx" "$@" "${extra[@]}" -fsanitize=fuzzer-no-link -c "$source" -o "$build/obj/$(echo "${source%.cpp}" | tr / _).o"' \
    {} "${flags[@]}" || {
    echo "building the project's sources for the fuzzers failed" >&2
    exit 1
}
# The fuzzers' own checks are left without coverage tracing: they only
# slow the runs down, and what guides the search is the coverage of the
# project's code.
for target in "${targets[@]}"; do
    "$cxx" "${flags[@]}" -c "fuzz/fuzz_$target.cpp" -o "$build/obj/fuzz_$target.o" &&
        "$cxx" "${flags[@]}" -fsanitize=fuzzer "$build/obj/fuzz_$target.o" "${objects[@]}" -lrt \
            -o "$build/fuzz_$target" || {
        echo "building fuzz_$target failed" >&2
        exit 1
    }
done

declare -A maxLen=([config]=4096 [telemetry]=8192 [companion]=1024 [doctor]=4096)
echo "== Running each fuzzer for $seconds s"
pids=()
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    rm -f "$build/artifacts/$target-"*
    "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
        -max_len="${maxLen[$target]}" -artifact_prefix="$build/artifacts/$target-" \
        "$build/corpus/$target" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    wait "${pids[$i]}"
    rc=$?
    execs=$(grep -Eo 'stat::number_of_executed_units: [0-9]+' "$build/$target.log" | grep -Eo '[0-9]+$' | tail -n 1)
    crashes=$(find "$build/artifacts" -maxdepth 1 -name "$target-*" \
        \( -name "$target-crash-*" -o -name "$target-leak-*" -o -name "$target-timeout-*" -o -name "$target-oom-*" \) |
        wc -l)
    if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then
        crashes=1
    fi
    echo "$target: ${execs:-0} execs, $crashes crashes"
    if [ "$crashes" -ne 0 ]; then
        failed=1
        echo "---- $target (log: ${build#"$root"/}/$target.log)"
        grep -E -A 30 '^==[0-9]+==ERROR|runtime error|deadly signal|ERROR: libFuzzer' "$build/$target.log" | head -n 60
    fi
done
exit "$failed"
