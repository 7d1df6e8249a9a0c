#!/usr/bin/env bash
# Installs what the tests need (Debian 12) and runs every test: the format
# and clang-tidy gates, the release build and its checks, the host suites
# (which include the real OpenXR loader test), the host suites under
# AddressSanitizer+UBSan, built with clang's lock analysis and under
# ThreadSanitizer, under Wine the Windows build's tests, the install scripts
# with the tools, the setup program, the real DLL's whole story, the real
# Khronos Windows loader in front of the DLL, a signed build, and a short
# fuzzing run.
# Every stage runs even when an earlier one failed; the exit code is non-zero
# if any failed.
# Each stage's output is also kept in build/test-logs/<stage>.log.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
. scripts/lib.sh

started=$(date +%s)
ensurePackages cmake make g++ libgtest-dev googletest libbenchmark-dev libopenxr-dev libopenxr-loader1 \
    libstb-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 wine xvfb xauth libgl1 \
    libgl1-mesa-dri python3 clang clang-format clang-tidy libclang-rt-14-dev nsis osslsigncode openssl zip unzip xz-utils strace || exit 1

jobs=$(buildJobs)
logs="$root/build/test-logs"
mkdir -p "$logs"
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

summary=()
failedStages=0
passedTests=0
failedTests=0

# Prints "PASSED FAILED" from the last closing line in log $1: ctest's, or
# the plain "N passed, M failed" of the Wine story and tool runners.
stageCounts() {
    local line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
    if [ -n "$line" ]; then
        sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2 \1/' <<<"$line" |
            { read -r total failed; echo "$((total - failed)) $failed"; }
        return 0
    fi
    line=$(grep -E '^([A-Za-z-]+: )?[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1)
    [ -n "$line" ] || return 0
    sed -E 's/^([A-Za-z-]+: )?([0-9]+) passed, ([0-9]+) failed.*/\2 \3/' <<<"$line"
}

# stage NAME COMMAND...: runs the command, its output both shown and kept in
# build/test-logs/NAME.log, and records the result and time.
stage() {
    local name="$1"
    shift
    local log="$logs/$name.log" begin rc counts passed failed
    begin=$(date +%s)
    echo
    echo "================ $name"
    "$@" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    read -r passed failed <<<"$(stageCounts "$log")"
    counts=""
    if [ -n "${passed:-}" ]; then
        counts="$passed passed, $failed failed"
        passedTests=$((passedTests + passed))
        failedTests=$((failedTests + failed))
    fi
    if [ "$rc" -eq 0 ]; then
        summary+=("$(printf '%-11s %-6s %6s  %s' "$name" "ok" "$(elapsed "$begin")" "$counts")")
    else
        failedStages=$((failedStages + 1))
        # A stage that failed before ctest could count counts as one failure.
        [ -n "$counts" ] || failedTests=$((failedTests + 1))
        summary+=("$(printf '%-11s %-6s %6s  %s (see %s)' "$name" "FAILED" "$(elapsed "$begin")" "$counts" "${log#"$root"/}")")
    fi
}

# Configures, builds and tests one host preset; "$@" (a wrapper such as
# setarch) runs the build too, since the build lists each program's tests by
# running it.
hostSuite() {
    local preset="$1"
    shift
    cmake --preset "$preset" >/dev/null &&
        "$@" cmake --build --preset "$preset" -j"$jobs" &&
        "$@" ctest --preset "$preset" -j"$jobs"
}

# ThreadSanitizer of gcc 12 cannot map its shadow memory when the kernel
# randomises mmap with many bits; without address randomisation it can.
tsanWrapper=()
tsanProbe() {
    local dir="$root/build/tsan-probe"
    mkdir -p "$dir"
    printf '#include <thread>\nint v;\nint main() { std::thread t([] { v = 1; }); t.join(); return v - 1; }\n' \
        >"$dir/probe.cpp"
    g++ -fsanitize=thread -pthread "$dir/probe.cpp" -o "$dir/probe" || return 1
    if "$dir/probe" >/dev/null 2>&1; then
        return 0
    fi
    if setarch "$(uname -m)" -R "$dir/probe" >/dev/null 2>&1; then
        echo "== ThreadSanitizer needs address randomisation off here: running its tests under setarch -R"
        tsanWrapper=(setarch "$(uname -m)" -R)
        return 0
    fi
    echo "ThreadSanitizer does not run on this machine" >&2
    return 1
}

windowsSuite() {
    cmake --preset mingw >/dev/null && cmake --build --preset mingw -j"$jobs" || return 1
    if [ -f scripts/run-wine-tests.sh ]; then
        # Under Xvfb: Direct3D 11 under Wine needs an X server.
        XVFB=1 bash scripts/run-wine-tests.sh build/mingw
    else
        echo "scripts/run-wine-tests.sh is missing: the Windows tests were built but not run" >&2
        return 1
    fi
}

# The house's gates: the format and clang-tidy over src/, at zero findings.
stage lint bash scripts/lint.sh
stage release scripts/build.sh
# A throwaway certificate signs a build of its own (out/ is left unsigned).
stage signing bash tests/signing/run.sh
stage host hostSuite host
stage host-asan hostSuite host-asan
# The same built with clang, which also checks the layer's locking
# (-Wthread-safety as an error).
stage host-clang hostSuite host-clang
if tsanProbe; then
    stage host-tsan hostSuite host-tsan "${tsanWrapper[@]}"
else
    stage host-tsan false
fi
stage wine windowsSuite
# The Windows install scripts and the tools as separate processes, and the
# real DLL's whole story with Direct3D 11 and the tools, each under Wine.
if [ -f tests/tools-wine/run.sh ]; then
    stage wine-tools bash tests/tools-wine/run.sh build/mingw build/host
fi
# The driver's program under Wine: its pages, two mirrored windows, bound
# keys, one instance, quitting.
if [ -f tests/app-wine/run.sh ]; then
    stage wine-app bash tests/app-wine/run.sh build/mingw
fi
if [ -f tests/e2e/run.sh ]; then
    stage wine-story bash tests/e2e/run.sh build/mingw
fi
# The real Khronos Windows loader of two releases, cross-built from the
# vendored SDK archives (cached in build/mingw/openxr-loader), in front of
# the DLL and a Direct3D 11 test runtime under Wine.
if [ -f tests/winloader/run.sh ]; then
    stage wine-loader bash tests/winloader/run.sh build/mingw
fi
# The setup program that the release stage left in out/; after it installed
# the layer, the real loader of the stage above must load it from there.
export TAMSELL_SETUP_LOADER_CHECK="bash $root/tests/winloader/after-setup.sh $root/build/mingw"
stage wine-setup bash tests/setup-wine/run.sh out
# A short run of each fuzzer over the parsers of outside bytes; the long run
# is fuzz/run.sh 600.
stage fuzz bash fuzz/run.sh 30

echo
echo "================ Summary (logs in build/test-logs/)"
printf '%s\n' "${summary[@]}"
echo "All stages took $(elapsed "$started")."
echo "Total: $passedTests passed, $failedTests failed"
[ "$failedStages" -eq 0 ]
