// The panels' sections and their publishers: one thread per panel that has
// a source, each at its own rate, mirroring with tamsell-publish's capture,
// fit and publish steps. The sections stay open while the program runs, so
// that commands reach the layer through their control blocks; every
// picture is withdrawn when its row is cleared, paused or the program ends.
#pragma once

#include <windows.h>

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
};

struct Panels {
    tools::Section sections[kPanelCount];
    Publisher publishers[kPanelCount];
};

// The name of panel k's section, or null where this build knows only the
// first panel's.
const wchar_t* panelSectionName(unsigned panel);

// Creates (or opens) panel k's section when it is not open yet.
bool ensureSection(Panels& panels, unsigned panel, std::string& error);

// Starts panel k's publisher for `setting` (after stopping the one before);
// a setting with source none only withdraws.
void startPublisher(Panels& panels, unsigned panel, const PanelSetting& setting);
void stopPublisher(Panels& panels, unsigned panel);
PublisherReport publisherReport(Panels& panels, unsigned panel);

// Stops every publisher and closes the sections.
void closePanels(Panels& panels);

// Writes one command into its panel's control block.
bool sendOrder(Panels& panels, const CommandOrder& order, std::string& error);

}  // namespace app
