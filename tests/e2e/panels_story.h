// The several panels' scenario, and what it shares with the others of main.cpp.
#pragma once

#include <string>

// A process's use of the layer: device, load, negotiation, instance.
bool startLayer(const char* gateAnswer, bool logFolderExists = true);
void endLayer();
// Every swapchain and space destroyed before the session, no rule broken.
void checkTeardown(const std::string& what);

void scenarioPanels();
