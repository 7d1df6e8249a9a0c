#include "layer/lifecycle.h"
#include "platform/host/host_control.h"

// The host shared library's stand-in for DllMain's attach and detach, which
// Windows runs under the loader lock.
__attribute__((constructor)) static void onLoad() {
    hostctl::setInLoaderLock(true);
    layerProcessAttach();
    hostctl::setInLoaderLock(false);
}
__attribute__((destructor)) static void onUnload() {
    hostctl::setInLoaderLock(true);
    layerProcessDetach();
    hostctl::setInLoaderLock(false);
}
