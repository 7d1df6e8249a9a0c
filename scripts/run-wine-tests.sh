#!/usr/bin/env bash
# Runs a mingw build's tests (ctest) under Wine, in a throw-away prefix.
#
#   scripts/run-wine-tests.sh BUILD_DIR [ctest arguments...]
#
# XVFB=1 runs everything under `xvfb-run -a` (Direct3D under Wine needs an
# X server; nothing else does). KEEP_PREFIX=1 leaves the scratch folder.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: $0 BUILD_DIR [ctest arguments...]" >&2
    exit 2
fi

. "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
if [[ ${XVFB:-0} == 1 && -z ${TAMSELL_UNDER_XVFB:-} ]]; then
    exec env TAMSELL_UNDER_XVFB=1 xvfb-run -a "$0" "$@" </dev/null
fi

build=$(cd "$1" && pwd)
shift

. "$(dirname "${BASH_SOURCE[0]}")/../tests/lib/wine_prefix.sh"
# A persistent server, and the prefix created by a first start before any
# test: otherwise every test waits for lingering Wine processes that hold
# ctest's output pipe.
startWinePrefix wine
echo "wine prefix ready in $WINE_BOOT_MS ms: $WINEPREFIX"

status=0
ctest --test-dir "$build" --output-on-failure "$@" </dev/null || status=$?
exit $status
