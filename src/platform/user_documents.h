// Where the overlay keeps its files: the user's Documents folder as the shell
// knows it (on OneDrive or another drive as often as not), else
// %USERPROFILE%\Documents, and the names below it. The layer and
// tamsell-doctor both find the folder here, so the doctor looks where the log
// really is.
#pragma once

#include <string>

// Under the Documents folder; the configuration file lives beside the log.
inline constexpr const char* kOverlayFolderName = "\\iRacing\\TamsellOverlays";
inline constexpr const char* kLogFileName = "\\tamsell.log";
inline constexpr const char* kConfigFileName = "\\vr_panel_config.txt";
// Where Documents is when the shell cannot say.
inline constexpr const char* kDocumentsFallbackTemplate = "%USERPROFILE%\\Documents";

namespace platform {

// The shell's known folder, else kDocumentsFallbackTemplate expanded; empty
// when neither gives one. Asks the shell: never under the loader lock.
std::string userDocumentsFolder();

}  // namespace platform
