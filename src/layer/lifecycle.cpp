// Placeholder until this part is built.
#include "layer/lifecycle.h"

void layerProcessAttach() {}
void layerProcessDetach() {}
bool detectIRacingProcess() { return false; }
void teardownOverlay(TeardownKind) {}
