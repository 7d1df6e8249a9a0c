#include "layer/layer_state.h"

// Initialised at compile time: DllMain and the host library's load handler
// may run before any constructor of the library has. The priority makes its
// destructor the first one registered, so that it runs after every exit
// handler the library registers later, whatever the order of the objects at
// link time.
constinit LayerState layerState __attribute__((init_priority(101)));

void resetLayerState() {
    layerState = LayerState{};
    useLogFolders(layerState.folders);
}
