#include "log/layer_log.h"

#include <charconv>
#include <initializer_list>
#include <system_error>

namespace {

// The record the log writes through, handed over by its owner before the
// first line (useLogFolders); a line logged before that has nowhere to wait.
UserFolders* logFolders = nullptr;

// Before the loader's first call only the load banner and the process line
// are logged; the bound keeps a library that is never negotiated from
// gathering lines for ever.
constexpr std::size_t kMaxPendingLines = 32;

void appendPadded(std::string& out, unsigned value, int width) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
    const auto length = error == std::errc{} ? static_cast<int>(end - digits) : 0;
    for (int i = length; i < width; ++i)
        out.push_back('0');
    out.append(digits, static_cast<std::size_t>(length));
}

// Numbers zero-padded to their widths, each after its separator (none
// before the first): the log's time and date.
struct PaddedField {
    unsigned value;
    int width;
    char before;
};
std::string paddedFields(std::initializer_list<PaddedField> fields) {
    std::string text;
    text.reserve(12);
    for (const PaddedField& field : fields) {
        if (field.before != 0)
            text.push_back(field.before);
        appendPadded(text, field.value, field.width);
    }
    return text;
}

void appendLine(std::string& out, const platform::LocalTime& time, std::string_view message) {
    out += '[';
    out += formatLogTime(time);
    out += "] ";
    out += message;
    // Written as bytes, so both builds store the same CR LF.
    out += "\r\n";
}

bool fitsWindowsPath(const std::string& path) {
    return path.size() + 1 <= platform::kMaxPath;
}

}  // namespace

std::string formatLogTime(const platform::LocalTime& time) {
    return paddedFields({{time.hour, 2, 0}, {time.minute, 2, ':'}, {time.second, 2, ':'}, {time.milliseconds, 3, '.'}});
}

std::string formatLogDate(const platform::LocalTime& time) {
    return paddedFields({{time.year, 4, 0}, {time.month, 2, '-'}, {time.day, 2, '-'}});
}

void useLogFolders(UserFolders& folders) {
    logFolders = &folders;
}

bool repeatedLineDue(RepeatedLine& line, uint64_t now) {
    if (!line.armed && now - line.lastTick < kRepeatedLineIntervalMs)
        return false;
    line.armed = false;
    line.lastTick = now;
    return true;
}

void resolveUserFolders(bool createLogFolder) {
    if (logFolders == nullptr || logFolders->resolved)
        return;
    UserFolders& folders = *logFolders;
    try {
        const std::string documents = platform::userDocumentsFolder();
        if (!documents.empty()) {
            const std::string overlayFolder = documents + kOverlayFolderName;
            folders.documentsFolder.assign(documents);
            folders.overlayFolder.assign(overlayFolder);
            const std::string logPath = overlayFolder + kLogFileName;
            if (fitsWindowsPath(logPath))
                folders.logPath.assign(logPath);
            // A first run in the simulator must not lose the lines support
            // needs most; any other program only logs into a folder the
            // simulator made, and never adds one to the user's Documents.
            if (createLogFolder) {
                platform::createFolder(documents + "\\iRacing");
                platform::createFolder(overlayFolder);
            }
        }
    } catch (...) {
        folders.documentsFolder.clear();
        folders.overlayFolder.clear();
        folders.logPath.clear();
    }
    folders.resolved = true;

    try {
        std::string text;
        for (const PendingLogLine& line : folders.pendingLines)
            appendLine(text, line.time, line.message);
        if (!text.empty() && !folders.logPath.empty())
            platform::appendFile(folders.logPath.str(), text.data(), text.size());
    } catch (...) {
        // The waiting lines are lost, as any line that cannot be written.
    }
    std::vector<PendingLogLine>().swap(folders.pendingLines);
}

void logLine(std::string_view message) {
    try {
        if (logFolders == nullptr)
            return;
        UserFolders& folders = *logFolders;
        if (!folders.resolved) {
            if (folders.pendingLines.size() < kMaxPendingLines)
                folders.pendingLines.push_back(PendingLogLine{platform::localTime(), std::string(message)});
            return;
        }
        if (folders.logPath.empty())
            return;
        std::string line;
        line.reserve(message.size() + 19);
        appendLine(line, platform::localTime(), message);
        platform::appendFile(folders.logPath.str(), line.data(), line.size());
    } catch (...) {
        // The log never influences the layer: a line that cannot be written is lost.
    }
}
