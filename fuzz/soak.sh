#!/usr/bin/env bash
# The full soak: a million frames (or FRAMES) through the layer on two
# threads with random events, in a Release host build of its own
# (${SOAK_BUILD_DIR:-build/soak}). SEED picks the generator's seed.
#   fuzz/soak.sh [FRAMES] [SEED]
# Prints the soak's figures (frames, time, panel frames, events, log lines,
# heap) and exits non-zero when any of its checks failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

frames="${1:-1000000}"
seed="${2:-7}"
build="${SOAK_BUILD_DIR:-$root/build/soak}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target test_reliability >/dev/null || {
    echo "building the soak failed" >&2
    exit 1
}
TAMSELL_SOAK_FRAMES="$frames" TAMSELL_SOAK_SEED="$seed" \
    "$build/tests/test_reliability" --gtest_filter='Soak.*' --gtest_brief=1
