// Load and unload handling, the process gate, and the teardown of what a
// session set up.
#include "layer/lifecycle.h"

#include <string>

#include "config/panel_config.h"
#include "config/panel_saves.h"
#include "layer/hook_guard.h"
#include "layer/layer_state.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "tamsell_version.h"
#include "telemetry/telemetry.h"

namespace {

std::string asciiLowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

template <typename Handle, typename Destroy>
void destroyIfPresent(Handle& handle, Destroy destroy) {
    if (handle != XR_NULL_HANDLE && destroy != nullptr)
        destroy(handle);
}

template <typename T>
void freeAll(std::vector<T>& items) {
    std::vector<T>().swap(items);
}

// The pool's work item of one panel (`context`): writes the latest placement
// asked for until none waits, taking hookMutex only to take the copy and to
// record what the file now holds. One runs at a time per panel (`working`),
// so each file's writes keep their order.
void drainPanelSaves(void* context) {
    Panel& owner = *static_cast<Panel*>(context);
    PanelSaveWriter& saves = owner.saves;
    PanelState panel;
    const UserFolders* folders = nullptr;
    bool written = false;
    for (;;) {
        {
            HookLock lock(layerState.hookMutex);
            // What a recenter restores is what the file holds.
            if (written)
                noteWrittenPlacement(owner.placement, panel);
            if (!saves.pending) {
                saves.working = false;
                platform::wakeAllWaiting(saves.settled);
                return;
            }
            panel = saves.pendingPanel;
            folders = saves.folders;
            saves.pending = false;
        }
        try {
            written = writePanelConfig(*folders, panel);
        } catch (...) {
            written = false;
            logLine("ERROR: excepcion interna al guardar la configuracion.");
        }
    }
}

}  // namespace

void enablePanelSaveWork() {
    for (Panel& panel : layerState.panels) {
        panel.saves.drain = &drainPanelSaves;
        panel.saves.drainContext = &panel;
    }
}

// Runs under the Windows loader lock: nothing here starts threads, loads
// libraries or asks the shell; the lines wait until the folder is known.
void layerProcessAttach() {
    useLogFolders(layerState.folders);
    logLine("=== Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    logLine("Version: " TAMSELL_VERSION);
    try {
        logLine("Fecha: " + formatLogDate(platform::localTime()));
    } catch (...) {
        // Without the date the run is still told apart by its time.
    }
    try {
        layerState.hostIsIRacing = detectIRacingProcess();
    } catch (...) {
        // Fail closed.
        layerState.hostIsIRacing = false;
    }
}

// Without hookMutex, which the lock analysis cannot follow: under the loader
// lock no call of the application's is left to come, and a thread stopped at
// process exit may still hold the lock, which would then never be released.
void layerProcessDetach(bool processTerminating) TAMSELL_NO_THREAD_SAFETY_ANALYSIS {
    if (processTerminating) {
        // The other threads were stopped wherever they were, and the
        // runtime's and Direct3D's code may be unmapped already: only the
        // placement and the banner, into the folder already known, and
        // nothing at all when none is.
        if (layerState.folders.overlayFolder.empty())
            return;
        logLine("=== Tamsell_Overlay.dll DESCARGANDOSE ===");
        try {
            for (Panel& panel : layerState.panels)
                savePanelConfig(layerState.folders, panel.placement,
                                layerState.overlayReady && layerState.hostIsIRacing, SaveReason::Closing);
        } catch (...) {
            // The process is going away; nothing is left to report to.
        }
        return;
    }
    logLine("=== Tamsell_Overlay.dll DESCARGANDOSE ===");
    try {
        teardownOverlay(TeardownKind::LibraryUnload);
    } catch (...) {
        // The library is going away; nothing is left to report to.
    }
}

bool detectIRacingProcess() {
    const std::string path = platform::executablePath();
    const bool found = asciiLowerCase(path).find("iracing") != std::string::npos;
    logLine("Proceso: " + path + " | iRacing=" + (found ? "SI" : "NO"));
    return found;
}

void teardownOverlay(TeardownKind kind) {
    // A save under way finishes before the session's last one, so that
    // nothing older lands after it. Not at unload: that runs under the
    // loader lock, where waiting on a pool thread may deadlock, and a save
    // under way holds a reference on the module, so the unload cannot come
    // before it has finished.
    if (kind == TeardownKind::SessionDestroyed)
        waitForPanelSaves();
    try {
        for (Panel& panel : layerState.panels)
            savePanelConfig(layerState.folders, panel.placement, layerState.overlayReady && layerState.hostIsIRacing,
                            SaveReason::Closing);
    } catch (...) {
        logLine("ERROR: excepcion interna al guardar la configuracion; cierre continuado.");
    }

    OverlaySession& overlay = layerState.panels[0].overlay;
    const NextDispatch& next = layerState.next;
    // At unload the loader has destroyed the instance: its handles are only
    // forgotten then.
    const bool reachOut = kind == TeardownKind::SessionDestroyed;
    const bool sessionRecorded = overlay.session != XR_NULL_HANDLE;
    for (Panel& panel : layerState.panels) {
        OverlaySession& own = panel.overlay;
        if (reachOut && sessionRecorded) {
            destroyIfPresent(own.swapchain, next.xrDestroySwapchain);
            destroyIfPresent(own.previousSwapchain, next.xrDestroySwapchain);
            destroyIfPresent(own.oldestSwapchain, next.xrDestroySwapchain);
        }
        own.swapchain = XR_NULL_HANDLE;
        own.previousSwapchain = XR_NULL_HANDLE;
        own.oldestSwapchain = XR_NULL_HANDLE;
        // A held image belonged to a swapchain that is gone now.
        forgetHeldImage(own);
        own.releasedVersion = 0;
        freeAll(own.swapchainImages);
        freeAll(own.imageVersions);
        freeAll(panel.image.pixels);
        closeCompanionApp(panel.app);
        panel.hidden = false;
        panel.placement.carAnchored = false;
        panel.placement.mode = PanelMode::World;
        panel.placement.shownOnce = panel.placement.number == 1;
    }
    if (reachOut && sessionRecorded) {
        destroyIfPresent(overlay.viewSpace, next.xrDestroySpace);
        destroyIfPresent(overlay.localSpace, next.xrDestroySpace);
    }
    // The other panels only borrowed the session's handles.
    for (Panel& panel : layerState.panels) {
        panel.overlay.viewSpace = XR_NULL_HANDLE;
        panel.overlay.localSpace = XR_NULL_HANDLE;
        panel.overlay.device = nullptr;
        if (&panel != &layerState.panels[0])
            panel.overlay.session = XR_NULL_HANDLE;
    }

    closeTelemetry(layerState.telemetry);

    layerState.overlayReady = false;
    layerState.overlayEnabled = false;
    layerState.editMode = false;
    layerState.selectedPanel = 0;
}
