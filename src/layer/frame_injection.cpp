// xrEndFrame: all per-frame work, and the panel's quad added on top of the
// application's layers. Anything missing or failing sends the application's
// own frame; a frame the runtime rejects while it carries the panel switches
// the panel off (the failure guard).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "layer/hook_guard.h"
#include "layer/hooks.h"
#include "layer/layer_state.h"
#include "layer/lifecycle.h"
#include "overlay/overlay.h"
#include "panel/input.h"
#include "panel/panel_state.h"

namespace {

// Detailed lines per switch-on ("INJECT #" and acquire, wait and release
// failures together), then one heartbeat per this many panel frames.
constexpr uint32_t kDetailLineLimit = 8;
constexpr uint64_t kHeartbeatInterval = 900;
constexpr XrDuration kImageWaitTimeout = 100000000;  // 100 ms
// Three waits that do not succeed in a row switch the panel off; all the
// waits on one image together never take more than three timeouts, so
// after that a switch-on only looks whether the image has become ready.
constexpr uint32_t kStuckWaitFrames = 3;
constexpr XrDuration kStuckImageBudget = kStuckWaitFrames * kImageWaitTimeout;
// Room for 16 application layers and the panel without touching the heap.
constexpr std::size_t kFixedLayerRoom = 17;

// Everything the next layer's xrEndFrame reads; lives on the hook's stack
// until that call has returned.
struct InjectedFrame {
    XrCompositionLayerQuad panelQuad{};
    const XrCompositionLayerBaseHeader* fixedLayers[kFixedLayerRoom]{};
    std::vector<const XrCompositionLayerBaseHeader*> moreLayers;
    XrFrameEndInfo info{};
};

void reportFailure(const char* what, XrResult result) TAMSELL_WITH_HOOK_LOCK {
    if (layerState.detailLineCount >= kDetailLineLimit)
        return;
    logLine(what + decimal(result));
    ++layerState.detailLineCount;
}

void reportInjection(XrResult acquireResult, XrResult waitResult, uint32_t layerCount,
                     const XrVector3f& position) TAMSELL_WITH_HOOK_LOCK {
    if (layerState.detailLineCount < kDetailLineLimit) {
        logLine("INJECT #" + decimalUnsigned(layerState.injectedFrameCount) + " acq=" + decimal(acquireResult) +
                " wait=" + decimal(waitResult) + " layers=" + decimalUnsigned(layerCount) + " tex=" +
                decimalUnsigned(layerState.overlay.panelWidth) + "x" + decimalUnsigned(layerState.overlay.panelHeight) +
                " mode=" + decimal(static_cast<int32_t>(layerState.panel.mode)) + " pos(" + fixed6(position.x) + "," +
                fixed6(position.y) + "," + fixed6(position.z) + ")");
        ++layerState.detailLineCount;
    } else if (layerState.injectedFrameCount % kHeartbeatInterval == 0) {
        logLine("HEARTBEAT: inyectados=" + decimalUnsigned(layerState.injectedFrameCount) +
                " endFrames=" + decimalUnsigned(layerState.endFrameCount));
    }
}

}  // namespace

void pollKeyboardShortcuts() {
    ShortcutTargets targets{layerState.keyboard,        layerState.mouse,
                            layerState.panel,           layerState.overlayEnabled,
                            layerState.editMode,        layerState.injectedFrameCount,
                            layerState.detailLineCount, carSources(layerState),
                            layerState.folders,         layerState.overlayReady && layerState.hostIsIRacing,
                            layerState.panelImage};
    pollKeyboardShortcuts(targets);
}

namespace {

// The per-frame polls, then whether this frame may carry the panel at all:
// a panel that is set up and switched on, and application layers it can be
// added to.
bool panelWanted(const XrFrameEndInfo* appInfo) TAMSELL_WITH_HOOK_LOCK {
    // In every process and whatever the overlay's state: this is where the
    // user switches the panel on.
    pollKeyboardShortcuts();
    if (!layerState.overlayReady)
        return false;
    ++layerState.endFrameCount;

    // Each switch-on may report its causes for leaving the panel out afresh.
    if (layerState.overlayEnabled && !layerState.panelWasOn) {
        layerState.overlay.layerLimitLine.armed = true;
        layerState.app.refusedLine.armed = true;
    }
    layerState.panelWasOn = layerState.overlayEnabled;
    if (!layerState.overlayEnabled || layerState.overlay.swapchain == XR_NULL_HANDLE)
        return false;
    // No layer from the application, no panel either; and a count that
    // cannot grow by one is left alone.
    return appInfo != nullptr && appInfo->layers != nullptr && appInfo->layerCount != 0 &&
           appInfo->layerCount != UINT32_MAX;
}

// The first frame after a recreation goes without the panel.
bool passTransitionFrame(OverlaySession& overlay) {
    if (!overlay.transitionFrame)
        return false;
    overlay.transitionFrame = false;
    logLine("Frame de transicion (swapchain recreada): sin inyeccion.");
    return true;
}

// A runtime rejects the whole frame past its limit: the sim's frame is worth
// more than the panel, which waits until there is room again.
bool roomForPanel(OverlaySession& overlay, uint32_t appLayerCount) {
    if (overlay.maxLayerCount != 0 && appLayerCount >= overlay.maxLayerCount) {
        if (!overlay.layerLimitRun) {
            overlay.layerLimitRun = true;
            if (repeatedLineDue(overlay.layerLimitLine, platform::tickCount64())) {
                logLine("AVISO: limite de capas del runtime (" + decimalUnsigned(overlay.maxLayerCount) +
                        ") alcanzado: frame sin panel.");
            }
        }
        return false;
    }
    overlay.layerLimitRun = false;
    return true;
}

// Without its space (LOCAL refused, in World or Car mode) the panel would be
// a quad in a null space, which a runtime rejects; it is left out before an
// image is taken for nothing. Likewise without the image functions.
bool panelCanBeSubmitted(const OverlaySession& overlay, const NextDispatch& next) TAMSELL_WITH_HOOK_LOCK {
    const XrSpace panelSpace = layerState.panel.mode == PanelMode::Head ? overlay.viewSpace : overlay.localSpace;
    if (panelSpace == XR_NULL_HANDLE)
        return false;
    return next.xrAcquireSwapchainImage != nullptr && next.xrWaitSwapchainImage != nullptr &&
           next.xrReleaseSwapchainImage != nullptr;
}

// Room for the frame's layers now, so that nothing of the layer's own can
// fail while an image is acquired.
const XrCompositionLayerBaseHeader** reserveLayerSlots(InjectedFrame& frame, uint32_t layerCount) {
    if (layerCount <= kFixedLayerRoom)
        return frame.fixedLayers;
    frame.moreLayers.resize(layerCount);
    return frame.moreLayers.data();
}

struct ImageTaken {
    bool ready = false;
    uint32_t index = 0;
    XrResult acquireResult = XR_SUCCESS;
    XrResult waitResult = XR_SUCCESS;
};

bool acquireImage(OverlaySession& overlay, const NextDispatch& next, ImageTaken& taken) TAMSELL_WITH_HOOK_LOCK {
    XrSwapchainImageAcquireInfo acquireInfo{};
    acquireInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    taken.acquireResult = next.xrAcquireSwapchainImage(overlay.swapchain, &acquireInfo, &taken.index);
    if (taken.acquireResult < 0) {
        reportFailure("ACQUIRE fallo: ", taken.acquireResult);
        return false;
    }
    return true;
}

XrResult waitImage(OverlaySession& overlay, const NextDispatch& next, XrDuration& timeout) {
    XrSwapchainImageWaitInfo waitInfo{};
    waitInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO;
    waitInfo.timeout = std::min(kImageWaitTimeout, std::max<XrDuration>(kStuckImageBudget - overlay.heldWaitSpent, 0));
    timeout = waitInfo.timeout;
    return next.xrWaitSwapchainImage(overlay.swapchain, &waitInfo);
}

// XR_TIMEOUT_EXPIRED is a success code, but the compositor still owns the
// image: only XR_SUCCESS makes it writable and releasable, and
// XR_SESSION_LOSS_PENDING, with which a session going away still hands it over.
bool imageWaited(XrResult result) {
    return result == XR_SUCCESS || result == XR_SESSION_LOSS_PENDING;
}

// An image that may be written: the held one again, or a newly acquired one,
// whose wait succeeded. A wait that did not succeed keeps the image held and
// may switch the panel off.
ImageTaken takeWritableImage(OverlaySession& overlay, const NextDispatch& next) TAMSELL_WITH_HOOK_LOCK {
    ImageTaken taken;
    // An image whose wait timed out or failed is still ours to wait on;
    // acquiring another one would be refused by the runtime.
    const bool reWait = overlay.imageHeld;
    if (reWait) {
        taken.index = overlay.heldImageIndex;
    } else if (!acquireImage(overlay, next, taken)) {
        return taken;
    }

    XrDuration timeout = 0;
    taken.waitResult = waitImage(overlay, next, timeout);
    // After a wait that failed, OpenXR does not say whether the image is
    // still acquired. A runtime that dropped it answers the re-wait with "no
    // image to wait for": the hold is forgotten and a fresh image taken, or
    // the panel would never come back on that runtime.
    if (reWait && taken.waitResult == XR_ERROR_CALL_ORDER_INVALID) {
        reportFailure("WAIT: la imagen retenida ya no estaba adquirida; se adquiere otra. Codigo ", taken.waitResult);
        overlay.imageHeld = false;
        overlay.failedWaitFrames = 0;
        overlay.heldWaitSpent = 0;
        if (!acquireImage(overlay, next, taken))
            return taken;
        taken.waitResult = waitImage(overlay, next, timeout);
    }
    if (!imageWaited(taken.waitResult)) {
        reportFailure("WAIT fallo: ", taken.waitResult);
        overlay.imageHeld = true;
        overlay.heldImageIndex = taken.index;
        overlay.heldWaitSpent += timeout;
        ++overlay.failedWaitFrames;
        // No frame carries the panel meanwhile, so the failure guard never
        // sees this: a runtime that keeps timing out would cost every frame
        // its timeout, and a failed wait would keep the image for ever.
        if (taken.waitResult < 0 || overlay.failedWaitFrames >= kStuckWaitFrames) {
            layerState.overlayEnabled = false;
            logLine("AVISO: la imagen del quad no queda lista; overlay desactivado (Ctrl+Shift+V para reintentar).");
        }
        return taken;
    }
    overlay.imageHeld = false;
    overlay.failedWaitFrames = 0;
    overlay.heldWaitSpent = 0;
    taken.ready = true;
    return taken;
}

// The picture into the image, and the image back to the compositor.
void fillAndReleaseImage(OverlaySession& overlay, const NextDispatch& next,
                         uint32_t imageIndex) TAMSELL_WITH_HOOK_LOCK {
    uploadPanelImage(overlay, layerState.panelImage, imageIndex);

    XrSwapchainImageReleaseInfo releaseInfo{};
    releaseInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
    const XrResult releaseResult = next.xrReleaseSwapchainImage(overlay.swapchain, &releaseInfo);
    if (releaseResult < 0)
        reportFailure("RELEASE fallo: ", releaseResult);
}

// The application's layers, then the panel's quad last, so that it is
// composited above all of them.
void composeFrame(InjectedFrame& frame, const XrCompositionLayerBaseHeader** layers, const XrFrameEndInfo& appInfo,
                  const OverlaySession& overlay, const QuadPlacement& placement) {
    for (uint32_t i = 0; i < appInfo.layerCount; ++i)
        layers[i] = appInfo.layers[i];

    XrCompositionLayerQuad& quad = frame.panelQuad;
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.next = nullptr;
    quad.layerFlags = 0;
    quad.space = placement.space;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = overlay.swapchain;
    quad.subImage.imageRect.offset = {0, 0};
    quad.subImage.imageRect.extent = {static_cast<int32_t>(overlay.panelWidth),
                                      static_cast<int32_t>(overlay.panelHeight)};
    quad.subImage.imageArrayIndex = 0;
    quad.pose = placement.pose;
    quad.size = placement.size;
    layers[appInfo.layerCount] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);

    frame.info = appInfo;
    frame.info.layerCount = appInfo.layerCount + 1;
    frame.info.layers = layers;
}

// Everything up to the hand-over, under hookMutex. True when `frame` is to be
// submitted instead of the application's own frame end info.
bool prepareFrame(const XrFrameEndInfo* appInfo, InjectedFrame& frame) TAMSELL_WITH_HOOK_LOCK {
    if (!panelWanted(appInfo))
        return false;
    OverlaySession& overlay = layerState.overlay;
    pollCompanionApp();
    if (passTransitionFrame(overlay) || !roomForPanel(overlay, appInfo->layerCount))
        return false;
    const NextDispatch& next = layerState.next;
    if (!panelCanBeSubmitted(overlay, next))
        return false;

    const uint32_t layerCount = appInfo->layerCount + 1;
    const XrCompositionLayerBaseHeader** layers = reserveLayerSlots(frame, layerCount);
    const ImageTaken image = takeWritableImage(overlay, next);
    if (!image.ready)
        return false;
    fillAndReleaseImage(overlay, next, image.index);

    const QuadPlacement placement = computeQuadPlacement(layerState.panel, carSources(layerState));
    if (placement.space == XR_NULL_HANDLE)
        return false;
    composeFrame(frame, layers, *appInfo, overlay, placement);

    ++layerState.injectedFrameCount;
    reportInjection(image.acquireResult, image.waitResult, layerCount, frame.panelQuad.pose.position);
    return true;
}

}  // namespace

XrResult XRAPI_CALL hookEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo) {
    InjectedFrame frame;
    bool carriesPanel = false;
    runUnderHookMutex("ERROR: excepcion interna en xrEndFrame; llamada pasada sin cambios.",
                      [&]() TAMSELL_WITH_HOOK_LOCK { carriesPanel = prepareFrame(frameEndInfo, frame); });

    // Outside the lock: the runtime may block here, and xrWaitFrame on
    // another thread must still be able to record its display time.
    const PFN_xrEndFrame nextEndFrame = layerState.next.xrEndFrame;
    if (nextEndFrame == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    const XrResult result = nextEndFrame(session, carriesPanel ? &frame.info : frameEndInfo);

    // One rejected frame with the panel is enough: no retry, no count. The
    // application sees the runtime's failure for this frame unchanged.
    if (carriesPanel && result < 0) {
        runUnderHookMutex("ERROR: excepcion interna en xrEndFrame; llamada pasada sin cambios.",
                          [&]() TAMSELL_WITH_HOOK_LOCK {
                              layerState.overlayEnabled = false;
                              logLine("xrEndFrame fallo (codigo " + decimal(result) +
                                      "): overlay DESACTIVADO por seguridad (Ctrl+Shift+V para reintentar).");
                          });
    }
    return result;
}

void pollCompanionApp() {
    AppLink& app = layerState.app;
    const AppHeaderSnapshot header = readCompanionHeader(app);
    if (takeRecenterRequest(app, header))
        recenterPanel(layerState.panel, panelSurroundings(layerState));
    takeCompanionPicture(layerState.next, app, layerState.overlay, layerState.panelImage, header,
                         patternLook(layerState));
}
