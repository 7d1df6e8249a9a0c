// Placeholder until this part is built.
#include "overlay/overlay.h"

void setupOverlay(const XrSessionCreateInfo*) {}
