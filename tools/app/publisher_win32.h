// The panels' sections and their publishers: one thread per panel that has
// a source, each at its own rate, mirroring with tamsell-publish's capture,
// fit and publish steps. The sections stay open while the program runs, so
// that commands reach the layer through their control blocks; every
// picture is withdrawn when its row is cleared, paused or the program ends.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "commands.h"
#include "panel_state.h"
#include "section.h"
#include "settings.h"

namespace app {

struct Publisher {
    unsigned panel = 0;
    HANDLE thread = nullptr;
    HANDLE stop = nullptr;  // an event: set to end the thread
    SRWLOCK lock = SRWLOCK_INIT;
    PublisherReport report;  // under `lock`
    PanelSetting setting;    // the thread's own copy
    tools::Section* section = nullptr;
    // The frame_seq of the thread's last picture, 0 while none is shown: what
    // is ours to withdraw when the thread cannot do it itself.
    std::atomic<std::uint32_t> shownSeq{0};
};

// A publisher stuck in a window that does not answer (capturing asks the
// window to draw itself) is given this long to stop, then left to end with
// the program: its record and its section stay, and its picture is
// withdrawn for it.
inline constexpr DWORD kStopWaitMs = 3000;

// The layer runs one command per frame and panel: a second one written
// within the same frame would replace the first unseen. Commands to one
// panel therefore leave at least this far apart (two frames at 72 Hz).
inline constexpr ULONGLONG kCommandSpacingMs = 30;

struct Panels {
    tools::Section sections[kPanelCount];
    Publisher* publishers[kPanelCount] = {};        // null while the panel has none
    bool leftRunning[kPanelCount] = {};             // a stuck publisher still maps the section
    std::deque<LayerCommand> waiting[kPanelCount];  // commands not written yet
    ULONGLONG nextCommand[kPanelCount] = {};        // when the next may be written
};

// Creates (or opens) panel k's section when it is not open yet.
bool ensureSection(Panels& panels, unsigned panel, std::string& error);

// Starts panel k's publisher for `setting` (after stopping the one before);
// a setting with source none only withdraws.
void startPublisher(Panels& panels, unsigned panel, const PanelSetting& setting);
void stopPublisher(Panels& panels, unsigned panel);
PublisherReport publisherReport(Panels& panels, unsigned panel);

// Stops every publisher and closes the sections.
void closePanels(Panels& panels);

// Queues one command for its panel's control block and writes what may be
// written now. False when the panel's section could not be made.
bool sendOrder(Panels& panels, const CommandOrder& order, std::string& error);
// Writes the queued commands whose time has come (called at every input poll).
void flushOrders(Panels& panels);

}  // namespace app
