@echo off
rem Removes the registration that install.cmd made for the Tamsell_Overlay.json
rem beside this script, and nothing else. Needs administrator rights.
rem "uninstall.cmd /nopause" skips the pause that keeps a double-clicked window
rem open.
setlocal EnableExtensions DisableDelayedExpansion

set "KEY=HKLM\SOFTWARE\Khronos\OpenXR\1\ApiLayers\Implicit"
set "MANIFEST=%~dp0Tamsell_Overlay.json"
set "RESULT=0"

reg query "%KEY%" /v "%MANIFEST%" /reg:64 >nul 2>&1
if errorlevel 1 goto notInstalled
reg delete "%KEY%" /v "%MANIFEST%" /f /reg:64 >nul 2>&1
if errorlevel 1 goto noRights
echo Removed the registration of "%MANIFEST%".
goto end

:notInstalled
echo "%MANIFEST%" is not registered; nothing to remove.
goto end

:noRights
echo Administrator rights are needed: the layer is registered under HKEY_LOCAL_MACHINE.
echo Right-click uninstall.cmd and choose "Run as administrator", or run it from an administrator command prompt.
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
