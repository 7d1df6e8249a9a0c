// The panel configuration file, vr_panel_config.txt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "log/layer_log.h"
#include "platform/xr.h"
#include "tamsell/overlay_writer.h"

// Where the panel is shown.
enum class PanelMode : int32_t {
    World = 0,
    Car = 1,
    Head = 2,
};

inline constexpr XrPosef kDefaultWorldPose{{-0.069756f, 0.0f, 0.0f, 0.997564f}, {0.3f, -0.12f, -0.55f}};
inline constexpr XrPosef kZeroPose{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};

inline constexpr float kMinOpacity = 0.1f;
inline constexpr float kGazeFadeOff = -1.0f;

// The panel's placement: what the configuration file keeps. Moved by the
// panel folder's gestures and shortcuts; declared here, beside its reader and
// writer, so that the file needs nothing of the panel folder.
struct PanelState {
    PanelMode mode = PanelMode::World;
    XrPosef worldPose = kDefaultWorldPose;
    XrPosef carRelPose = kZeroPose;
    XrPosef fixCarPose = kZeroPose;
    bool carAnchored = false;
    float scale = 1.0f;
    XrPosef savedPose = kDefaultWorldPose;
    float savedScale = 1.0f;
    // The file was there but could not be read at load: it may hold a
    // placement this session never saw, so closing must not write over it.
    bool fileUnread = false;
    // Shown in this session: only such a panel's file is written (panel 1,
    // which always shows at least its pattern, from the start).
    bool shownOnce = true;
    // Which panel this is (1..8): panel 1 keeps vr_panel_config.txt, panel k
    // vr_panel_config_<k>.txt.
    uint32_t number = 1;
    // How much of the track shows through: 1 is opaque, the panel as it
    // always was; kept in the file only below 1.
    float opacity = 1.0f;
    // The opacity while the driver looks elsewhere, 0 to 1; below 0 the
    // panel does not fade (kept in the file only when it does).
    float gazeFade = kGazeFadeOff;
};

// Where a panel starts without a file: panel 1 at kDefaultWorldPose, the
// others in two columns 0.6 m apart and rows 0.32 m apart at the same
// distance (2 left of 1, 3 and 4 above them, 5 and 6 below, 7 and 8 at the
// top), apart from each other for pictures up to 16:9 at scale 1.
constexpr XrPosef defaultPanelPose(uint32_t number) {
    constexpr float kColumnX[2] = {0.3f, -0.3f};
    constexpr float kRowY[4] = {-0.12f, 0.2f, -0.44f, 0.52f};
    XrPosef pose = kDefaultWorldPose;
    if (number < 1 || number > TAMSELL_OVERLAY_PANEL_COUNT)
        return pose;
    pose.position.x = kColumnX[(number - 1) % 2];
    pose.position.y = kRowY[(number - 1) / 2];
    return pose;
}

// The file's path under the folders found at load; empty when there is none.
std::string configFilePath(const UserFolders& folders, uint32_t number = 1);
void loadPanelConfig(const UserFolders& folders, PanelState& panel);
// Why the placement is written: the driver asked for it (a shortcut, a
// gesture), or the session or the library is closing.
enum class SaveReason { Asked, Closing };
// Writes `panel` to the file, only while `sessionLive` (the simulator's own
// process with its panel set up): any other process keeps its hands off.
// Closing leaves a file that could not be read at load as it is.
void savePanelConfig(const UserFolders& folders, PanelState& panel, bool sessionLive,
                     SaveReason reason = SaveReason::Asked);

// The file's text for a placement: 9 or 23 lines, each ending in CR LF, and
// after them "opacity=" below 1 and "gaze_fade=" when the panel fades.
std::string formatPanelConfig(const PanelState& panel);

struct ParsedPanelConfig {
    std::string modeText = "world";
    bool anchorRestored = false;
};
// Applies a file's bytes to `panel` as the load does (everything but the
// logging), reading nothing past data + size.
ParsedPanelConfig applyPanelConfig(const char* data, std::size_t size, PanelState& panel);
