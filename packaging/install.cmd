@echo off
rem Registers the Tamsell_Overlay.json beside this script as an implicit
rem OpenXR API layer (64-bit registry view) and removes registrations of other
rem copies of Tamsell_Overlay.json. Needs administrator rights. Running it
rem again changes nothing. "install.cmd /nopause" skips the pause that keeps a
rem double-clicked window open.
rem
rem Written for both Windows' and Wine's cmd: no delayed expansion (Wine's has
rem no substrings and drops "!" from paths) and no parenthesised blocks around
rem paths, which may hold "(x86)".
setlocal EnableExtensions DisableDelayedExpansion

set "KEY=HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit"
set "MANIFEST=%~dp0Tamsell_Overlay.json"
set "RESULT=0"

if not exist "%MANIFEST%" goto noManifest
rem The OpenXR loader fails every xrCreateInstance when a registered layer's
rem library is missing: without it, registering would take VR away.
if not exist "%~dp0Tamsell_Overlay.dll" goto noLibrary

rem The write is the rights test: without administrator rights reg.exe is
rem refused access to HKLM, and nothing has been changed yet.
reg add "%KEY%" /v "%MANIFEST%" /t REG_DWORD /d 0 /f /reg:64 >nul 2>&1
if errorlevel 1 goto noRights
echo Registered "%MANIFEST%" as an OpenXR API layer.

for /f "delims=" %%L in ('reg query "%KEY%" /reg:64 2^>nul') do (
    set "LINE=%%L"
    call :removeIfStale
)
echo Done. To switch the layer off without uninstalling, set the environment variable DISABLE_TAMSELL_OVERLAY=1.
goto end

rem LINE is one line of "reg query": "    <name>    REG_DWORD    <data>".
rem Registry value names here are paths, which cannot hold "|", so the
rem separator becomes "|" and the name is the first field.
:removeIfStale
set "LINE=%LINE:~4%"
if /i "%LINE:\Tamsell_Overlay.json    REG_DWORD    =%"=="%LINE%" goto :eof
set "LINE=%LINE:    REG_DWORD    =|%"
set "NAME="
for /f "tokens=1 delims=|" %%N in ("%LINE%") do set "NAME=%%N"
if not defined NAME goto :eof
rem A name that held "|" after all was cut short: leave it alone.
if /i not "%NAME:~-21%"=="\Tamsell_Overlay.json" goto :eof
if /i "%NAME%"=="%MANIFEST%" goto :eof
reg delete "%KEY%" /v "%NAME%" /f /reg:64 >nul 2>&1
if errorlevel 1 goto staleKept
echo Removed the old registration "%NAME%".
goto :eof
:staleKept
echo Could not remove the old registration "%NAME%".
set "RESULT=1"
goto :eof

:noManifest
echo Tamsell_Overlay.json was not found beside this script in "%~dp0".
echo Keep install.cmd in the folder that holds Tamsell_Overlay.json and Tamsell_Overlay.dll.
set "RESULT=1"
goto end

:noLibrary
echo Tamsell_Overlay.dll was not found beside the manifest in "%~dp0".
echo The layer was not registered, so VR is not affected. Extract the whole zip again (an antivirus may have removed the DLL).
set "RESULT=1"
goto end

:noRights
echo Administrator rights are needed: the layer is registered under HKEY_LOCAL_MACHINE.
echo Right-click install.cmd and choose "Run as administrator", or run it from an administrator command prompt.
set "RESULT=1"
goto end

:end
if /i not "%~1"=="/nopause" call :pauseIfDoubleClicked
exit /b %RESULT%

rem A double-clicked script runs in a window of its own that closes at once;
rem its command line then names the script.
:pauseIfDoubleClicked
echo "%cmdcmdline%" | find /i "%~nx0" >nul 2>&1
if not errorlevel 1 pause
goto :eof
