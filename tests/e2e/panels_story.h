// The several panels' and the opacity scenarios, and what they share with the
// others of main.cpp.
#pragma once

#include <string>

// A process's use of the layer: device, load, negotiation, instance; with
// `offerColourScale` the runtime lists XR_KHR_composition_layer_color_scale_bias.
bool startLayer(const char* gateAnswer, bool logFolderExists = true, bool offerColourScale = false);
void endLayer();
// Every swapchain and space destroyed before the session, no rule broken.
void checkTeardown(const std::string& what);

void scenarioPanels();
// Opacity and transparent pictures: without the colour scale, and with it.
void scenarioOpacity();
void scenarioColourScale();
