// Overlay rendering: setup at session creation, the quad swapchain, the
// panel's picture and its upload, and the companion app link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/layer_state.h"

void setupOverlay(const XrSessionCreateInfo* createInfo);

bool createQuadSwapchain(uint32_t requestedWidth, uint32_t requestedHeight);
// The size a request really gets: each side clamped to [128, 1024], then even.
uint32_t clampPanelDimension(uint32_t requested);

void paintTestPattern(bool editMode, bool carMode);
void uploadPanelImage(uint32_t imageIndex);
// Records that PanelImage changed: a new version that no image holds yet.
void markPanelImageChanged();

enum class ConnectForm { Setup, Retry };
void connectCompanionApp(ConnectForm form = ConnectForm::Setup);
void pollCompanionApp();
// Unmaps and closes the section and resets the link (teardown).
void closeCompanionApp();
