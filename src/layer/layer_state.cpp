#include "layer/layer_state.h"

// Initialised at compile time: DllMain and the host library's load handler
// may run before any constructor of the library has. The priority makes its
// destructor the first one registered, so that it runs after every exit
// handler the library registers later, whatever the order of the objects at
// link time.
constinit LayerState layerState __attribute__((init_priority(101)));

void resetLayerState() {
    // A save still being written would otherwise write into the next test's state.
    layerState.hookMutex.lock();
    waitForPanelSaves();
    layerState.hookMutex.unlock();
    layerState = LayerState{};
    useLogFolders(layerState.folders);
}

void waitForPanelSaves() {
    // Looked over afresh after every wake: while the lock was let go, a
    // frame may have asked a panel already seen idle for a save.
    for (;;) {
        Panel* busy = nullptr;
        for (Panel& panel : layerState.panels) {
            if (panel.saves.working) {
                busy = &panel;
                break;
            }
        }
        if (busy == nullptr)
            return;
        layerState.hookMutex.wait(busy->saves.settled);
    }
}
