#include "layer/layer_state.h"

// Initialised at compile time: DllMain and the host library's load handler
// may run before any constructor of the library has.
constinit LayerState layerState;

void resetLayerState() { layerState = LayerState{}; }
