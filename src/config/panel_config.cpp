#include "config/panel_config.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/panel_saves.h"
#include "log/layer_log.h"
#include "platform/platform.h"
#include "text/number_text.h"

namespace {

struct NumberKey {
    std::string_view key;
    float& (*field)(PanelState&);
};

// The number keys in the file's order, which is also the order in which a
// line is tested against them. The first eight are always written, the rest
// only while anchored.
constexpr NumberKey kNumberKeys[] = {
    {"scale=", [](PanelState& p) -> float& { return p.scale; }},
    {"px=", [](PanelState& p) -> float& { return p.worldPose.position.x; }},
    {"py=", [](PanelState& p) -> float& { return p.worldPose.position.y; }},
    {"pz=", [](PanelState& p) -> float& { return p.worldPose.position.z; }},
    {"qx=", [](PanelState& p) -> float& { return p.worldPose.orientation.x; }},
    {"qy=", [](PanelState& p) -> float& { return p.worldPose.orientation.y; }},
    {"qz=", [](PanelState& p) -> float& { return p.worldPose.orientation.z; }},
    {"qw=", [](PanelState& p) -> float& { return p.worldPose.orientation.w; }},
    {"car_px=", [](PanelState& p) -> float& { return p.carRelPose.position.x; }},
    {"car_py=", [](PanelState& p) -> float& { return p.carRelPose.position.y; }},
    {"car_pz=", [](PanelState& p) -> float& { return p.carRelPose.position.z; }},
    {"car_qx=", [](PanelState& p) -> float& { return p.carRelPose.orientation.x; }},
    {"car_qy=", [](PanelState& p) -> float& { return p.carRelPose.orientation.y; }},
    {"car_qz=", [](PanelState& p) -> float& { return p.carRelPose.orientation.z; }},
    {"car_qw=", [](PanelState& p) -> float& { return p.carRelPose.orientation.w; }},
    {"fix_px=", [](PanelState& p) -> float& { return p.fixCarPose.position.x; }},
    {"fix_py=", [](PanelState& p) -> float& { return p.fixCarPose.position.y; }},
    {"fix_pz=", [](PanelState& p) -> float& { return p.fixCarPose.position.z; }},
    {"fix_qx=", [](PanelState& p) -> float& { return p.fixCarPose.orientation.x; }},
    {"fix_qy=", [](PanelState& p) -> float& { return p.fixCarPose.orientation.y; }},
    {"fix_qz=", [](PanelState& p) -> float& { return p.fixCarPose.orientation.z; }},
    {"fix_qw=", [](PanelState& p) -> float& { return p.fixCarPose.orientation.w; }},
};
constexpr std::size_t kAlwaysWrittenNumbers = 8;
constexpr std::string_view kModeKey = "mode=";
// Written after the placement, and only when they differ from what a file
// without them means: the files of opaque panels keep their bytes.
constexpr std::string_view kOpacityKey = "opacity=";
constexpr std::string_view kGazeFadeKey = "gaze_fade=";

constexpr float kMaxLoadedScale = 3.0f;
constexpr float kMinLoadedScale = 0.3f;
constexpr float kMinSavedScale = 0.1f;
// Compared in double, so that a float just above 0.001 counts as above it.
constexpr double kMinQuatNormSquared = 0.001;

float quatNormSquared(const XrQuaternionf& q) {
    return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
}

bool nearlyZeroQuat(const XrQuaternionf& q) {
    return static_cast<double>(quatNormSquared(q)) < kMinQuatNormSquared;
}

const char* modeWord(PanelMode mode) {
    return mode == PanelMode::Car ? "car" : "world";
}

bool startsWith(const char* line, std::size_t length, std::string_view key) {
    return length >= key.size() && std::memcmp(line, key.data(), key.size()) == 0;
}

// A number of the file as a float; false for infinity, NaN or a value
// beyond float's range, which would leave the panel where it can never be
// seen: such a line counts as missing.
bool readNumber(const char* line, std::size_t length, std::string_view key, float& value) {
    const double read = parseAtof(line + key.size(), length - key.size());
    if (!(std::fabs(read) <= static_cast<double>(std::numeric_limits<float>::max())))
        return false;
    value = static_cast<float>(read);
    return true;
}

void applyLine(const char* line, std::size_t length, PanelState& panel, ParsedPanelConfig& parsed) {
    if (startsWith(line, length, kModeKey)) {
        parsed.modeText.assign(line + kModeKey.size(), length - kModeKey.size());
        return;
    }
    float read = 0.0f;
    if (startsWith(line, length, kOpacityKey)) {
        if (readNumber(line, length, kOpacityKey, read))
            panel.opacity = std::clamp(read, kMinOpacity, 1.0f);
        return;
    }
    if (startsWith(line, length, kGazeFadeKey)) {
        // A word would read as 0 and make the panel vanish whenever it is
        // not looked at: only a number fades it ("off", or anything else,
        // leaves it as it is without the line).
        const std::string_view rest(line + kGazeFadeKey.size(), length - kGazeFadeKey.size());
        const std::size_t first = rest.find_first_not_of(" \t");
        if (first != std::string_view::npos &&
            std::string_view("+-.0123456789").find(rest[first]) != std::string_view::npos &&
            readNumber(line, length, kGazeFadeKey, read)) {
            panel.gazeFade = std::clamp(read, 0.0f, 1.0f);
        } else {
            panel.gazeFade = kGazeFadeOff;
        }
        return;
    }
    for (const NumberKey& number : kNumberKeys) {
        if (!startsWith(line, length, number.key))
            continue;
        float value = 0.0f;
        if (!readNumber(line, length, number.key, value))
            return;
        float& field = number.field(panel);
        if (&field == &panel.scale) {
            const float clamped = value < kMaxLoadedScale ? value : kMaxLoadedScale;
            panel.scale = clamped > kMinLoadedScale ? clamped : kMinLoadedScale;
        } else {
            field = value;
        }
        return;
    }
}

}  // namespace

std::string configFilePath(const UserFolders& folders, uint32_t number) {
    // Only the folder found when the loader first called: this also runs at
    // unload, under the loader lock, where the shell must not be asked. An
    // empty path opens nothing, so load and save fail cleanly rather than
    // reach a cut-off name.
    if (folders.overlayFolder.empty())
        return {};
    const std::string overlayFolder = folders.overlayFolder.str();
    // Panel k's file is panel 1's name with "_k" before its extension.
    if (number < 1 || number > TAMSELL_OVERLAY_PANEL_COUNT)
        return {};
    std::string path = overlayFolder + kConfigFileName;
    if (number != 1) {
        const char suffix[] = {'_', static_cast<char>('0' + number), '\0'};
        path.insert(path.size() - 4, suffix);
    }
    if (path.size() + 1 > platform::kMaxPath)
        return {};
    platform::createFolder(folders.documentsFolder.str() + "\\iRacing");
    platform::createFolder(overlayFolder);
    return path;
}

std::string formatPanelConfig(const PanelState& panel) {
    // The accessors hand out writable fields; a copy keeps `panel` untouched.
    PanelState readable = panel;
    const std::size_t count = panel.carAnchored ? std::size(kNumberKeys) : kAlwaysWrittenNumbers;
    std::string text;
    text.reserve(32 + count * 24);
    text += kModeKey;
    text += modeWord(panel.mode);
    text += "\r\n";
    for (std::size_t i = 0; i < count; ++i) {
        text += kNumberKeys[i].key;
        text += formatG(static_cast<double>(kNumberKeys[i].field(readable)));
        text += "\r\n";
    }
    if (panel.opacity < 1.0f) {
        text += kOpacityKey;
        text += formatG(static_cast<double>(panel.opacity));
        text += "\r\n";
    }
    if (panel.gazeFade >= 0.0f) {
        text += kGazeFadeKey;
        text += formatG(static_cast<double>(panel.gazeFade));
        text += "\r\n";
    }
    return text;
}

ParsedPanelConfig applyPanelConfig(const char* data, std::size_t size, PanelState& panel) {
    ParsedPanelConfig parsed;
    const char* line = data;
    const char* const end = data + size;
    while (line != nullptr && line < end) {
        const auto* newline = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        const char* lineEnd = newline != nullptr ? newline : end;
        std::size_t length = static_cast<std::size_t>(lineEnd - line);
        if (length > 0 && line[length - 1] == '\r')
            --length;
        applyLine(line, length, panel, parsed);
        line = newline != nullptr ? newline + 1 : end;
    }

    if (nearlyZeroQuat(panel.worldPose.orientation))
        panel.worldPose.orientation = kDefaultWorldPose.orientation;
    parsed.anchorRestored = parsed.modeText == "car" &&
                            static_cast<double>(quatNormSquared(panel.carRelPose.orientation)) > kMinQuatNormSquared;
    panel.mode = parsed.anchorRestored ? PanelMode::Car : PanelMode::World;
    panel.carAnchored = parsed.anchorRestored;
    panel.savedPose = panel.worldPose;
    panel.savedScale = panel.scale;
    return parsed;
}

void loadPanelConfig(const UserFolders& folders, PanelState& panel) {
    std::string contents;
    bool unreadable = false;
    const std::string path = configFilePath(folders, panel.number);
    panel.fileUnread = false;
    if (path.empty() || !platform::readFile(path, contents, &unreadable)) {
        if (!unreadable) {
            // Panels 2-8 without a file are the usual case, not news.
            if (panel.number == 1)
                logLine("LOAD: sin config previa, uso defaults.");
            return;
        }
        panel.fileUnread = true;
        logLine("LOAD: no se pudo leer " + path +
                "; uso defaults en esta sesion y no se sobrescribe al cerrar (Ctrl+Shift+S guarda).");
        return;
    }
    const ParsedPanelConfig parsed = applyPanelConfig(contents.data(), contents.size(), panel);
    logLine("LOAD: config" + panelLabel(panel.number) + " cargada (modo " + parsed.modeText +
            (parsed.anchorRestored ? ", ancla auto restaurada" : "") + ")");
}

namespace {

// The placement may be written; the refusal's line otherwise.
bool savablePlacement(const PanelState& panel) {
    if (nearlyZeroQuat(panel.worldPose.orientation) || panel.scale < kMinSavedScale) {
        logLine("SAVE: ignorado porque la pose o escala" + panelLabel(panel.number) + " es invalida.");
        return false;
    }
    return true;
}

}  // namespace

bool writePanelConfig(const UserFolders& folders, const PanelState& panel) {
    const std::string path = configFilePath(folders, panel.number);
    const std::string text = formatPanelConfig(panel);
    // The empty path of a failed fallback would name a file in the working folder.
    platform::WriteResult result =
        path.empty() ? platform::WriteResult::CannotOpen : platform::replaceFile(path, text.data(), text.size());
    if (result == platform::WriteResult::CannotOpen) {
        logLine("SAVE: no se pudo abrir " + path);
        return false;
    }
    if (result == platform::WriteResult::ReplaceRefused) {
        // Another program holds the file open without delete sharing (an
        // editor, a sync client, a virus scanner): every replace would fail
        // and the placement be lost, while a rewrite in place still works.
        result = platform::rewriteFile(path, text.data(), text.size());
        if (result == platform::WriteResult::CannotOpen) {
            logLine("SAVE: error al escribir " + path + "; se conserva el archivo anterior.");
            return false;
        }
        if (result == platform::WriteResult::WriteFailed) {
            logLine("SAVE: error al escribir " + path + "; el archivo puede quedar incompleto.");
            return false;
        }
    }
    if (result == platform::WriteResult::WriteFailed) {
        logLine("SAVE: error al escribir " + path + "; se conserva el archivo anterior.");
        return false;
    }
    logLine("SAVE: configuracion" + panelLabel(panel.number) + " guardada (modo " + modeWord(panel.mode) + ")");
    return true;
}

void savePanelConfig(const UserFolders& folders, PanelState& panel, bool sessionLive, SaveReason reason) {
    if (!sessionLive || !panel.shownOnce)
        return;
    if (reason == SaveReason::Closing && panel.fileUnread) {
        logLine("SAVE: omitido al cerrar" + panelLabel(panel.number) +
                ": el archivo no se pudo leer al cargar y se conserva.");
        return;
    }
    if (!savablePlacement(panel) || !writePanelConfig(folders, panel))
        return;
    noteWrittenPlacement(panel, panel);
}

void noteWrittenPlacement(PanelState& panel, const PanelState& written) {
    panel.savedPose = written.worldPose;
    panel.savedScale = written.scale;
    // The file holds this session's placement now.
    panel.fileUnread = false;
}

void requestPanelSave(PanelSaveWriter& writer, const UserFolders& folders, PanelState& panel, bool sessionLive) {
    if (!sessionLive || !panel.shownOnce || !savablePlacement(panel))
        return;
    writer.pendingPanel = panel;
    writer.folders = &folders;
    writer.pending = true;
    if (writer.working)
        return;  // the work item under way takes this one too
    writer.working = true;
    if (writer.drain != nullptr && platform::submitWork(writer.drain, writer.drainContext))
        return;
    // Without the pool the placement is still written, here as before.
    writer.pending = false;
    writer.working = false;
    savePanelConfig(folders, panel, sessionLive);
}
