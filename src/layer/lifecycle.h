// The library's lifetime: load and unload handling, the process gate and the
// teardown of a session's objects.
#pragma once

#include "layer/layer_state.h"
#include "platform/xr.h"

// What the entry point does at process attach and detach. DllMain calls them
// on Windows, under the loader lock; the host shared library calls them from
// its constructor and destructor; tests call them directly.
// `processTerminating`: DllMain's reserved argument is non-null, the process
// is exiting (other threads are gone, perhaps in the middle of anything),
// rather than the library being freed.
void layerProcessAttach();
void layerProcessDetach(bool processTerminating = false);

bool detectIRacingProcess();

enum class TeardownKind {
    // xrDestroySession: everything the session had is destroyed and released.
    SessionDestroyed,
    // Library unload: the instance is gone, so no OpenXR handle is touched,
    // only forgotten; what the layer owns itself is closed. It holds no
    // reference on the simulator's device to release here.
    LibraryUnload,
};

void teardownOverlay(TeardownKind kind = TeardownKind::SessionDestroyed) TAMSELL_WITH_HOOK_LOCK;

// Everything a session needs for the panel, built once right after the
// simulator's xrCreateSession: the overlay's objects, the telemetry, the
// companion app and the placement from the configuration file.
void setupOverlay(XrInstance instance, const XrSessionCreateInfo* createInfo) TAMSELL_WITH_HOOK_LOCK;

// One poll of the companion app per injected frame: its header, the recenter
// it asks for, then its picture.
void pollCompanionApp() TAMSELL_WITH_HOOK_LOCK;
