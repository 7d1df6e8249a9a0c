# shellcheck shell=bash
# Sourced by the test scripts that count their own checks and end with
# "N passed, M failed".
#
#   pass NAME / fail NAME   counts one check in PASSED or FAILED and prints
#                           "PASS: NAME" or "FAIL: NAME"; a failure also
#                           prints OUT, the output of the last run, indented
#                           (its last FAIL_OUT_LINES lines when that is set).
#   verdict NAME CMD...     passes when CMD succeeds.
#   run CMD...              OUT gets stdout and stderr (CR removed), RC the
#                           exit code.

PASSED=0
FAILED=0
pass() {
    PASSED=$((PASSED + 1))
    echo "PASS: $1"
}
fail() {
    FAILED=$((FAILED + 1))
    echo "FAIL: $1"
    [ -n "${OUT:-}" ] && printf '%s\n' "$OUT" | tail -n "${FAIL_OUT_LINES:-+1}" | sed 's/^/    | /'
}
verdict() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}
run() {
    local result
    result=$("$@" </dev/null 2>&1; printf '\nrc=%s' "$?")
    # shellcheck disable=SC2034 # for the sourcing script
    RC=${result##*rc=}
    OUT=$(printf '%s' "${result%rc=*}" | tr -d '\r')
}
