// The driver's program's settings: %APPDATA%\Tamsell Overlay\companion.ini,
// plain INI text that a driver may also write by hand.
//
//   [panel1] ... [panel8]
//   source=none|window|image|color
//   window_title=...      the window's title when it was chosen
//   window_program=...    its program's file name (iRacingUI.exe)
//   image=...             a PNG or BMP file
//   color=RRGGBB
//   fps=1..90             pictures per second of a mirrored window
//   [bindings]
//   recenter=keyboard:F9  one line per bound action (see bindings.h)
//
// Unknown keys and sections are kept and written back as they were (a
// newer version's settings survive an older program); comments and blank
// lines are not kept when the program saves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings.h"

namespace app {

enum class Source { None, Window, Image, Color };

const char* sourceKey(Source source);

inline constexpr double kDefaultFps = 30;
inline constexpr double kMaxFps = 90;
inline constexpr std::uint32_t kDefaultColor = 0x3070C0;

struct PanelSetting {
    Source source = Source::None;
    std::string windowTitle;  // UTF-8
    std::string windowProgram;
    std::string image;
    std::uint32_t color = kDefaultColor;
    double fps = kDefaultFps;
    bool operator==(const PanelSetting&) const = default;
};

struct ExtraEntry {
    std::string section;  // as written, without the brackets
    std::string key;
    std::string value;
    bool operator==(const ExtraEntry&) const = default;
};

struct Settings {
    std::array<PanelSetting, kPanelCount> panels;
    std::vector<Binding> bindings;
    std::vector<ExtraEntry> extras;  // unknown keys and sections, in order
};

// What was wrong in the text: one sentence per line that could not be
// taken ("line 7: fps=500 is not a number from 1 to 90"). A value that is
// wrong leaves its default.
struct SettingsProblems {
    std::vector<std::string> lines;
    bool any() const { return !lines.empty(); }
};

Settings parseSettings(const char* data, std::size_t size, SettingsProblems& problems);
std::string formatSettings(const Settings& settings);

enum class SettingsOutcome {
    Read,
    Missing,     // first start: defaults
    Unreadable,  // defaults; the file is left as it is and never written over
    Corrupt,     // what could be read is taken; the file is kept as companion.ini.bad
};

struct LoadedSettings {
    SettingsOutcome outcome = SettingsOutcome::Missing;
    Settings settings;
    bool maySave = true;  // false while an unreadable file stands there
    std::string message;  // for the driver, when not Read or Missing
};

// Settings larger than this are not a driver's: taken as corrupt.
inline constexpr std::size_t kMaxSettingsBytes = 256 * 1024;

LoadedSettings loadSettingsFile(const std::string& path);
bool saveSettingsFile(const std::string& path, const Settings& settings, std::string& error);

}  // namespace app
