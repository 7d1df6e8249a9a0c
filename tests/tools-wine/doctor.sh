# tamsell-doctor against OpenXR registries prepared with Wine's reg.exe: our
# layer healthy, then one planted fault at a time (a dangling entry, a string
# value, a disabled entry, the disable variable, a library that is no DLL, a
# logged error), then all of them at once.
#
# Sourced by run.sh: uses its prefix, WINE, BUILD, TMP and its run / expect /
# pass / fail helpers.

doctor_checks() {
    local doctor="$BUILD/tools/tamsell-doctor.exe"
    if [ ! -f "$doctor" ]; then
        OUT=""
        fail "doctor: $doctor is missing"
        return
    fi
    local openxr='SOFTWARE\Khronos\OpenXR\1'
    local hklm="HKLM\\$openxr" hkcu="HKCU\\$openxr"
    # A planted fault that did not land would read as a doctor that missed it.
    reg() { wineReg "$@"; }
    # Nothing of the install checks above is left to confuse these.
    reg delete "$hklm" /f /reg:64
    reg delete "$hkcu" /f

    # Our layer as installed: the DLL of this build beside its manifest.
    local app="$TMP/doctor/Program Files/Tamsell Overlay"
    mkdir -p "$app"
    cp "$BUILD/Tamsell_Overlay.dll" "$BUILD/Tamsell_Overlay.json" "$app/"
    local ours
    ours="$(winpath "$app")\\Tamsell_Overlay.json"
    local version
    version=$(sed -n 's/.*"implementation_version": *"\([^"]*\)".*/\1/p' "$app/Tamsell_Overlay.json")
    local shown="$((version / 10000)).$((version / 100 % 100)).$((version % 100))"

    # A runtime: a manifest and a 64-bit DLL (any will do for the doctor).
    local runtime="$TMP/doctor/Runtime"
    mkdir -p "$runtime"
    cp "$BUILD/Tamsell_Overlay.dll" "$runtime/test_runtime.dll"
    printf '{"file_format_version": "1.0.0", "runtime": {"name": "Doctor Test Runtime", "library_path": "./test_runtime.dll"}}\n' \
        >"$runtime/test_runtime.json"

    # The last run of a good start, where the layer writes its log.
    local profile documents
    profile=$("$WINE" cmd /c 'echo %USERPROFILE%' </dev/null 2>/dev/null | tr -d '\r')
    documents=$("$WINE" winepath -u "$profile\\Documents" </dev/null 2>/dev/null)
    local logdir="$documents/iRacing/TamsellOverlays"
    mkdir -p "$logdir"
    good_log() {
        printf '%s\r\n' "[20:00:00.000] === Tamsell_Overlay.dll DESCARGANDOSE ===" \
            "[20:00:01.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===" \
            "[20:00:01.001] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI" \
            "[20:00:02.000] Runtime: Doctor Test Runtime 1.0.0" \
            "[20:00:02.100] xrCreateSession OK. Inicializando overlay." \
            "[20:00:02.200] FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)" \
            "[20:00:02.300] Overlay LISTO. Swapchain=800x450 imagenes=3" >"$logdir/tamsell.log"
    }

    healthy() {
        reg delete "$hklm" /f /reg:64
        reg delete "$hkcu" /f
        reg add "$hklm\\ApiLayers\\Implicit" /v "$ours" /t REG_DWORD /d 0 /f /reg:64
        reg add "$hklm" /v ActiveRuntime /t REG_SZ /d "$(winpath "$runtime")\\test_runtime.json" /f /reg:64
        cp "$BUILD/Tamsell_Overlay.dll" "$app/"
        good_log
    }
    doctor() { run "$WINE" "$doctor" "$@"; }

    local dangling='C:\Old Tools\gone_layer.json' stringy='C:\Other Vendor\string_layer.json'
    plant_dangling() { reg add "$hklm\\ApiLayers\\Implicit" /v "$dangling" /t REG_DWORD /d 0 /f /reg:64; }
    # More than the 4 bytes the loader reads: its scan of the key stops here.
    plant_string() { reg add "$hklm\\ApiLayers\\Implicit" /v "$stringy" /t REG_SZ /d "not a number" /f /reg:64; }
    plant_disabled() { reg add "$hkcu\\ApiLayers\\Implicit" /v "$dangling" /t REG_DWORD /d 1 /f; }
    plant_not_dll() { echo "not a DLL" >"$app/Tamsell_Overlay.dll"; }
    plant_log_error() {
        printf '%s\r\n' "[20:00:03.000] ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28)." \
            >>"$logdir/tamsell.log"
    }

    healthy
    doctor
    expect "doctor: a healthy registry passes, our layer found with its version, log and last run" 0 \
        "\"$ours\": REG_DWORD 0 (enabled); manifest OK (XR_APILAYER_TAMSELL_overlay, version $version); library OK (64-bit DLL)" \
        "DISABLE_TAMSELL_OVERLAY not set" "ActiveRuntime: \"" "manifest OK (Doctor Test Runtime)" \
        "installed version: $shown (HKLM, \"$ours\")" "$profile\\Documents\\iRacing\\TamsellOverlays\\tamsell.log" \
        "vr_panel_config.txt" "process: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI" \
        "runtime: Doctor Test Runtime 1.0.0" "format: 91 (B8G8R8A8_UNORM_SRGB)" \
        "setup: ready (Swapchain=800x450 imagenes=3)" "errors: 0" "Result: nothing wrong found"
    local healthy_out=$OUT
    OUT=$healthy_out
    verdict "doctor: every line is plain ASCII" bash -c '! LC_ALL=C grep -q "[^ -~]" <<<"$1"' _ "$healthy_out"

    # NAME|PLANT|EXIT|TEXT
    local cases=(
        "a dangling entry, which the loader skips, is a warning|plant_dangling|0|\"$dangling\": REG_DWORD 0 (enabled); manifest MISSING"
        "a dangling entry: the advice names the value to remove|plant_dangling|0|reg delete \"HKLM\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit\" /v \"$dangling\" /f /reg:64"
        "an HKLM fix says it needs an administrator|plant_dangling|0|(from a command prompt opened with \"Run as administrator\")"
        "a string value|plant_string|1|\"$stringy\": REG_SZ; ERROR: not a DWORD, the loader stops reading this key here"
        "a disabled dangling entry is only a warning|plant_disabled|0|REG_DWORD 1 (disabled); manifest MISSING"
        "a library that is no DLL|plant_not_dll|1|library BAD (not a Windows program file (no MZ header))"
        "an error in the last run|plant_log_error|1|PROBLEM: The last run logged: ERROR: el runtime no ofrece ningun formato compatible"
    )
    local entry name plant want text
    for entry in "${cases[@]}"; do
        IFS='|' read -r name plant want text <<<"$entry"
        healthy
        "$plant"
        doctor
        expect "doctor: $name" "$want" "$text"
    done

    # --fix offers each fix in turn: declined, nothing changes; accepted,
    # the two faults are gone.
    healthy
    plant_dangling
    plant_string
    OUT=$(printf 'n\nn\nn\nn\nn\n' | "$WINE" "$doctor" --fix 2>&1 | tr -d '\r')
    local offered
    offered=$(grep -c "Apply this fix?" <<<"$OUT")
    verdict "doctor --fix: each fix offered on its own ($offered), an HKLM one marked as needing an administrator" \
        bash -c '[ "$1" -ge 2 ] && grep -qF "(needs an administrator: Windows will ask for approval)" <<<"$2" && grep -qF "Fixes applied: 0 of" <<<"$2"' _ "$offered" "$OUT"
    doctor
    expect "doctor --fix: a declined fix changes nothing" 1 "manifest MISSING" "ERROR: not a DWORD"
    OUT=$(printf 'y\ny\ny\ny\ny\n' | "$WINE" "$doctor" --fix 2>&1 | tr -d '\r')
    verdict "doctor --fix: the accepted fixes are applied" grep -qF "Done." <<<"$OUT"
    doctor
    expect "doctor --fix: the two faults it fixed are gone" 0 "Result: nothing wrong found"
    local gone
    gone=$(grep -c "manifest MISSING\|ERROR: not a DWORD" <<<"$OUT")
    verdict "doctor --fix: neither fault is left ($gone lines)" test "$gone" = 0

    # The log where the layer writes it: Documents moved (OneDrive, another
    # drive), which today's Windows does for Microsoft accounts.
    healthy
    local moved="$profile\\OneDrive\\Documents"
    local movedUnix
    movedUnix=$("$WINE" winepath -u "$moved" </dev/null 2>/dev/null)
    mkdir -p "$movedUnix/iRacing/TamsellOverlays"
    mv "$logdir/tamsell.log" "$movedUnix/iRacing/TamsellOverlays/tamsell.log"
    local shellFolders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
    reg add "$shellFolders" /v Personal /t REG_EXPAND_SZ /d '%USERPROFILE%\OneDrive\Documents' /f
    doctor
    expect "doctor: Documents moved to OneDrive, the log is found there" 0 \
        "log: \"$moved\\iRacing\\TamsellOverlays\\tamsell.log\" (" "last run in iRacing" \
        "setup: ready (Swapchain=800x450 imagenes=3)"
    reg add "$shellFolders" /v Personal /t REG_EXPAND_SZ /d '%USERPROFILE%\Documents' /f
    rm -rf "$movedUnix"

    # The last run in iRacing, not that of another OpenXR program after it.
    healthy
    printf '%s\r\n' "[21:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===" \
        "[21:00:00.001] Proceso: C:\\Tools\\OpenXR-Explorer.exe | iRacing=NO" \
        "[21:00:00.002] Proceso no-iRacing: overlay desactivado (fail-closed)." >>"$logdir/tamsell.log"
    doctor
    expect "doctor: a later run of another OpenXR program does not hide iRacing's" 0 \
        "process: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI" "(1 later run in other OpenXR programs not shown)"

    # A folder name outside ASCII: read through the wide functions, printed
    # with '?' in its place.
    local accented="$TMP/doctor/Programas/Superposici""$(printf '\303\263')""n"
    mkdir -p "$accented"
    cp "$BUILD/Tamsell_Overlay.dll" "$BUILD/Tamsell_Overlay.json" "$accented/"
    healthy
    reg delete "$hklm\\ApiLayers\\Implicit" /f /reg:64
    LANG=C.UTF-8 reg add "$hklm\\ApiLayers\\Implicit" /v "$(winpath "$accented")\\Tamsell_Overlay.json" /t REG_DWORD /d 0 /f /reg:64
    doctor
    expect "doctor: a manifest in a folder named outside ASCII is read, its name shown with ?" 0 \
        "Programas\\Superposici?n\\Tamsell_Overlay.json\": REG_DWORD 0 (enabled); manifest OK" "library OK (64-bit DLL)"

    # Where the variable is set decides how it goes: this window, the user's
    # variables, the machine's (an administrator's).
    healthy
    DISABLE_TAMSELL_OVERLAY=1 run "$WINE" "$doctor"
    expect "doctor: our disable variable set in this window" 1 "DISABLE_TAMSELL_OVERLAY SET (layer off)" \
        "PROBLEM: Tamsell Overlay is switched off by the environment variable DISABLE_TAMSELL_OVERLAY (set in this window only)"
    reg add 'HKCU\Environment' /v DISABLE_TAMSELL_OVERLAY /t REG_SZ /d 1 /f
    DISABLE_TAMSELL_OVERLAY=1 run "$WINE" "$doctor"
    expect "doctor: our disable variable set for the user, and how to clear it" 1 "(set for the user)" \
        "Clear it: reg delete \"HKCU\\Environment\" /v DISABLE_TAMSELL_OVERLAY /f, then sign out"
    reg delete 'HKCU\Environment' /v DISABLE_TAMSELL_OVERLAY /f
    local machineEnvironment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
    reg add "$machineEnvironment" /v DISABLE_TAMSELL_OVERLAY /t REG_SZ /d 1 /f
    DISABLE_TAMSELL_OVERLAY=1 run "$WINE" "$doctor"
    expect "doctor: our disable variable set for the machine, cleared by an administrator" 1 "(set for the machine)" \
        "Clear it from a command prompt opened with \"Run as administrator\": reg delete \"$machineEnvironment\" /v DISABLE_TAMSELL_OVERLAY /f"
    reg delete "$machineEnvironment" /v DISABLE_TAMSELL_OVERLAY /f

    healthy
    plant_dangling
    plant_string
    plant_disabled
    plant_log_error
    doctor
    expect "doctor: every planted fault at once, one piece of advice each" 1 "manifest MISSING" "ERROR: not a DWORD" \
        "REG_DWORD 1 (disabled)" "errors: 1" "What to do: " "problems found"

    reg delete "$hklm" /f /reg:64
    doctor
    expect "doctor: nothing registered" 1 "ActiveRuntime: not set" "installed version: not registered"

    # The command line.
    doctor --help
    expect "doctor --help" 0 "Usage: tamsell-doctor" "--version"
    doctor -h
    expect "doctor -h" 0 "Usage: tamsell-doctor"
    doctor '/?'
    expect "doctor /?" 0 "Usage: tamsell-doctor"
    doctor --version
    expect "doctor --version" 0 "tamsell-doctor "
    doctor --bogus
    expect "doctor: an unknown option is a usage error" 2 "unknown option --bogus" "Try tamsell-doctor --help."
    local stdout
    stdout=$("$WINE" "$doctor" --bogus </dev/null 2>/dev/null)
    OUT=$stdout
    verdict "doctor: the usage error goes to stderr alone" test -z "$stdout"

    reg delete "$hkcu" /f
    rm -rf "$logdir" "$TMP/doctor"
}

doctor_checks
