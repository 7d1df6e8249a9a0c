// Placeholder until this part is built.
#include "config/panel_config.h"

std::string configFilePath() { return {}; }
void loadPanelConfig() {}
void savePanelConfig() {}
std::string formatPanelConfig(const PanelState&) { return {}; }
ParsedPanelConfig applyPanelConfig(const char*, std::size_t, PanelState&) { return {}; }
