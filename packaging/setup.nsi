; The setup program: installs the release folder into
; Program Files\Tamsell Overlay, registers its manifest as an implicit OpenXR
; API layer in HKLM's 64-bit view and adds an Add/Remove Programs entry.
;
;   makensis -DVERSION=1.0.0 -DSOURCE_DIR=<release folder> -DOUT_FILE=<setup.exe> [-DSUPPORT_URL=<address>] setup.nsi
;
; The 64-bit stub: a 32-bit one would see the 32-bit registry and Program
; Files (x86), and 64-bit-only Windows installations (and this project's Wine)
; do not start it.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef VERSION
    !error "VERSION is not defined (makensis -DVERSION=...)"
!endif
!ifndef SOURCE_DIR
    !error "SOURCE_DIR is not defined (makensis -DSOURCE_DIR=...)"
!endif
!ifndef OUT_FILE
    !define OUT_FILE "Tamsell_Overlay-${VERSION}-setup.exe"
!endif

; With a certificate, scripts/build.sh passes its signing script: the setup
; program and the uninstaller it writes are then signed as they are made.
!ifdef SIGN_SCRIPT
    !finalize '"${SIGN_SCRIPT}" "%1"' = 0
    !uninstfinalize '"${SIGN_SCRIPT}" "%1"' = 0
!endif

!define PRODUCT "Tamsell Overlay"
!define PUBLISHER "the Tamsell Overlay authors"
!define LAYERS_KEY "SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TamsellOverlay"
!define MANIFEST_NAME "Tamsell_Overlay.json"
!define APP_EXE "Tamsell Overlay.exe"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (c) 2026 ${PUBLISHER}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

LicenseData "${SOURCE_DIR}\LICENSE.txt"

!include "FileFunc.nsh"
!include "LogicLib.nsh"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; The loader splits the registry's layer names on ';' (a list of paths), so
; a manifest in such a folder could never be loaded. In: a path on the
; stack; out: 1 when it holds ';', else 0.
Function HasSemicolon
    Exch $0
    Push $1
    Push $2
    StrCpy $2 0
    loop:
        StrCpy $1 $0 1 $2
        StrCmp $1 "" no
        StrCmp $1 ";" yes
        IntOp $2 $2 + 1
        Goto loop
    yes:
        StrCpy $0 1
        Goto done
    no:
        StrCpy $0 0
    done:
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The directory page: Next stays off for a folder with ';'.
Function .onVerifyInstDir
    Push $0
    Push $INSTDIR
    Call HasSemicolon
    Pop $0
    StrCmp $0 1 0 usable
        Pop $0
        Abort
    usable:
    Pop $0
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

; Deletes the values of the Implicit key that name another copy's
; Tamsell_Overlay.json; other layers' values are left alone. Enumeration
; starts again after each deletion, since deleting shifts the indexes.
Function RemoveStaleRegistrations
    Push $0
    Push $1
    Push $2
    StrCpy $0 0
    loop:
        ClearErrors
        EnumRegValue $1 HKLM "${LAYERS_KEY}" $0
        IfErrors done
        StrCmp $1 "" done
        StrLen $2 "\${MANIFEST_NAME}"
        IntOp $2 0 - $2
        StrCpy $2 $1 "" $2
        ; StrCmp compares without regard to case, as Windows paths do.
        ${If} $2 == "\${MANIFEST_NAME}"
        ${AndIf} $1 != "$INSTDIR\${MANIFEST_NAME}"
            DeleteRegValue HKLM "${LAYERS_KEY}" $1
            DetailPrint "Removed the old registration $1"
            StrCpy $0 0
            Goto loop
        ${EndIf}
        IntOp $0 $0 + 1
        Goto loop
    done:
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; The driver's program holds the files it runs from: it is asked to quit,
; as its own Quit does (its pictures withdrawn), before they are replaced or
; removed. It waits until the program has ended.
!macro CloseTheProgram
    ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
        ExecWait '"$INSTDIR\${APP_EXE}" --quit'
    ${EndIf}
!macroend

; The files of a copy of ours in DIR, then the folders they leave empty.
; Anything else in them (the driver's own files) stays, and so do the
; folders holding it.
!macro RemoveCopyFiles DIR
    Delete "${DIR}\Tamsell_Overlay.dll"
    Delete "${DIR}\${MANIFEST_NAME}"
    Delete "${DIR}\README-Windows.txt"
    Delete "${DIR}\LICENSE.txt"
    Delete "${DIR}\CHANGELOG.md"
    Delete "${DIR}\${APP_EXE}"
    Delete "${DIR}\tools\tamsell-*.exe"
    RMDir "${DIR}\tools"
    Delete "${DIR}\SDK\include\tamsell\overlay_writer.h"
    RMDir "${DIR}\SDK\include\tamsell"
    RMDir "${DIR}\SDK\include"
    Delete "${DIR}\SDK\docs\protocol.md"
    RMDir "${DIR}\SDK\docs"
    Delete "${DIR}\SDK\examples\sample_companion.c"
    RMDir "${DIR}\SDK\examples"
    RMDir "${DIR}\SDK"
    Delete "${DIR}\uninstall.exe"
    RMDir "${DIR}"
!macroend

Section "Install"
    Push $INSTDIR
    Call HasSemicolon
    Pop $0
    ${If} $0 == 1
        DetailPrint "The folder $INSTDIR contains ';', which OpenXR cannot use: nothing was installed."
        MessageBox MB_OK|MB_ICONSTOP "The folder $INSTDIR contains ';'.$\r$\nOpenXR splits the registered layers' paths at ';', so the layer could never load from there. Choose a folder without ';'; nothing was installed." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}

    SetOutPath "$INSTDIR"
    SetOverwrite on
    !insertmacro CloseTheProgram
    ; /nonfatal keeps a setup built without the library compiling: the check
    ; below is what must stop it, since the OpenXR loader fails every
    ; xrCreateInstance when a registered layer's library is missing.
    File /nonfatal "${SOURCE_DIR}\Tamsell_Overlay.dll"
    File "${SOURCE_DIR}\${MANIFEST_NAME}"
    File "${SOURCE_DIR}\README-Windows.txt"
    File "${SOURCE_DIR}\LICENSE.txt"
    File "${SOURCE_DIR}\CHANGELOG.md"
    File "${SOURCE_DIR}\${APP_EXE}"
    SetOutPath "$INSTDIR\tools"
    File "${SOURCE_DIR}\tools\*.exe"
    SetOutPath "$INSTDIR\SDK\include\tamsell"
    File "${SOURCE_DIR}\SDK\include\tamsell\overlay_writer.h"
    SetOutPath "$INSTDIR\SDK\docs"
    File "${SOURCE_DIR}\SDK\docs\protocol.md"
    SetOutPath "$INSTDIR\SDK\examples"
    File "${SOURCE_DIR}\SDK\examples\sample_companion.c"
    SetOutPath "$INSTDIR"

    ${IfNot} ${FileExists} "$INSTDIR\Tamsell_Overlay.dll"
    ${OrIfNot} ${FileExists} "$INSTDIR\${MANIFEST_NAME}"
        DetailPrint "Tamsell_Overlay.dll or ${MANIFEST_NAME} is missing in $INSTDIR: the layer is not registered."
        MessageBox MB_OK|MB_ICONSTOP "Tamsell_Overlay.dll or ${MANIFEST_NAME} is missing in $INSTDIR (an antivirus may have removed it).$\r$\nThe layer was not registered, so VR is not affected. Run the setup again." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}

    ; An install in another folder (the entry below names it): its files
    ; go, as its registration does just after. Only once this copy is
    ; complete, so that a failed install leaves the old one working.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} $0 != $INSTDIR
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        !insertmacro RemoveCopyFiles $0
        DetailPrint "Removed the copy installed before in $0."
    ${EndIf}

    Call RemoveStaleRegistrations
    WriteRegDWORD HKLM "${LAYERS_KEY}" "$INSTDIR\${MANIFEST_NAME}" 0
    DetailPrint "Registered $INSTDIR\${MANIFEST_NAME} as an OpenXR API layer."

    ; The Start menu of every user (the program itself runs per user).
    CreateDirectory "$SMPROGRAMS\${PRODUCT}"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Tamsell Overlay.lnk" "$INSTDIR\${APP_EXE}" "" "$INSTDIR\${APP_EXE}" 0
    ; The doctor is a console program: cmd /k keeps its findings on the screen.
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Doctor.lnk" "$SYSDIR\cmd.exe" '/k ""$INSTDIR\tools\tamsell-doctor.exe""' \
        "$INSTDIR\${APP_EXE}" 0
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Driver's guide.lnk" "$INSTDIR\README-Windows.txt"
    ; Each user's own Documents folder, found by the program as the layer finds it.
    CreateShortcut "$SMPROGRAMS\${PRODUCT}\Log folder.lnk" "$INSTDIR\${APP_EXE}" "--log-folder" \
        "$SYSDIR\shell32.dll" 3

    WriteUninstaller "$INSTDIR\uninstall.exe"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${APP_EXE}",0'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ; "Reporting a problem": the support link of the entry, when the build
    ; names one (scripts/build.sh passes TAMSELL_SUPPORT_URL).
!ifdef SUPPORT_URL
    WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${SUPPORT_URL}"
!endif
SectionEnd

; The offer to start the program, after a setup shown to the driver (a
; silent one does not start it). Started through Explorer, so that it runs
; as the driver and not with the setup's administrator rights: the layer in
; iRacing must be able to open the sections it makes.
Function .onInstSuccess
    MessageBox MB_YESNO|MB_ICONQUESTION "Start ${PRODUCT} now? It lives in the tray; choose there what each panel shows." /SD IDNO IDNO done
        Exec '"$WINDIR\explorer.exe" "$INSTDIR\${APP_EXE}"'
    done:
FunctionEnd

Section "Uninstall"
    !insertmacro CloseTheProgram
    ; Only this copy's own value: another copy's uninstaller left behind must
    ; not take away the install that is in use.
    DeleteRegValue HKLM "${LAYERS_KEY}" "$INSTDIR\${MANIFEST_NAME}"
    DetailPrint "Removed the registration of $INSTDIR\${MANIFEST_NAME}."
    !insertmacro RemoveCopyFiles $INSTDIR
    ; The Add/Remove entry and the Start menu name the install in use; a copy
    ; elsewhere keeps them.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
        Delete "$SMPROGRAMS\${PRODUCT}\Tamsell Overlay.lnk"
        Delete "$SMPROGRAMS\${PRODUCT}\Doctor.lnk"
        Delete "$SMPROGRAMS\${PRODUCT}\Driver's guide.lnk"
        Delete "$SMPROGRAMS\${PRODUCT}\Log folder.lnk"
        RMDir "$SMPROGRAMS\${PRODUCT}"
    ${Else}
        DetailPrint "The Add/Remove Programs entry belongs to the copy in $0: kept."
    ${EndIf}
    ; The start with Windows of the user who uninstalls; the program's
    ; settings in %APPDATA% are the driver's and stay.
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
    DetailPrint "Your placement and the log were kept in Documents\iRacing\TamsellOverlays; delete that folder to remove them too."
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} was removed.$\r$\nYour placement (vr_panel_config.txt) and the log (tamsell.log) were kept in Documents\iRacing\TamsellOverlays; delete that folder to remove them too." /SD IDOK
SectionEnd
