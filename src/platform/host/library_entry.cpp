#include "layer/lifecycle.h"

// The host shared library's stand-in for DllMain's attach and detach.
__attribute__((constructor)) static void onLoad() { layerProcessAttach(); }
__attribute__((destructor)) static void onUnload() { layerProcessDetach(); }
