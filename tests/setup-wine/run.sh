#!/usr/bin/env bash
# The setup program as a driver (or a deployment tool) runs it, under Wine in
# a fresh prefix: a silent install over a registry that holds a stale
# registration of ours and other layers' values, the files and the registry
# afterwards, the Add/Remove Programs entry, a second install over the first,
# the silent uninstall through the entry's quiet-uninstall command, and that
# nothing of ours is left but the driver's placement and log. A setup built
# without the DLL must refuse to register.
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
# No value of the Implicit key names a Tamsell_Overlay.json.
none_of_ours() { ! grep -qi -- '\\Tamsell_Overlay\.json|' <<<"$VALUES"; }

run "$WINE" cmd /c exit
for name in "$STALE" "$OTHER" "$LOOKALIKE"; do
    "$WINE" reg add "$LAYERS" /v "$name" /t REG_DWORD /d 0 /f /reg:64 </dev/null >/dev/null 2>&1
done
VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
verdict "before setup: the planted stale, foreign and look-alike values are there" \
    eval 'has_value "$STALE|REG_DWORD|0x0" && others_kept'

############################################################################
# Silent install

run timeout 120 "$WINE" "$SETUP" /S
settle
verdict "setup /S: exits 0 (exit code $RC)" [ "$RC" = 0 ]

same_files() {
    local file
    for file in Tamsell_Overlay.dll Tamsell_Overlay.json README-Windows.txt LICENSE.txt CHANGELOG.md \
        "Tamsell Overlay.exe" tools/tamsell-publish.exe tools/tamsell-telemetry.exe tools/tamsell-inspect.exe; do
        cmp -s "$RELEASE/$file" "$INSTALL/$file" || { OUT="differs or missing: $file"; return 1; }
    done
    [ -f "$INSTALL/uninstall.exe" ] || { OUT="missing: uninstall.exe"; return 1; }
}
verdict "setup: the release files, byte for byte, and uninstall.exe in Program Files\\Tamsell Overlay" same_files

VALUES=$(reg_values "$LAYERS")
OUT="$VALUES"
verdict "setup: one REG_DWORD 0 value for the installed manifest (64-bit view)" registered_once
verdict "setup: the stale registration of another copy is removed" lacks_name "$STALE"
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
