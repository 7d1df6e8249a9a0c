#!/usr/bin/env bash
# Under Wine, FlushFileBuffers becomes an fsync of the file: traced, the
# layer's flushes show which files it forces to the disk. A log line must
# never be (a forced write on the render thread costs the sim milliseconds);
# a save must be (its temporary file is complete before it replaces the old
# one), which also proves that the trace sees the flushes at all.
#
#   tests/windows/flush_check.sh TESTS_EXE
#
# Runs inside scripts/run-wine-tests.sh's prefix (WINEPREFIX and the rest from
# the environment). Only the Win32Flush tests run under strace: traced, the
# others would be slow enough to break the ones that race the cursor.
set -u
exe=$1
wine=${WINE:-/usr/lib/wine/wine64}
if ! command -v strace >/dev/null 2>&1; then
    echo "strace is missing (scripts/test.sh installs it)" >&2
    exit 1
fi
trace=$(mktemp /tmp/tamsell-flushes.XXXXXX)
trap 'rm -f "$trace"' EXIT

strace -f -y -e trace=fsync,fdatasync -o "$trace" "$wine" "$exe" --gtest_filter='Win32Flush.*' </dev/null
rc=$?
passed=0
failed=0
row() {
    if [ "$2" = ok ]; then
        passed=$((passed + 1))
        echo "ok: $1"
    else
        failed=$((failed + 1))
        echo "FAIL: $1"
    fi
}
flushesOf() {
    grep -E '^[0-9]+ +f(data)?sync\(' "$trace" | grep -c -- "$1>"
}
[ "$rc" = 0 ] && row "the traced tests passed" ok || row "the traced tests passed (exit code $rc)" fail
log=$(flushesOf '/iRacing/TamsellOverlays/tamsell.log')
[ "$log" = 0 ] && row "a hundred log lines: no flush of the log" ok ||
    row "a hundred log lines: no flush of the log ($log fsyncs)" fail
save=$(flushesOf '/iRacing/TamsellOverlays/vr_panel_config.txt.tmp')
[ "$save" -ge 1 ] && row "one save: its temporary file flushed ($save fsyncs)" ok ||
    row "one save: its temporary file flushed (none seen)" fail
echo "all flushes traced: $(grep -cE '^[0-9]+ +f(data)?sync\(' "$trace")"
echo "flush check: $passed passed, $failed failed"
[ "$failed" = 0 ]
