// Placeholder until this part is built.
#include "overlay/overlay.h"

bool createQuadSwapchain(uint32_t, uint32_t) { return false; }
uint32_t clampPanelDimension(uint32_t r) { return r; }
