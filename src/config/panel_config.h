// The panel configuration file, vr_panel_config.txt.
#pragma once

#include <cstddef>
#include <string>

#include "layer/layer_state.h"

std::string configFilePath();
void loadPanelConfig();
void savePanelConfig();

// The file's text for a placement: 9 or 23 lines, each ending in CR LF.
std::string formatPanelConfig(const PanelState& panel);

struct ParsedPanelConfig {
    std::string modeText = "world";
    bool anchorRestored = false;
};
// Applies a file's bytes to `panel` as the load does (everything but the
// logging), reading nothing past data + size.
ParsedPanelConfig applyPanelConfig(const char* data, std::size_t size, PanelState& panel);
