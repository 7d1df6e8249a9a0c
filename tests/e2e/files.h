// The files the layer writes in the user's profile, read as the user would.
#pragma once

#include <string>
#include <vector>

// %USERPROFILE%\Documents\iRacing\TamsellOverlays\tamsell.log
std::string layerLogPath();
// <Documents>\iRacing\TamsellOverlays and the configuration file in it.
std::string configFolderPath();
std::string configFilePath();
// vr_panel_config_<panel>.txt beside it.
std::string panelConfigFilePath(unsigned panel);
// Creates %USERPROFILE%\Documents\iRacing\TamsellOverlays.
void createLogFolder();

bool readWholeFile(const std::string& path, std::string& contents);
bool writeWholeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
bool folderExists(const std::string& path);
void removeFile(const std::string& path);

struct LogFile {
    std::vector<std::string> messages;  // the lines without their time stamps
    bool wellFormed = true;             // every line "[hh:mm:ss.mmm] " + message + CR LF
    std::string firstBadLine;
};
LogFile readLayerLog();

// Lines of a text, split at LF with one CR before it removed.
std::vector<std::string> splitLines(const std::string& text);
