#include <cstdlib>

#include "layer/lifecycle.h"
#include "platform/host/host_control.h"

// The host shared library's stand-in for DllMain's attach and detach, which
// Windows runs under the loader lock.
//
// Windows tells a FreeLibrary from the process's exit; ELF does not, and at
// exit it destroys the library's static objects (LayerState among them)
// before it runs the library's destructor. An exit handler registered after
// LayerState was built runs before it is destroyed, and only at exit (at a
// dlclose the destructor comes first): that is the process-exit detach.
namespace {

bool detached = false;

void detach(bool processTerminating) {
    if (detached)
        return;
    detached = true;
    hostctl::setInLoaderLock(true);
    layerProcessDetach(processTerminating);
    hostctl::setInLoaderLock(false);
}

void onProcessExit() {
    detach(true);
}

}  // namespace

__attribute__((constructor)) static void onLoad() {
    hostctl::setInLoaderLock(true);
    layerProcessAttach();
    hostctl::setInLoaderLock(false);
    std::atexit(onProcessExit);
}
__attribute__((destructor)) static void onUnload() {
    detach(false);
}
