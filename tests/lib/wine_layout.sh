# shellcheck shell=bash
# Sourced first by every script that starts Windows programs under Wine.
#
#   fixedWineLayout "$0" "$@"   runs the script again without address
#                               randomisation (setarch -R), when the machine
#                               allows it; returns when it already runs so.
#
# Debian's Wine runs without its preloader, so nothing holds the addresses
# Wine needs before the kernel lays out a new process at random: now and then
# a start fails with "wine: failed to map the shared user data: c0000018"
# (STATUS_CONFLICTING_ADDRESSES), exit code 1, and under WINEDEBUG=-all no
# output at all. Measured here: 2 of about 1,500 starts of a tool beside
# background publishers, none of 2,250 without randomisation. The setting is
# inherited, so the wineserver and every program started run the same way.
fixedWineLayout() {
    [ -n "${TAMSELL_WINE_FIXED_LAYOUT:-}" ] && return 0
    setarch "$(uname -m)" -R true 2>/dev/null || return 0
    exec env TAMSELL_WINE_FIXED_LAYOUT=1 setarch "$(uname -m)" -R "$BASH" "$@"
}
