#!/usr/bin/env bash
# The driver's program, Tamsell Overlay.exe, under Wine with Xvfb as a
# driver meets it: it starts from a settings file written by hand, shows its
# window (a screenshot of each page), mirrors two test windows into panels 1
# and 2 (read back with tamsell-inspect), sends the commands bound to keys
# when they are pressed, keeps one instance, and withdraws both pictures
# when it quits. A corrupt settings file is kept as .bad.
#
#   tests/app-wine/run.sh MINGW_BUILD_DIR [OUT_DIR]
#
# OUT_DIR (default MINGW_BUILD_DIR/app-wine/out) receives app_panels.png,
# app_choose_window.png, app_bindings.png and app_status.png. Prints "N passed, M failed"; exits 1
# on any failure.
set -u

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 MINGW_BUILD_DIR [OUT_DIR]" >&2
    exit 2
fi
. "$(dirname "$0")/../lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
if [ -z "${TAMSELL_APP_UNDER_XVFB:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec env TAMSELL_APP_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@" </dev/null
fi

BUILD=$(cd "$1" && pwd) || exit 2
SHOTS=${2:-$BUILD/app-wine/out}
mkdir -p "$SHOTS" && SHOTS=$(cd "$SHOTS" && pwd) || exit 2
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/lib/wine_prefix.sh"
. "$SRC/tests/lib/checks.sh"

APP="$BUILD/tools/Tamsell Overlay.exe"
SHOT="$BUILD/tests/app-wine/tamsell_app_shot.exe"
KEYS="$BUILD/tests/app-wine/tamsell_app_keys.exe"
WINDOW="$BUILD/tests/tools-wine/tamsell_test_window.exe"
INSPECT="$BUILD/tools/tamsell-inspect.exe"
PUBLISH="$BUILD/tools/tamsell-publish.exe"
for file in "$APP" "$SHOT" "$KEYS" "$WINDOW" "$INSPECT" "$PUBLISH"; do
    if [ ! -f "$file" ]; then
        echo "missing $file (build the mingw preset)" >&2
        exit 2
    fi
done

startWinePrefix app-wine
TMP=$SCRATCH
BACKGROUND=()
extraCleanup() {
    for pid in "${BACKGROUND[@]}"; do kill "$pid" 2>/dev/null; done
}
rm -f "$SHOTS"/app_*.png

# %APPDATA% of the prefix's user.
APPDATA_DIR="$(dirname "$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming | grep -v /Public/ | head -n 1)")/Roaming/Tamsell Overlay"
INI="$APPDATA_DIR/companion.ini"
mkdir -p "$APPDATA_DIR"

# Panel 2 exists only with a layer of several panels.
MULTI=0
if "$WINE" "$INSPECT" --help </dev/null 2>/dev/null | grep -q -- '--panel'; then MULTI=1; fi
inspect() { run "$WINE" "$INSPECT" overlay "$@"; }
inspect2() { run "$WINE" "$INSPECT" overlay --panel 2 "$@"; }

# expect NAME TEXT...: the last run exited 0 and printed every TEXT.
expect() {
    local name=$1
    shift
    if [ "$RC" != 0 ]; then
        fail "$name (exit code $RC)"
        return
    fi
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$OUT"; then
            fail "$name (no \"$text\")"
            return
        fi
    done
    pass "$name"
}

# Something else holds each section, so that what the program leaves in it
# after it quit can still be read.
"$WINE" "$PUBLISH" --seconds 0 </dev/null >"$TMP/holder1.log" 2>&1 &
BACKGROUND+=($!)
if [ "$MULTI" = 1 ]; then
    "$WINE" "$PUBLISH" --panel 2 --seconds 0 </dev/null >"$TMP/holder2.log" 2>&1 &
    BACKGROUND+=($!)
fi
inspect --expect-active 0 --wait 20

# Two windows of four solid quarters each; the lower right one is green.
"$WINE" "$WINDOW" "Tamsell App Test One" 640 360 </dev/null >"$TMP/window1.log" 2>&1 &
BACKGROUND+=($!)
"$WINE" "$WINDOW" "Tamsell App Test Two" 320 240 </dev/null >"$TMP/window2.log" 2>&1 &
BACKGROUND+=($!)
# Side by side: Wine captures what the screen shows of a window.
run "$WINE" "$SHOT" "Tamsell App Test Two" --move 800 10

# The settings as a driver writes them by hand; the second window's title
# has changed since it was chosen ("Two (old)"): found again by its program.
printf '%s\r\n' "; written by hand" \
    "[panel1]" "source=window" "window_title=Tamsell App Test One" "window_program=tamsell_test_window.exe" "fps=20" \
    "[panel2]" "source=window" "window_title=Tamsell App Test Two (old)" "window_program=tamsell_test_window.exe" \
    "[bindings]" "recenter=keyboard:F9" "hide_panel_2=keyboard:F10" "future_key=kept" >"$INI"

# Started in the tray, as with Windows: the test windows stay uncovered.
# (Wine's PrintWindow of another program's window copies what the screen
# shows of it; Windows' compositor gives covered windows whole.)
"$WINE" "$APP" --minimized </dev/null >"$TMP/app.log" 2>&1 &
APP_PID=$!
BACKGROUND+=("$APP_PID")

# 640x360 is within what the layer takes: published as it is.
inspect --expect-size 640x360 --expect-active 1 --expect-pixel 160,90,C82828 --expect-pixel 480,270,00FF80 --wait 20
expect "panel 1 mirrors the first window chosen in the settings file" "OK"
if [ "$MULTI" = 1 ]; then
    # 320x240 is brought up to the least side of 128... it is above: as it is.
    inspect2 --expect-size 320x240 --expect-active 1 --expect-pixel 80,60,C82828 --wait 20
    expect "panel 2 mirrors the second window, found by its program after its title changed" "OK"
else
    echo "SKIP: panel 2 (tamsell-inspect has no --panel: the layer of this build shows one panel)"
fi

run "$WINE" "$SHOT" "Tamsell Overlay" --count
expect "--minimized starts in the tray: no window shown" "windows 0"

# One instance: a second start hands over, brings the first forward and ends.
begin=$(date +%s)
run timeout 30 "$WINE" "$APP" --page panels
took=$(($(date +%s) - begin))
OUT="exit $RC after $took s"
if [ "$RC" = 0 ] && kill -0 "$APP_PID" 2>/dev/null; then pass "a second start ends at once and leaves the first running"; else fail "a second start ends at once and leaves the first running"; fi
run "$WINE" "$SHOT" "Tamsell Overlay" --count
expect "the second start brought the first window forward, and made no second one" "windows 1"
run "$WINE" "$SHOT" "Tamsell Overlay" "$(winpath "$SHOTS/app_panels.png")"
expect "the program's window: the Panels page" "saved"
# "A window" in row 3 opens the list of windows to choose from.
run "$WINE" "$SHOT" "Tamsell Overlay" --pick 3
run "$WINE" "$SHOT" "Choose a window for panel 3" "$(winpath "$SHOTS/app_choose_window.png")"
expect "choosing a window: the list of windows with their programs and thumbnails" "saved"
run "$WINE" "$SHOT" "Choose a window for panel 3" --close
run "$WINE" "$APP" --page bindings
run "$WINE" "$SHOT" "Tamsell Overlay" "$(winpath "$SHOTS/app_bindings.png")"
expect "the Bindings page" "saved"
# The Status page from a log of the layer's, and the doctor's checks run
# in the program (its button, control 1301; the page's text is 1300's
# neighbour, the first edit control).
DOCS=$(ls -d "$WINEPREFIX"/drive_c/users/*/Documents | grep -v /Public/ | head -n 1)/iRacing/TamsellOverlays
mkdir -p "$DOCS"
printf '%s\r\n' "[20:01:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===" "[20:01:00.001] Version: 1.0.0" \
    "[20:01:00.002] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI" "[20:01:00.100] Runtime: SteamVR/OpenXR 2.7.4" \
    "[20:01:00.200] xrCreateSession OK. Inicializando overlay." "[20:01:00.301] FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)" \
    "[20:01:00.400] App conectada: memoria compartida del overlay OK." "[20:01:00.401] App del panel 2 conectada (retry)." \
    "[20:01:05.000] TOGGLE -> ON" >"$DOCS/tamsell.log"
run "$WINE" "$APP" --page status
run "$WINE" "$SHOT" "Tamsell Overlay" --click 1301
sleep 3
run "$WINE" "$SHOT" "Tamsell Overlay" --text 1310
expect "the Status page reads the log and shows the doctor's checks, run in the program" \
    "OpenXR runtime: SteamVR/OpenXR 2.7.4." "Panels the layer found pictures for: 1, 2." \
    "The checks (as tamsell-doctor makes them)" "Result:"
run "$WINE" "$SHOT" "Tamsell Overlay" "$(winpath "$SHOTS/app_status.png")"
expect "the Status page" "saved"
run "$WINE" "$APP" --page panels

# Keys bound in the file reach the sections as commands.
inspect
before1=$OUT
inspect2_before=""
if [ "$MULTI" = 1 ]; then
    inspect2
    inspect2_before=$OUT
fi
run "$WINE" "$KEYS" 78 79
sleep 1
inspect
after1=$OUT
if grep -q "control block" <<<"$after1"; then
    OUT="$after1"
    if grep -q "command 2" <<<"$after1" && [ "$before1" != "$after1" ]; then pass "F9 (recenter) sends command 2 into panel 1's control block"; else fail "F9 (recenter) sends command 2 into panel 1's control block"; fi
else
    OUT="before: $before1 / after: $after1"
    if [ "$before1" != "$after1" ] && grep -q "recenter_seq" <<<"$after1"; then pass "F9 (recenter) moves panel 1's recenter_seq"; else fail "F9 (recenter) moves panel 1's recenter_seq"; fi
fi
if [ "$MULTI" = 1 ]; then
    inspect2
    if grep -q "command 4" <<<"$OUT" && [ "$OUT" != "$inspect2_before" ]; then pass "F10 (hide panel 2) sends command 4 into panel 2's control block"; else fail "F10 (hide panel 2) sends command 4 into panel 2's control block"; fi
fi
OUT=$(tr -d '\r' <"$INI")
if grep -qx "future_key=kept" <<<"$OUT" && grep -qx "hide_panel_2=keyboard:F10" <<<"$OUT"; then pass "the settings file keeps its bindings and unknown keys"; else fail "the settings file keeps its bindings and unknown keys"; fi

# --quit asks the running instance to quit as its Quit does, and waits.
run timeout 60 "$WINE" "$APP" --quit
quit_rc=$RC
wait "$APP_PID" 2>/dev/null
OUT="--quit exit $quit_rc"
if [ "$quit_rc" = 0 ] && ! kill -0 "$APP_PID" 2>/dev/null; then pass "--quit ends the running program"; else fail "--quit ends the running program"; fi
inspect --expect-active 0 --wait 10
expect "quitting withdraws panel 1's picture" "active 0"
if [ "$MULTI" = 1 ]; then
    inspect2 --expect-active 0 --wait 10
    expect "quitting withdraws panel 2's picture" "active 0"
fi
run timeout 30 "$WINE" "$APP" --quit
OUT="exit $RC"
if [ "$RC" = 0 ]; then pass "--quit with nothing running ends at once"; else fail "--quit with nothing running ends at once"; fi

# A corrupt file: kept beside as .bad, the program starts with what it could read.
printf '[panel1]\nsource=webcam\n\001\002\n' >"$INI"
"$WINE" "$APP" </dev/null >"$TMP/app2.log" 2>&1 &
APP_PID=$!
BACKGROUND+=("$APP_PID")
run "$WINE" "$SHOT" "Tamsell Overlay" "$(winpath "$TMP/corrupt.png")"
expect "the program starts over a corrupt settings file and shows its window" "saved"
OUT=$(ls -la "$APPDATA_DIR")
if [ -f "$INI.bad" ] && cmp -s "$INI.bad" <(printf '[panel1]\nsource=webcam\n\001\002\n'); then pass "a corrupt settings file is kept as companion.ini.bad"; else fail "a corrupt settings file is kept as companion.ini.bad"; fi
run timeout 60 "$WINE" "$APP" --quit
wait "$APP_PID" 2>/dev/null

echo "Screenshots of the pages: $SHOTS"
echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
