// The library's lifetime: load and unload handling, the process gate and the
// teardown of a session's objects.
#pragma once

// What the entry point does at process attach and detach. DllMain calls them
// on Windows; the host shared library calls them from its constructor and
// destructor; tests call them directly.
void layerProcessAttach();
void layerProcessDetach();

bool detectIRacingProcess();

enum class TeardownKind {
    // xrDestroySession: everything the session had is destroyed and released.
    SessionDestroyed,
    // Library unload: the runtime and Direct3D may already be gone, so only
    // what the layer owns itself is closed; their handles are forgotten.
    LibraryUnload,
};

void teardownOverlay(TeardownKind kind = TeardownKind::SessionDestroyed);
