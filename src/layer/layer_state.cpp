#include "layer/layer_state.h"

LayerState layerState;

void resetLayerState() { layerState = LayerState{}; }
