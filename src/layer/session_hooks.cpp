// xrCreateSession, xrDestroySession and xrWaitFrame, and the one lock.
//
// hookMutex serialises the layer's own work on layerState. The application's
// own four calls always reach the next layer outside it: xrWaitFrame blocks
// for frame pacing, and holding the lock there would stall xrEndFrame on the
// render thread. The layer calls the next layer directly, never back through
// the loader, so no hook is re-entered while the lock is held.
#include "layer/hook_guard.h"
#include "layer/hooks.h"
#include "layer/lifecycle.h"
#include "overlay/overlay.h"

XrResult XRAPI_CALL hookCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session) {
    const PFN_xrCreateSession nextCreateSession = layerState.next.xrCreateSession;
    if (nextCreateSession == nullptr)
        return XR_ERROR_INITIALIZATION_FAILED;

    const XrResult result = nextCreateSession(instance, createInfo, session);
    if (result < 0 || session == nullptr || *session == XR_NULL_HANDLE)
        return result;

    runUnderHookMutex(
        "ERROR: excepcion interna en xrCreateSession; llamada pasada sin cambios.", [&]() TAMSELL_WITH_HOOK_LOCK {
            layerState.panels[0].overlay.session = *session;
            resolveNextFunctions(NextGroup::Session, layerState.next.xrGetInstanceProcAddr, instance, layerState.next);
            logLine("xrCreateSession OK. Inicializando overlay.");
            setupOverlay(instance, createInfo);
        });
    // Whatever setup did, the application sees the runtime's result.
    return result;
}

XrResult XRAPI_CALL hookDestroySession(XrSession session) {
    // Any session's destruction tears the overlay down; the layer's swapchains
    // and spaces go before the session that owns them.
    runUnderHookMutex("ERROR: excepcion interna en xrDestroySession; llamada pasada sin cambios.",
                      []() TAMSELL_WITH_HOOK_LOCK { teardownOverlay(TeardownKind::SessionDestroyed); });

    const PFN_xrDestroySession nextDestroySession = layerState.next.xrDestroySession;
    if (nextDestroySession == nullptr)
        return XR_SUCCESS;
    return nextDestroySession(session);
}

XrResult XRAPI_CALL hookWaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo, XrFrameState* frameState) {
    const PFN_xrWaitFrame nextWaitFrame = layerState.next.xrWaitFrame;
    if (nextWaitFrame == nullptr)
        return XR_ERROR_INITIALIZATION_FAILED;

    const XrResult result = nextWaitFrame(session, frameWaitInfo, frameState);
    if (result >= 0 && frameState != nullptr) {
        runUnderHookMutex(
            "ERROR: excepcion interna en xrWaitFrame; llamada pasada sin cambios.",
            [&]() TAMSELL_WITH_HOOK_LOCK { layerState.predictedDisplayTime = frameState->predictedDisplayTime; });
    }
    return result;
}
