/*
 * Works out where the layer's log and placement files lie, and reads, writes, checks and deletes
 * files with plain Win32 calls. The log path comes from expanding USERPROFILE, the placement paths
 * from the shell's Documents folder, so the two agree only where Documents sits in the profile.
 * readLayerLog joins the pieces: it finds the log, reads it whole, then checks each line's stamp
 * and ending while stripping both. Failures come back as false or an empty value, except that
 * createLogFolder and removeFile report nothing. No state is kept between calls.
 */
#include "files.h"

#include <shlobj.h>
#include <windows.h>

namespace {

std::string expand(const char* text) {
    char buffer[MAX_PATH + 1] = {};
    // The count returned includes the ending zero and grows past the limit when the text does not
    // fit, so 0 and a count above MAX_PATH both give an empty string.
    const DWORD needed = ExpandEnvironmentStringsA(text, buffer, MAX_PATH);
    return needed > 0 && needed <= MAX_PATH ? std::string(buffer) : std::string();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "[hh:mm:ss.mmm] "
bool stamped(const std::string& line) {
    static const char kShape[] = "[00:00:00.000] ";
    // sizeof counts the ending zero: 16 - 1 = 15 characters must be present before the loop
    // indexes the line.
    if (line.size() < sizeof kShape - 1)
        return false;
    for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
        if (kShape[i] == '0' ? !isDigit(line[i]) : line[i] != kShape[i])
            return false;
    }
    return true;
}

}  // namespace

std::string layerLogPath() {
    return expand("%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays\\tamsell.log");
}

std::string configFolderPath() {
    char documents[MAX_PATH + 1] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)))
        return {};
    return std::string(documents) + "\\iRacing\\TamsellOverlays";
}

std::string configFilePath() {
    return configFolderPath() + "\\vr_panel_config.txt";
}

std::string panelConfigFilePath(unsigned panel) {
    return configFolderPath() + "\\vr_panel_config_" + std::to_string(panel) + ".txt";
}

void createLogFolder() {
    const std::string documents = expand("%USERPROFILE%\\Documents");
    // CreateDirectoryA makes one level at a time, so parents come first. A folder that exists
    // already makes its call fail, which is harmless here.
    CreateDirectoryA(documents.c_str(), nullptr);
    CreateDirectoryA((documents + "\\iRacing").c_str(), nullptr);
    CreateDirectoryA((documents + "\\iRacing\\TamsellOverlays").c_str(), nullptr);
}

bool readWholeFile(const std::string& path, std::string& contents) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Cleared only once the file is open: a failed open leaves the caller's old text in place.
    contents.clear();
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        contents.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool writeWholeFile(const std::string& path, const std::string& contents) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size();
    CloseHandle(file);
    return ok;
}

bool fileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool folderExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void removeFile(const std::string& path) {
    DeleteFileA(path.c_str());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // A final LF adds no empty last line, while an empty line in the middle is kept.
        start = end + 1;
    }
    return lines;
}

LogFile readLayerLog() {
    LogFile log;
    std::string text;
    if (!readWholeFile(layerLogPath(), text))
        return log;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string::npos;
        if (!terminated)
            end = text.size();
        std::string line = text.substr(start, end - start);
        const bool crlf = terminated && !line.empty() && line.back() == '\r';
        if (crlf)
            line.pop_back();
        if (!crlf || !stamped(line)) {
            // Only the first bad line is kept. A last line without LF counts as bad too.
            if (log.wellFormed)
                log.firstBadLine = line;
            log.wellFormed = false;
        }
        log.messages.push_back(stamped(line) ? line.substr(15) : line);
        start = end + 1;
    }
    return log;
}
