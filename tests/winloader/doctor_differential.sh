# shellcheck shell=bash
# tamsell-doctor against the real loaders: for each registry or manifest
# fault of the table, both vendored loaders make an instance as the simulator
# does (doctor_probe.cpp), and the doctor's verdict on the same machine must
# be what the loader did: exit 0 exactly when xrCreateInstance succeeds with
# Tamsell_Overlay.dll in the chain. The loader's own outcome is checked
# against the table too, so that a row that stops showing the fault fails.
#
# Sourced by run.sh after its own cases: uses its prefix, WINE, SRC, BUILD,
# OUTDIR, LAYER_DIR, SCRATCH, TAGS, CXX, FLAGS, LINK, compile and the
# pass / fail helpers.

doctorDifferential() {
    local doctor="$BUILD/tools/tamsell-doctor.exe"
    if [ ! -f "$doctor" ]; then
        fail "doctor differential: $doctor is missing"
        return
    fi
    compile "$SRC/tests/winloader/doctor_probe.cpp" "$OUTDIR/obj/doctor_probe.o"
    local tag
    for tag in "${TAGS[@]}"; do
        # "iRacing" in the path: the layer's run counts as the sim's, and the
        # doctor finds this loader beside the program the log names.
        mkdir -p "$OUTDIR/$tag/probe/iRacing"
        "$CXX" -o "$OUTDIR/$tag/probe/iRacing/iRacingSim64DX11.exe" "$OUTDIR/obj/doctor_probe.o" \
            "$BUILD/openxr-loader/$tag/lib/libopenxr_loader.dll.a" "${LINK[@]}" || exit 1
        cp "$BUILD/openxr-loader/$tag/bin/openxr_loader.dll" "$OUTDIR/$tag/probe/iRacing/"
    done

    local hklm='HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit' hkcu='HKCU\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit'
    # A fault that did not land would read as a disagreement.
    dreg() { wineReg "$@"; }
    local ours original="$SCRATCH/doctor-original.json" other="$SCRATCH/Other Vendor"
    ours="$(winpath "$LAYER_DIR")\\Tamsell_Overlay.json"
    cp "$LAYER_DIR/Tamsell_Overlay.json" "$original"
    mkdir -p "$other"
    local otherWin
    otherWin=$(winpath "$other")

    # The faults. Foreign layers live in "Other Vendor"; our manifest is
    # rewritten in place and restored before every row.
    foreign() { # NAME JSON: a foreign manifest, registered enabled in HKLM
        printf '%s\n' "$2" >"$other/$1.json"
        dreg add "$hklm" /v "$otherWin\\$1.json" /t REG_DWORD /d 0 /f /reg:64
    }
    foreignLayer() { # NAME LIBRARY
        foreign "$1" '{"file_format_version": "1.0.0", "api_layer": {"name": "XR_APILAYER_OTHER_'"$1"'",
            "library_path": "./'"$2"'", "api_version": "1.0", "implementation_version": "1",
            "disable_environment": "DISABLE_OTHER_'"$1"'"}}'
    }
    dangling() { dreg add "$hklm" /v 'C:\Gone\old_layer.json' /t REG_DWORD /d 0 /f /reg:64; }
    badLibrary() { echo "not a DLL" >"$other/broken.dll" && foreignLayer broken broken.dll; }
    throwing() { foreign throwing '{"file_format_version": "1.0.0", "api_layer": "x"}'; }
    explicitThrowing() { # read at every xrCreateInstance, though no program asks for it
        printf '%s\n' '{"file_format_version": "1.0.0", "api_layer": [1]}' >"$other/explicit.json"
        dreg add 'HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit' /v "$otherWin\explicit.json" /t REG_DWORD /d 0 /f /reg:64
    }
    stringValue() { dreg add "$hklm" /v 'C:\Bad\string.json' /t REG_SZ /d abc /f /reg:64; }
    oneCharString() { dreg add "$hklm" /v 'C:\Bad\one.json' /t REG_SZ /d 0 /f /reg:64; }
    emptyString() { dreg add "$hklm" /v 'C:\Bad\empty.json' /t REG_SZ /d "" /f /reg:64; }
    binaryZero() { dreg add "$hklm" /v 'C:\Bad\binary.json' /t REG_BINARY /d 00000000 /f /reg:64; }
    qword() { dreg add "$hklm" /v 'Z:\zz\qword.json' /t REG_QWORD /d 0 /f /reg:64; }
    userOnly() {
        dreg delete "$hklm" /v "$ours" /f /reg:64
        dreg add "$hkcu" /v "$ours" /t REG_DWORD /d 0 /f
    }
    ourDllBroken() { echo "not a DLL" >"$LAYER_DIR/Tamsell_Overlay.dll"; }
    wideDword() { # a REG_DWORD of 8 bytes: reg.exe cannot write one, regedit can
        printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Khronos\\OpenXR\\1\\ApiLayers\\Implicit]\r\n"C:\\\\Bad\\\\wide.json"=hex(4):00,00,00,00,00,00,00,00\r\n' \
            >"$SCRATCH/wide.reg"
        "$WINE" regedit /S "$(winpath "$SCRATCH/wide.reg")" </dev/null >/dev/null 2>&1
    }
    ourManifest() { # JSON
        printf '%s\n' "$1" >"$LAYER_DIR/Tamsell_Overlay.json"
    }
    local version
    version=$(sed -n 's/.*"implementation_version": *"\([^"]*\)".*/\1/p' "$original")
    local body='"name": "XR_APILAYER_TAMSELL_overlay", "api_version": "1.0", "disable_environment": "DISABLE_TAMSELL_OVERLAY"'
    commented() {
        ourManifest '// edited by hand
{"file_format_version": "1.0.0", /* the layer */ "api_layer": {'"$body"', "library_path": "./Tamsell_Overlay.dll",
 "implementation_version": "'"$version"'",},}'
    }
    textAfter() { ourManifest "$(cat "$original") and then some words"; }
    lastKeyWrong() {
        ourManifest '{"file_format_version": "1.0.0", "api_layer": {'"$body"', "library_path": "./Tamsell_Overlay.dll",
 "implementation_version": "'"$version"'", "library_path": "./gone/Tamsell_Overlay.dll"}}'
    }
    dottedVersion() {
        ourManifest '{"file_format_version": "1.0.0", "api_layer": {'"$body"', "library_path": "./Tamsell_Overlay.dll",
 "implementation_version": "1.0.0"}}'
    }

    # Wine enumerates a key's values sorted by name (Windows in the order they
    # were written): "C:\..." comes before our "Z:\..." value, "Z:\zz\..."
    # after it, for the loader and the doctor alike.
    # NAME|BEFORE OURS|AFTER OURS|ENVIRONMENT|LOADER 1.1.61|LOADER 1.0.34
    # (ok: instance made with our layer; lost: made without it; fails: none)
    local rows=(
        "healthy|||TAMSELL_DIFF=1|ok|ok"
        "a dangling entry before ours|dangling||TAMSELL_DIFF=1|ok|ok"
        "a foreign library that is no DLL, before ours|badLibrary||TAMSELL_DIFF=1|ok|ok"
        "a foreign manifest the JSON reader throws on|throwing||TAMSELL_DIFF=1|fails|fails"
        "an explicit manifest the JSON reader throws on|explicitThrowing||TAMSELL_DIFF=1|fails|fails"
        "a REG_SZ of 8 bytes before ours|stringValue||TAMSELL_DIFF=1|lost|lost"
        "a REG_SZ of 4 bytes before ours|oneCharString||TAMSELL_DIFF=1|ok|ok"
        "an empty REG_SZ before ours|emptyString||TAMSELL_DIFF=1|lost|lost"
        "a REG_BINARY of four zero bytes before ours|binaryZero||TAMSELL_DIFF=1|ok|ok"
        "a REG_DWORD of 8 bytes before ours|wideDword||TAMSELL_DIFF=1|lost|lost"
        "a REG_QWORD after ours||qword|TAMSELL_DIFF=1|ok|ok"
        "our manifest with comments and trailing commas|commented||TAMSELL_DIFF=1|ok|ok"
        "our manifest with text after the root|textAfter||TAMSELL_DIFF=1|ok|ok"
        "our manifest's last library_path wrong|lastKeyWrong||TAMSELL_DIFF=1|lost|lost"
        "our implementation_version 1.0.0|dottedVersion||TAMSELL_DIFF=1|lost|ok"
        "our disable variable set|||DISABLE_TAMSELL_OVERLAY=1|lost|lost"
        "ours registered for this user only, the sim elevated as Wine runs it||userOnly|TAMSELL_DIFF=1|lost|lost"
        "our DLL is no DLL||ourDllBroken|TAMSELL_DIFF=1|fails|fails"
    )
    local row name before after environment want11 want10 want probe out instance layer did rc verdict
    for TAG in "${TAGS[@]}"; do
        probe="$OUTDIR/$TAG/probe/iRacing/iRacingSim64DX11.exe"
        for row in "${rows[@]}"; do
            IFS='|' read -r name before after environment want11 want10 <<<"$row"
            want=$want11
            [ "$TAG" = release-1.0.34 ] && want=$want10
            dreg delete "$hklm" /f /reg:64
            dreg delete "$hkcu" /f
            dreg delete 'HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Explicit' /f /reg:64
            rm -rf "$other" && mkdir -p "$other"
            cp "$original" "$LAYER_DIR/Tamsell_Overlay.json"
            cp "$BUILD/Tamsell_Overlay.dll" "$LAYER_DIR/"
            [ -n "$before" ] && "$before"
            dreg add "$hklm" /v "$ours" /t REG_DWORD /d 0 /f /reg:64
            [ -n "$after" ] && "$after"
            out=$(env "$environment" timeout 120 "$WINE" "$probe" </dev/null 2>&1 | tr -d '\r')
            instance=$(sed -n 's/^instance=\(-\{0,1\}[0-9]*\) layer=.*/\1/p' <<<"$out")
            layer=$(sed -n 's/^instance=.* layer=\(yes\|no\)$/\1/p' <<<"$out")
            if [ -z "$instance" ]; then
                did="no answer"
            elif [ "$instance" != 0 ]; then
                did=fails
            elif [ "$layer" = yes ]; then
                did=ok
            else
                did=lost
            fi
            OUT=$out
            if [ "$did" = "$want" ]; then
                pass "$TAG doctor differential, $name: the loader's outcome is $want"
            else
                fail "$TAG doctor differential, $name: the loader's outcome is $did, the table says $want"
            fi
            OUT=$(env "$environment" timeout 120 "$WINE" "$doctor" </dev/null 2>&1 | tr -d '\r'; printf '\nrc=%s' "${PIPESTATUS[0]}")
            rc=${OUT##*rc=}
            OUT=${OUT%rc=*}
            verdict=problem
            [ "$rc" = 0 ] && verdict=clean
            if { [ "$did" = ok ] && [ "$verdict" = clean ]; } || { [ "$did" != ok ] && [ "$verdict" = problem ]; }; then
                pass "$TAG doctor differential, $name: the doctor agrees ($verdict, exit $rc)"
            else
                FAIL_OUT_LINES=25 fail "$TAG doctor differential, $name: the loader's outcome is $did, the doctor says $verdict (exit $rc)"
            fi
        done
    done
    dreg delete "$hklm" /f /reg:64
    dreg delete "$hkcu" /f
    cp "$original" "$LAYER_DIR/Tamsell_Overlay.json"
}

doctorDifferential
