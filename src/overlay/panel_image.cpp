// Placeholder until this part is built.
#include "overlay/overlay.h"

void paintTestPattern(bool, bool) {}
void uploadPanelImage(uint32_t) {}
void markPanelImageChanged() {}
