#!/usr/bin/env bash
# The setup program as a driver (or a deployment tool) runs it, under Wine in
# a fresh prefix: a folder with ';' refused, a silent install over a registry
# that holds two stale registrations of ours in a row and other layers'
# values, the files and the registry afterwards, the Add/Remove Programs
# entry, a second install over the first, an old copy's uninstaller that must
# leave the live install alone, moves to another folder that take the old
# copy away, the silent uninstall through the entry's quiet-uninstall
# command, and that nothing of ours is left but the driver's placement and
# log. A setup built without the DLL must refuse to register.
#
#   tests/setup-wine/run.sh OUT_DIR
#
# OUT_DIR is what scripts/build.sh left (out/): the setup program and the
# release folder it was built from.
#
# TAMSELL_SETUP_LOADER_CHECK, when set, is a command run after the install
# with WINEPREFIX and the rest of this Wine set up and the install folder's
# Windows path as its argument; it passes when it exits 0. It is the place
# for "the real OpenXR loader loads the layer the setup registered".
#
# Prints "N passed, M failed"; exits 1 on any failure.
set -u

if [ $# -lt 1 ]; then
    echo "usage: $0 OUT_DIR" >&2
    exit 2
fi
# The driver's program, closed by the setup, needs an X server for its window.
if [ -z "${TAMSELL_SETUP_UNDER_XVFB:-}" ] && [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec env TAMSELL_SETUP_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@" </dev/null
fi
. "$(dirname "$0")/../lib/wine_layout.sh"
fixedWineLayout "$0" "$@"
OUT_DIR=$(cd "$1" && pwd) || exit 2
SRC=$(cd "$(dirname "$0")/../.." && pwd)
. "$SRC/tests/lib/wine_prefix.sh"
. "$SRC/tests/lib/checks.sh"

SETUP=$(ls "$OUT_DIR"/Tamsell_Overlay-*-setup.exe 2>/dev/null | head -n 1)
if [ -z "$SETUP" ]; then
    echo "no Tamsell_Overlay-*-setup.exe in $OUT_DIR (run scripts/build.sh)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
VERSION=$(basename "$SETUP" | sed 's/^Tamsell_Overlay-\(.*\)-setup\.exe$/\1/')
RELEASE="$OUT_DIR/release"

makeWinePrefix setup-wine
TMP=$SCRATCH

# Waits until every Wine process has ended: the uninstaller copies itself to
# the temporary folder and runs from there, so its first process returns at
# once.
settle() { timeout 120 "$WINESERVER" -w </dev/null >/dev/null 2>&1; }

LAYERS='HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
ENTRY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TamsellOverlay'
INSTALL_WIN='C:\Program Files\Tamsell Overlay'
INSTALL="$WINEPREFIX/drive_c/Program Files/Tamsell Overlay"
MANIFEST="$INSTALL_WIN\\Tamsell_Overlay.json"
STALE='C:\Games\Old Copy (v0)\Tamsell_Overlay.json'
# Right after the first in the registry's order: a clean-up that steps on
# after a deletion skips it.
STALE2='C:\Games\Old Copy (v1)\Tamsell_Overlay.json'
OTHER='C:\OtherVendor\other_layer.json'
LOOKALIKE='C:\Mods\MyTamsell_Overlay.json'

# Value lines of a key (64-bit view) as "name|type|data".
reg_values() {
    "$WINE" reg query "$1" /reg:64 </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^    \(.*\)    \(REG_[A-Z_]*\)    \(.*\)$/\1|\2|\3/p'
}
has_value() { grep -qxF -- "$1" <<<"$VALUES"; }
lacks_name() { ! grep -qF -- "$1|" <<<"$VALUES"; }
entry_field() { sed -n "s/^$1|[A-Z_]*|//p" <<<"$ENTRY_VALUES"; }
registered_once() { has_value "$MANIFEST|REG_DWORD|0x0" && [ "$(grep -cF -- "$MANIFEST|" <<<"$VALUES")" = 1 ]; }
others_kept() { has_value "$OTHER|REG_DWORD|0x0" && has_value "$LOOKALIKE|REG_DWORD|0x0"; }
# No value of the Implicit key names a Tamsell_Overlay.json (but in FOLDER).
none_of_ours() { ! grep -qi -- '\\Tamsell_Overlay\.json|' <<<"$VALUES"; }
none_of_ours_but() {
    ! grep -i -- '\\Tamsell_Overlay\.json|' <<<"$VALUES" | grep -qviF -- "$1\\Tamsell_Overlay.json|"
}

# reg_add NAME: a REG_DWORD 0 value of the Implicit key, tried again until
# it is there (Wine's reg.exe now and then fails on a loaded machine).
reg_add() {
    local attempt
    for attempt in 1 2 3 4 5; do
        "$WINE" reg add "$LAYERS" /v "$1" /t REG_DWORD /d 0 /f /reg:64 </dev/null >/dev/null 2>&1
        "$WINE" reg query "$LAYERS" /v "$1" /reg:64 </dev/null >/dev/null 2>&1 && return 0
    done
    echo "reg add $1 did not land" >&2
}

# setup_run ARGS...: the setup program (or, with UNINSTALLER_EXE set, that
# uninstaller) until every process of it has ended; then the layers' values
# in VALUES and the Add/Remove entry's in ENTRY_VALUES.
setup_run() {
    run timeout 120 "$WINE" "${UNINSTALLER_EXE:-$SETUP}" "$@"
    settle
    VALUES=$(reg_values "$LAYERS")
    ENTRY_VALUES=$(reg_values "$ENTRY")
}

run "$WINE" cmd /c exit
for name in "$STALE" "$STALE2" "$OTHER" "$LOOKALIKE"; do
    reg_add "$name"
done
VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
in_a_row() {
    [ "$(cut -d'|' -f1 <<<"$VALUES" | tr '\n' '#')" = "$STALE#$STALE2#$LOOKALIKE#$OTHER#" ]
}
verdict "before setup: two stale values of ours in a row, ahead of the look-alike and foreign values" in_a_row

############################################################################
# A folder with ';' is refused before anything is written

SEMI_WIN='C:\Tamsell;Overlay'
BEFORE="$VALUES"
setup_run /S "/D=$SEMI_WIN"
OUT="exit $RC; $VALUES"
verdict "setup /D= a folder with ';': fails, creates no folder, leaves the registry and makes no entry" \
    eval '[ "$RC" != 0 ] && [ ! -e "$WINEPREFIX/drive_c/Tamsell;Overlay" ] && [ "$VALUES" = "$BEFORE" ] &&
        [ -z "$ENTRY_VALUES" ]'

############################################################################
# Silent install

run timeout 120 "$WINE" "$SETUP" /S
settle
verdict "setup /S: exits 0 (exit code $RC)" [ "$RC" = 0 ]

same_files() {
    local file
    for file in Tamsell_Overlay.dll Tamsell_Overlay.json README-Windows.txt LICENSE.txt CHANGELOG.md \
        "Tamsell Overlay.exe" tools/tamsell-publish.exe tools/tamsell-telemetry.exe tools/tamsell-inspect.exe \
        SDK/include/tamsell/overlay_writer.h SDK/docs/protocol.md SDK/examples/sample_companion.c; do
        cmp -s "$RELEASE/$file" "$INSTALL/$file" || { OUT="differs or missing: $file"; return 1; }
    done
    [ -f "$INSTALL/uninstall.exe" ] || { OUT="missing: uninstall.exe"; return 1; }
}
verdict "setup: the release files with the SDK folder, byte for byte, and uninstall.exe in Program Files\\Tamsell Overlay" \
    same_files
sdk_is_the_source() {
    local file
    for file in include/tamsell/overlay_writer.h docs/protocol.md examples/sample_companion.c; do
        cmp -s "$SRC/$file" "$INSTALL/SDK/$file" || { OUT="SDK/$file differs from the repository's"; return 1; }
    done
}
verdict "setup: the SDK folder holds the writer header, the protocol page and the sample's source" sdk_is_the_source

VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
verdict "setup: one REG_DWORD 0 value for the installed manifest (64-bit view)" registered_once
verdict "setup: both stale registrations of other copies are removed, the second one too" \
    eval 'lacks_name "$STALE" && lacks_name "$STALE2"'
verdict "setup: other layers and look-alike names are kept" others_kept

ENTRY_VALUES=$(reg_values "$ENTRY")
entry_complete() {
    [ "$(entry_field DisplayName)" = "Tamsell Overlay" ] &&
        [ "$(entry_field DisplayVersion)" = "$VERSION" ] &&
        [ "$(entry_field Publisher)" = "the Tamsell Overlay authors" ] &&
        [ "$(entry_field InstallLocation)" = "$INSTALL_WIN" ] &&
        [ "$(entry_field UninstallString)" = "\"$INSTALL_WIN\\uninstall.exe\"" ] &&
        [ "$(entry_field QuietUninstallString)" = "\"$INSTALL_WIN\\uninstall.exe\" /S" ] &&
        [ "$(entry_field DisplayIcon)" = "\"$INSTALL_WIN\\Tamsell Overlay.exe\",0" ] &&
        grep -q '^EstimatedSize|REG_DWORD|0x[0-9a-f]*[1-9a-f][0-9a-f]*$' <<<"$ENTRY_VALUES" &&
        [ "$(entry_field HelpLink)" = "${SUPPORT_URL:-}" ]
}
# The address build/mingw was configured with (empty by default: no link).
SUPPORT_URL=$(sed -n 's/^TAMSELL_SUPPORT_URL:STRING=//p' "$SRC/build/mingw/CMakeCache.txt" 2>/dev/null)
OUT="$ENTRY_VALUES"
verdict "setup: the Add/Remove Programs entry has name, version $VERSION, publisher, icon, size, uninstall and quiet uninstall" \
    entry_complete

# The Start menu of all users.
MENU="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tamsell Overlay"
menu_entries() {
    local name
    for name in "Tamsell Overlay" "Doctor" "Driver's guide" "Log folder"; do
        [ -s "$MENU/$name.lnk" ] || { OUT="missing: $name.lnk ($(ls "$MENU" 2>&1))"; return 1; }
    done
}
verdict "setup: the Start-menu entries Tamsell Overlay, Doctor, Driver's guide and Log folder" menu_entries

if [ -n "${TAMSELL_SETUP_LOADER_CHECK:-}" ]; then
    run $TAMSELL_SETUP_LOADER_CHECK "$INSTALL_WIN"
    verdict "setup: the OpenXR loader loads the registered layer ($TAMSELL_SETUP_LOADER_CHECK)" [ "$RC" = 0 ]
else
    echo "SKIP: the real-loader check after setup (TAMSELL_SETUP_LOADER_CHECK is not set)"
fi

# The driver's program running from the install folder.
start_program() {
    "$WINE" "$INSTALL/Tamsell Overlay.exe" --minimized </dev/null >/dev/null 2>&1 &
    PROGRAM=$!
    sleep 3
}
start_program
program_ran=$(kill -0 "$PROGRAM" 2>/dev/null && echo yes || echo no)

# A second install over the first (an update) leaves one registration, and
# closes the running program before it replaces its files.
run timeout 120 "$WINE" "$SETUP" /S
settle
VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
verdict "setup twice: exits 0 and still one registration, others kept" \
    eval '[ "$RC" = 0 ] && registered_once && others_kept'
OUT="the program was running before: $program_ran"
verdict "setup twice: the running program was closed first (Tamsell Overlay.exe --quit)" \
    eval '[ "$program_ran" = yes ] && ! kill -0 "$PROGRAM" 2>/dev/null && cmp -s "$RELEASE/Tamsell Overlay.exe" "$INSTALL/Tamsell Overlay.exe"'

############################################################################
# An old copy's uninstaller, left in another folder, runs

OLD_WIN='C:\Old Tamsell Copy'
OLD="$WINEPREFIX/drive_c/Old Tamsell Copy"
mkdir -p "$OLD"
cp "$INSTALL/uninstall.exe" "$INSTALL/Tamsell_Overlay.json" "$INSTALL/Tamsell_Overlay.dll" "$OLD/"
reg_add "$OLD_WIN\Tamsell_Overlay.json"
UNINSTALLER_EXE="$OLD/uninstall.exe" setup_run /S
OUT="$VALUES"$'\n'"$ENTRY_VALUES"
verdict "an old copy's uninstaller: removes its own registration and folder" \
    eval 'lacks_name "$OLD_WIN\Tamsell_Overlay.json" && [ ! -e "$OLD" ]'
verdict "an old copy's uninstaller: the live install keeps its registration, files and Add/Remove entry" \
    eval 'registered_once && [ -f "$INSTALL/Tamsell_Overlay.dll" ] &&
        [ "$(entry_field InstallLocation)" = "$INSTALL_WIN" ]'

############################################################################
# Installing into another folder takes the old copy away, and back

ELSEWHERE_WIN='C:\Games\Tamsell_Elsewhere'
ELSEWHERE="$WINEPREFIX/drive_c/Games/Tamsell_Elsewhere"
mkdir -p "$INSTALL/SDK/mine"
echo "a driver's own note" >"$INSTALL/SDK/mine/note.txt"
# (/D= is taken only unquoted, and Wine quotes an argument with spaces.)
setup_run /S "/D=$ELSEWHERE_WIN"
OUT="exit $RC"$'\n'"$VALUES"$'\n'"$ENTRY_VALUES"$'\n'"$(cd "$WINEPREFIX/drive_c" && find "Program Files/Tamsell Overlay" 2>&1)"
only_elsewhere() {
    has_value "$ELSEWHERE_WIN\Tamsell_Overlay.json|REG_DWORD|0x0" && none_of_ours_but "$ELSEWHERE_WIN" &&
        [ "$(entry_field InstallLocation)" = "$ELSEWHERE_WIN" ] && [ -f "$ELSEWHERE/Tamsell_Overlay.dll" ]
}
verdict "setup /D= another folder: exits 0, the one registration and the entry name the new folder" \
    eval '[ "$RC" = 0 ] && only_elsewhere && others_kept'
old_copy_gone() {
    [ ! -e "$INSTALL/Tamsell_Overlay.dll" ] && [ ! -e "$INSTALL/uninstall.exe" ] && [ ! -e "$INSTALL/tools" ] &&
        [ ! -e "$INSTALL/SDK/include" ] && [ "$(cat "$INSTALL/SDK/mine/note.txt")" = "a driver's own note" ]
}
verdict "setup /D= another folder: the old copy's files are gone, the driver's own file stays" old_copy_gone
rm -rf "$INSTALL"
setup_run /S
OUT="exit $RC"$'\n'"$VALUES"
verdict "setup back into Program Files: one registration there, the other folder gone" \
    eval '[ "$RC" = 0 ] && registered_once && none_of_ours_but "$INSTALL_WIN" && [ ! -e "$ELSEWHERE" ] &&
        [ "$(entry_field InstallLocation)" = "$INSTALL_WIN" ]'

############################################################################
# Silent uninstall through the entry's own command

# The profile Wine made for this user: the one folder beside Public.
PROFILE=$(ls -d "$WINEPREFIX"/drive_c/users/*/ | grep -v '/Public/$' | head -n 1)
DOCS="${PROFILE}Documents/iRacing/TamsellOverlays"
mkdir -p "$DOCS"
printf 'mode=world\r\nscale=1.5\r\n' >"$DOCS/vr_panel_config.txt"
printf '[10:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n' >"$DOCS/tamsell.log"

start_program
program_ran=$(kill -0 "$PROGRAM" 2>/dev/null && echo yes || echo no)
QUIET=$(entry_field QuietUninstallString)
UNINSTALLER=$(sed -n 's/^"\([^"]*\)".*$/\1/p' <<<"$QUIET")
ARGS=$(sed -n 's/^"[^"]*" *//p' <<<"$QUIET")
run timeout 120 "$WINE" "$UNINSTALLER" $ARGS
settle
verdict "uninstall (quiet-uninstall command): exits 0 (exit code $RC)" [ "$RC" = 0 ]

OUT=$(cd "$WINEPREFIX/drive_c/Program Files" && find . -iname '*tamsell*' 2>/dev/null)
verdict "uninstall: the install folder is gone" [ ! -e "$INSTALL" ]
OUT="the program was running before: $program_ran"
verdict "uninstall: the running program was closed first" eval '[ "$program_ran" = yes ] && ! kill -0 "$PROGRAM" 2>/dev/null'
OUT=$(ls -la "$MENU" 2>&1)
verdict "uninstall: the Start-menu entries are gone" [ ! -e "$MENU" ]
VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
verdict "uninstall: no registration of ours is left" none_of_ours
verdict "uninstall: the other layers' values stay" others_kept
OUT=$(reg_values "$ENTRY")
verdict "uninstall: the Add/Remove Programs entry is gone" [ -z "$OUT" ]
kept() { [ "$(cat "$DOCS/vr_panel_config.txt")" = "$(printf 'mode=world\r\nscale=1.5\r\n')" ] && [ -s "$DOCS/tamsell.log" ]; }
OUT=""
verdict "uninstall: the driver's placement and log are kept" kept

############################################################################
# A setup whose DLL is missing refuses to register

if command -v makensis >/dev/null 2>&1; then
    # A build that names where to report a problem: the entry's support link.
    run makensis -V1 -DVERSION="$VERSION" -DSOURCE_DIR="$RELEASE" -DOUT_FILE="$TMP/support-setup.exe" \
        -DSUPPORT_URL=https://support.example/tamsell "$SRC/packaging/setup.nsi"
    run timeout 120 "$WINE" "$TMP/support-setup.exe" /S
    settle
    OUT=$(reg_values "$ENTRY")
    verdict "a setup built with a support address: the Add/Remove entry's HelpLink is it" \
        grep -qxF "HelpLink|REG_SZ|https://support.example/tamsell" <<<"$OUT"
    run timeout 120 "$WINE" "$INSTALL_WIN\\uninstall.exe" /S
    settle

    NODLL="$TMP/release-without-dll"
    cp -a "$RELEASE" "$NODLL"
    rm "$NODLL/Tamsell_Overlay.dll"
    run makensis -V1 -DVERSION="$VERSION" -DSOURCE_DIR="$NODLL" -DOUT_FILE="$TMP/nodll-setup.exe" \
        "$SRC/packaging/setup.nsi"
    verdict "a setup built without the DLL still builds (the check is at install time)" [ "$RC" = 0 ]
    BEFORE=$(reg_values "$LAYERS")
    run timeout 120 "$WINE" "$TMP/nodll-setup.exe" /S
    settle
    verdict "setup without the DLL: fails (exit code $RC)" [ "$RC" != 0 ]
    VALUES=$(reg_values "$LAYERS")
    OUT="$VALUES"
    verdict "setup without the DLL: the layers' registry is unchanged" [ "$VALUES" = "$BEFORE" ]
    OUT=$(reg_values "$ENTRY")
    verdict "setup without the DLL: no Add/Remove Programs entry" [ -z "$OUT" ]
else
    OUT=""
    fail "makensis is missing: the setup without the DLL was not tried"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" = 0 ]
