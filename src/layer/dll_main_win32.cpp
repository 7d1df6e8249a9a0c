// The DLL's entry point. It runs under the loader lock, so it only forwards
// to the layer's attach and detach, which start no threads and load nothing.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "layer/lifecycle.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    try {
        if (reason == DLL_PROCESS_ATTACH) {
            DisableThreadLibraryCalls(module);
            layerProcessAttach();
        } else if (reason == DLL_PROCESS_DETACH) {
            // Non-null when the process exits rather than FreeLibrary unloading us.
            layerProcessDetach(reserved != nullptr);
        }
    } catch (...) {
        // The process must go on loading or unloading whatever happened here.
    }
    return TRUE;
}
