// xrEndFrame: all per-frame work, and the panel's quad added on top of the
// application's layers. Anything missing or failing sends the application's
// own frame; a frame the runtime rejects while it carries the panel switches
// the panel off (the failure guard).
#include <algorithm>
#include <cmath>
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
#include "panel/pose_math.h"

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
// Room for 16 application layers and every panel without touching the heap.
constexpr std::size_t kFixedLayerRoom = 16 + kPanelCount;
constexpr uint32_t kAbsentLookFrames = 16;

// Everything the next layer's xrEndFrame reads; lives on the hook's stack
// until that call has returned. The quads and layer slots are left
// uninitialised: every one that is handed on is written whole first, and
// clearing them all would cost a steady frame more than its panel.
struct InjectedFrame {
    XrCompositionLayerQuad panelQuads[kPanelCount];
    // A quad's colour scale, chained to it only below full opacity.
    XrCompositionLayerColorScaleBiasKHR colourScales[kPanelCount];
    const XrCompositionLayerBaseHeader* fixedLayers[kFixedLayerRoom];
    std::vector<const XrCompositionLayerBaseHeader*> moreLayers;
    XrFrameEndInfo info{};
};

std::string failureWords(const char* what, const Panel& panel) {
    if (panel.placement.number == 1)
        return what;
    // "ACQUIRE fallo: " -> "ACQUIRE fallo (panel 2): "; "WAIT: ..." -> "WAIT (panel 2): ..."
    std::string text = what;
    text.insert(text.find(':'), " (panel " + decimalUnsigned(panel.placement.number) + ")");
    return text;
}

// The words are put together only for a line that is written: a runtime that
// fails every frame past the limit costs no string a frame.
void reportFailure(const char* what, const Panel& panel, XrResult result) TAMSELL_WITH_HOOK_LOCK {
    if (layerState.detailLineCount >= kDetailLineLimit)
        return;
    logLine(failureWords(what, panel) + decimal(result));
    ++layerState.detailLineCount;
}

void reportInjection(XrResult acquireResult, XrResult waitResult, uint32_t layerCount, const Panel& panel,
                     const XrVector3f& position) TAMSELL_WITH_HOOK_LOCK {
    if (layerState.detailLineCount < kDetailLineLimit) {
        logLine("INJECT #" + decimalUnsigned(layerState.injectedFrameCount) + " acq=" + decimal(acquireResult) +
                " wait=" + decimal(waitResult) + " layers=" + decimalUnsigned(layerCount) +
                " tex=" + decimalUnsigned(panel.overlay.panelWidth) + "x" + decimalUnsigned(panel.overlay.panelHeight) +
                " mode=" + decimal(static_cast<int32_t>(panel.placement.mode)) + " pos(" + fixed6(position.x) + "," +
                fixed6(position.y) + "," + fixed6(position.z) + ")");
        ++layerState.detailLineCount;
    } else if (layerState.injectedFrameCount % kHeartbeatInterval == 0) {
        logLine("HEARTBEAT: inyectados=" + decimalUnsigned(layerState.injectedFrameCount) +
                " endFrames=" + decimalUnsigned(layerState.endFrameCount));
    }
}

// Something to show: panel 1 always (its pattern, or its app's picture);
// a panel 2-8 only while its app publishes.
bool panelAvailable(const Panel& panel) {
    return panel.placement.number == 1 || (panel.app.appPictureShown && panel.overlay.swapchain != XR_NULL_HANDLE);
}

bool panelVisible(const Panel& panel) {
    return !panel.hidden && panelAvailable(panel);
}

PanelTarget targetOf(Panel& panel) {
    return {&panel.placement, &panel.image, &panel.app, &panel.overlay, &panel.hidden, &panel.saves};
}

// The selection moves; in edit mode the mark moves with it.
void selectPanel(uint32_t index) TAMSELL_WITH_HOOK_LOCK {
    if (index == layerState.selectedPanel)
        return;
    Panel& before = layerState.panels[layerState.selectedPanel];
    layerState.selectedPanel = index;
    if (layerState.editMode) {
        repaintPanel(before.image, before.overlay, before.app, patternLook(layerState, before));
        Panel& after = layerState.panels[index];
        repaintPanel(after.image, after.overlay, after.app, patternLook(layerState, after));
    }
}

// The panel's quad in LOCAL: a Head-mode panel's pose is in VIEW.
GazeCandidate quadInLocal(const Panel& panel, const QuadPlacement& placement, const XrPosef& head) {
    const bool inView = placement.space == panel.overlay.viewSpace && placement.space != XR_NULL_HANDLE;
    return {inView ? composePose(head, placement.pose) : placement.pose, placement.size};
}

GazeCandidate gazeCandidate(Panel& panel, const XrPosef& head) TAMSELL_WITH_HOOK_LOCK {
    return quadInLocal(panel, computeQuadPlacement(panel.placement, carSources(layerState, panel)), head);
}

// The head is located once per frame, and only when a choice or a fade
// needs it.
struct GazeChooser {
    bool located = false;
    CarPoseResult head;
};

void locateHeadOnce(GazeChooser& gaze) TAMSELL_WITH_HOOK_LOCK {
    if (gaze.located)
        return;
    gaze.located = true;
    gaze.head = locateHead(layerState.next, layerState.panels[0].overlay, layerState.predictedDisplayTime);
}

void selectByGaze(GazeChooser& gaze) TAMSELL_WITH_HOOK_LOCK {
    uint32_t visible[kPanelCount];
    int count = 0;
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        if (panelVisible(layerState.panels[i]))
            visible[count++] = i;
    }
    if (count == 1) {
        selectPanel(visible[0]);
        return;
    }
    if (count == 0)
        return;
    locateHeadOnce(gaze);
    if (!gaze.head.ok)
        return;
    GazeCandidate candidates[kPanelCount];
    for (int i = 0; i < count; ++i)
        candidates[i] = gazeCandidate(layerState.panels[visible[i]], gaze.head.pose);
    const int picked = pickPanelByGaze(gaze.head.pose, candidates, count);
    if (picked < 0 || visible[picked] == layerState.selectedPanel)
        return;
    selectPanel(visible[picked]);
    logLine("PANEL -> " + decimalUnsigned(visible[picked] + 1) + " (mirada)");
}

// Runs without the lock analysis: the chooser is called back from inside
// pollKeyboardShortcuts, which runs under hookMutex.
PanelTarget choosePanel(void* context, PanelChoice choice) TAMSELL_NO_THREAD_SAFETY_ANALYSIS {
    switch (choice) {
        case PanelChoice::Selected:
            break;
        case PanelChoice::ByGaze:
            // Edit mode keeps its panel until it ends.
            if (!layerState.editMode)
                selectByGaze(*static_cast<GazeChooser*>(context));
            break;
        case PanelChoice::Next:
            for (uint32_t step = 1; step <= kPanelCount; ++step) {
                const uint32_t index = (layerState.selectedPanel + step) % kPanelCount;
                if (panelAvailable(layerState.panels[index])) {
                    selectPanel(index);
                    break;
                }
            }
            break;
    }
    return targetOf(layerState.panels[layerState.selectedPanel]);
}

// A command from a panel's app acts on that panel, wherever the selection is.
PanelTarget commandingPanel(void* context, PanelChoice /*choice*/) {
    return targetOf(*static_cast<Panel*>(context));
}

ShortcutTargets shortcutTargets(PanelChooser chooser) TAMSELL_WITH_HOOK_LOCK {
    return {layerState.keyboard,
            layerState.mouse,
            layerState.overlayEnabled,
            layerState.editMode,
            layerState.injectedFrameCount,
            layerState.detailLineCount,
            chooser,
            layerState.next,
            layerState.telemetry,
            layerState.predictedDisplayTime,
            layerState.folders,
            layerState.overlayReady && layerState.hostIsIRacing};
}

// A panel 2-8 that is no longer there cannot stay selected.
void keepSelectionAvailable() TAMSELL_WITH_HOOK_LOCK {
    if (!panelAvailable(layerState.panels[layerState.selectedPanel]))
        selectPanel(0);
}

// The frame's keys, with the head located at most once for the frame: a
// choice by gaze and the panels' fades share it.
void pollShortcuts(GazeChooser& gaze) TAMSELL_WITH_HOOK_LOCK {
    keepSelectionAvailable();
    ShortcutTargets targets = shortcutTargets({&gaze, choosePanel});
    pollKeyboardShortcuts(targets);
}

}  // namespace

void pollKeyboardShortcuts() {
    GazeChooser gaze;
    pollShortcuts(gaze);
}

namespace {

void runControlCommand(uint32_t index, uint32_t command) TAMSELL_WITH_HOOK_LOCK {
    Panel& panel = layerState.panels[index];
    logLine("ORDEN " + decimalUnsigned(command) + " de la app" + panelLabel(panel.placement.number) + ".");
    ShortcutTargets targets = shortcutTargets({&panel, commandingPanel});
    switch (command) {
        case TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY:
            runShortcutAction(targets, ShortcutAction::ToggleOverlay);
            break;
        case TAMSELL_OVERLAY_COMMAND_RECENTER:
            runShortcutAction(targets, ShortcutAction::Recenter);
            break;
        case TAMSELL_OVERLAY_COMMAND_SELECT:
            if (panelAvailable(panel)) {
                selectPanel(index);
                logLine("PANEL -> " + decimalUnsigned(index + 1) + " (seleccionado)");
            }
            break;
        case TAMSELL_OVERLAY_COMMAND_HIDE_SHOW:
            runShortcutAction(targets, ShortcutAction::ToggleHidden);
            break;
        case TAMSELL_OVERLAY_COMMAND_EDIT_MODE:
            // On: for this panel, as if looked at. Off: whichever panel it is on.
            if (!layerState.editMode) {
                if (!panelAvailable(panel))
                    return;
                selectPanel(index);
            } else {
                targets.chooser = {&layerState.panels[layerState.selectedPanel], commandingPanel};
            }
            runShortcutAction(targets, ShortcutAction::ToggleEditMode);
            break;
        case TAMSELL_OVERLAY_COMMAND_OPACITY_UP:
            runShortcutAction(targets, ShortcutAction::OpacityUp);
            break;
        case TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN:
            runShortcutAction(targets, ShortcutAction::OpacityDown);
            break;
        default:
            break;
    }
}

// While the overlay is off, only the apps' commands are looked at (one may
// switch it on); no section is opened meanwhile.
void pollControlBlocks() TAMSELL_WITH_HOOK_LOCK {
    RetryBudget none;
    none.mayOpen = false;
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        AppLink& app = layerState.panels[i].app;
        if (app.section.handle == nullptr)
            continue;
        if (const uint32_t command = takeControlCommand(app, readCompanionHeader(app, &none)))
            runControlCommand(i, command);
    }
}

// The per-frame polls, then whether this frame may carry the panel at all:
// a panel that is set up and switched on, and application layers it can be
// added to.
bool panelWanted(const XrFrameEndInfo* appInfo, GazeChooser& gaze) TAMSELL_WITH_HOOK_LOCK {
    // In every process and whatever the overlay's state: this is where the
    // user switches the panel on.
    pollShortcuts(gaze);
    if (!layerState.overlayReady)
        return false;
    ++layerState.endFrameCount;

    // Each switch-on may report its causes for leaving the panels out afresh.
    if (layerState.overlayEnabled && !layerState.panelWasOn) {
        layerState.panels[0].overlay.layerLimitLine.armed = true;
        for (Panel& panel : layerState.panels)
            panel.app.refusedLine.armed = true;
    }
    layerState.panelWasOn = layerState.overlayEnabled;
    if (!layerState.overlayEnabled) {
        pollControlBlocks();
        return false;
    }
    if (layerState.panels[0].overlay.swapchain == XR_NULL_HANDLE)
        return false;
    // No layer from the application, no panel either; and a count that
    // cannot grow by the panels is left alone.
    return appInfo != nullptr && appInfo->layers != nullptr && appInfo->layerCount != 0 &&
           appInfo->layerCount <= UINT32_MAX - kPanelCount;
}

// The first frame after a recreation goes without the panel.
bool passTransitionFrame(OverlaySession& overlay) {
    if (!overlay.transitionFrame)
        return false;
    overlay.transitionFrame = false;
    if (overlay.panelNumber == 1)
        logLine("Frame de transicion (swapchain recreada): sin inyeccion.");
    else
        logLine("Frame de transicion del panel " + decimalUnsigned(overlay.panelNumber) +
                " (swapchain recreada): sin ese panel.");
    return true;
}

// A runtime rejects the whole frame past its limit: the sim's frame is worth
// more than the panels, which wait until there is room again, the
// highest-numbered first. Returns how many of `count` fit.
uint32_t roomForPanels(OverlaySession& first, uint32_t appLayerCount, uint32_t count, const uint32_t* shown) {
    const uint32_t max = first.maxLayerCount;
    const uint32_t room = max == 0 ? count : (appLayerCount >= max ? 0 : std::min(count, max - appLayerCount));
    if (room == count) {
        first.layerLimitRun = false;
        return count;
    }
    if (!first.layerLimitRun) {
        first.layerLimitRun = true;
        if (!repeatedLineDue(first.layerLimitLine, platform::tickCount64()))
            return room;
        if (room == 0)
            logLine("AVISO: limite de capas del runtime (" + decimalUnsigned(max) + ") alcanzado: frame sin panel.");
        else
            logLine("AVISO: limite de capas del runtime (" + decimalUnsigned(max) +
                    ") alcanzado: " + decimalUnsigned(count - room) + " panel(es) fuera del frame, desde el panel " +
                    decimalUnsigned(shown[count - 1] + 1) + ".");
    }
    return room;
}

// Without its space (LOCAL refused, in World or Car mode) the panel would be
// a quad in a null space, which a runtime rejects; it is left out before an
// image is taken for nothing. Likewise without the image functions.
bool panelCanBeSubmitted(const Panel& panel, const NextDispatch& next) {
    const OverlaySession& overlay = panel.overlay;
    const XrSpace panelSpace = panel.placement.mode == PanelMode::Head ? overlay.viewSpace : overlay.localSpace;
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

bool acquireImage(const Panel& panel, OverlaySession& overlay, const NextDispatch& next,
                  ImageTaken& taken) TAMSELL_WITH_HOOK_LOCK {
    XrSwapchainImageAcquireInfo acquireInfo{};
    acquireInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    taken.acquireResult = next.xrAcquireSwapchainImage(overlay.swapchain, &acquireInfo, &taken.index);
    if (taken.acquireResult < 0) {
        reportFailure("ACQUIRE fallo: ", panel, taken.acquireResult);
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
ImageTaken takeWritableImage(const Panel& panel, OverlaySession& overlay,
                             const NextDispatch& next) TAMSELL_WITH_HOOK_LOCK {
    ImageTaken taken;
    // An image whose wait timed out or failed is still ours to wait on;
    // acquiring another one would be refused by the runtime.
    const bool reWait = overlay.imageHeld;
    if (reWait) {
        taken.index = overlay.heldImageIndex;
    } else if (!acquireImage(panel, overlay, next, taken)) {
        return taken;
    }

    XrDuration timeout = 0;
    taken.waitResult = waitImage(overlay, next, timeout);
    // After a wait that failed, OpenXR does not say whether the image is
    // still acquired. A runtime that dropped it answers the re-wait with "no
    // image to wait for": the hold is forgotten and a fresh image taken, or
    // the panel would never come back on that runtime.
    if (reWait && taken.waitResult == XR_ERROR_CALL_ORDER_INVALID) {
        reportFailure("WAIT: la imagen retenida ya no estaba adquirida; se adquiere otra. Codigo ", panel,
                      taken.waitResult);
        forgetHeldImage(overlay);
        if (!acquireImage(panel, overlay, next, taken))
            return taken;
        taken.waitResult = waitImage(overlay, next, timeout);
    }
    if (!imageWaited(taken.waitResult)) {
        reportFailure("WAIT fallo: ", panel, taken.waitResult);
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
    forgetHeldImage(overlay);
    taken.ready = true;
    return taken;
}

// The picture into the image, and the image back to the compositor, which
// shows it from then on.
void fillAndReleaseImage(Panel& panel, const NextDispatch& next, uint32_t imageIndex) TAMSELL_WITH_HOOK_LOCK {
    OverlaySession& overlay = panel.overlay;
    uploadPanelImage(overlay, panel.image, imageIndex);

    XrSwapchainImageReleaseInfo releaseInfo{};
    releaseInfo.type = XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO;
    const XrResult releaseResult = next.xrReleaseSwapchainImage(overlay.swapchain, &releaseInfo);
    if (releaseResult < 0) {
        reportFailure("RELEASE fallo: ", panel, releaseResult);
        return;
    }
    overlay.releasedVersion = imageIndex < overlay.imageVersions.size() ? overlay.imageVersions[imageIndex] : 0;
}

// Whether the image the compositor shows already holds the picture.
bool releasedImageCurrent(const Panel& panel) {
    const OverlaySession& overlay = panel.overlay;
    return !overlay.imageHeld && overlay.releasedVersion != 0 && overlay.releasedVersion == panel.image.version;
}

// At full opacity and with an opaque picture, the quad is the one it always
// was: no flags, nothing chained. Otherwise its alpha counts, as
// premultiplied colour (the pixels are made so); the unpremultiplied bit
// would have some runtimes multiply once more.
void fillQuad(XrCompositionLayerQuad& quad, const OverlaySession& overlay, const QuadPlacement& placement,
              const PanelImage& image, float opacity,
              XrCompositionLayerColorScaleBiasKHR& colourScale) TAMSELL_WITH_HOOK_LOCK {
    quad.type = XR_TYPE_COMPOSITION_LAYER_QUAD;
    quad.next = nullptr;
    quad.layerFlags = 0;
    if (opacity < 1.0f || image.transparent)
        quad.layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
    if (opacity < 1.0f && layerState.colourScale) {
        colourScale.type = XR_TYPE_COMPOSITION_LAYER_COLOR_SCALE_BIAS_KHR;
        colourScale.next = nullptr;
        colourScale.colorScale = {opacity, opacity, opacity, opacity};
        colourScale.colorBias = {0.0f, 0.0f, 0.0f, 0.0f};
        quad.next = &colourScale;
    }
    quad.space = placement.space;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = overlay.swapchain;
    quad.subImage.imageRect.offset = {0, 0};
    quad.subImage.imageRect.extent = {static_cast<int32_t>(overlay.panelWidth),
                                      static_cast<int32_t>(overlay.panelHeight)};
    quad.subImage.imageArrayIndex = 0;
    quad.pose = placement.pose;
    quad.size = placement.size;
}

// The panels this frame may show, in panel order: visible, past their
// transition frame, within the runtime's layer limit, submittable.
uint32_t framePanels(uint32_t appLayerCount, uint32_t* shown) TAMSELL_WITH_HOOK_LOCK {
    uint32_t count = 0;
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        Panel& panel = layerState.panels[i];
        if (!panelVisible(panel) || passTransitionFrame(panel.overlay))
            continue;
        shown[count++] = i;
    }
    if (count == 0)
        return 0;
    count = roomForPanels(layerState.panels[0].overlay, appLayerCount, count, shown);
    uint32_t kept = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (panelCanBeSubmitted(layerState.panels[shown[n]], layerState.next))
            shown[kept++] = shown[n];
    }
    return kept;
}

// "Looked at": the forward ray within 5 degrees of the quad's edge.
constexpr float kGazeMarginTangent = 0.0874887f;  // tan 5 degrees
// Without the colour scale a fade is baked into the pixels in this many steps
// each way, each one upload: few enough that a fade costs the frame little,
// enough that it reads as a fade.
constexpr float kBakedFadeSteps = 4.0f;

bool fadesWithGaze(const Panel& panel) {
    return panel.placement.gazeFade >= 0.0f;
}

// Once per session, the first time a panel goes out below full opacity.
void reportOpacityWay() TAMSELL_WITH_HOOK_LOCK {
    if (layerState.opacityWayLogged)
        return;
    layerState.opacityWayLogged = true;
    if (layerState.colourScale)
        logLine(
            "OPACIDAD: el runtime escala el color del quad (XR_KHR_composition_layer_color_scale_bias); la "
            "imagen no se vuelve a subir.");
    else
        logLine(
            "OPACIDAD: el runtime no ofrece escala de color; la imagen se vuelve a subir con la opacidad, en "
            "pocos pasos por fundido.");
}

// A fading panel's opacity in this frame: it is looked at when the head's
// forward ray meets its quad, `placement`.
float fadedPanelOpacity(Panel& panel, GazeChooser& gaze, const QuadPlacement& placement) TAMSELL_WITH_HOOK_LOCK {
    locateHeadOnce(gaze);
    // The panel being edited, and any panel while the head is not known,
    // stays in full view.
    bool looked = editingPanel(layerState, panel) || !gaze.head.ok;
    if (!looked)
        looked = gazeOnQuad(gaze.head.pose, quadInLocal(panel, placement, gaze.head.pose), kGazeMarginTangent);
    advanceFade(panel.fade, looked, layerState.predictedDisplayTime);
    const float progress = layerState.colourScale ? panel.fade.progress
                                                  : std::round(panel.fade.progress * kBakedFadeSteps) / kBakedFadeSteps;
    return fadedOpacity(panel.placement, progress);
}

// The opacity the panel goes out with in this frame; the pixels get it
// multiplied in (a new version to upload) unless the quad's colour scale
// carries it.
float settleOpacity(Panel& panel, GazeChooser& gaze, const QuadPlacement& placement) TAMSELL_WITH_HOOK_LOCK {
    const float value = fadesWithGaze(panel) ? fadedPanelOpacity(panel, gaze, placement) : panel.placement.opacity;
    const float baked = layerState.colourScale ? 1.0f : value;
    if (baked != panel.image.bakedOpacity) {
        panel.image.bakedOpacity = baked;
        markPanelImageChanged(panel.image);
    }
    if (value < 1.0f)
        reportOpacityWay();
    return value;
}

// Everything up to the hand-over, under hookMutex. True when `frame` is to be
// submitted instead of the application's own frame end info.
bool prepareFrame(const XrFrameEndInfo* appInfo, InjectedFrame& frame) TAMSELL_WITH_HOOK_LOCK {
    GazeChooser gaze;
    if (!panelWanted(appInfo, gaze))
        return false;
    pollCompanionApp();
    // A swapchain switched to in the poll has its picture released already.
    bool imageReleased[kPanelCount];
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        imageReleased[i] = layerState.panels[i].overlay.imageReleasedThisFrame;
        layerState.panels[i].overlay.imageReleasedThisFrame = false;
    }
    // An app's command may have switched the overlay off.
    if (!layerState.overlayEnabled)
        return false;
    uint32_t shown[kPanelCount];
    const uint32_t candidates = framePanels(appInfo->layerCount, shown);
    if (candidates == 0)
        return false;
    const NextDispatch& next = layerState.next;

    const XrCompositionLayerBaseHeader** layers = reserveLayerSlots(frame, appInfo->layerCount + candidates);
    // Panel 1 alone takes an image every frame, as it always has; with
    // several, a panel takes one only for a changed picture, and the
    // compositor shows its last released image meanwhile. So does a fading
    // panel 1, whose every step would otherwise reach each image of the ring.
    const bool everyFrame = candidates == 1 && shown[0] == 0 && !fadesWithGaze(layerState.panels[0]);
    uint32_t count = 0;
    ImageTaken reported;
    const Panel* reportedPanel = nullptr;
    FrameCarPose frameCar;
    for (uint32_t n = 0; n < candidates; ++n) {
        Panel& panel = layerState.panels[shown[n]];
        // Before the image: a fade's step is a new version of the picture.
        const QuadPlacement placement = computeQuadPlacement(panel.placement, carSources(layerState, panel), frameCar);
        const float opacity = settleOpacity(panel, gaze, placement);
        ImageTaken image;
        image.ready = true;
        if (!imageReleased[shown[n]] && (everyFrame || !releasedImageCurrent(panel))) {
            image = takeWritableImage(panel, panel.overlay, next);
            if (!layerState.overlayEnabled)
                return false;
            if (!image.ready)
                continue;
            fillAndReleaseImage(panel, next, image.index);
        }
        fillQuad(frame.panelQuads[count], panel.overlay, placement, panel.image, opacity, frame.colourScales[count]);
        if (reportedPanel == nullptr) {
            reportedPanel = &panel;
            reported = image;
        }
        shown[count++] = shown[n];
    }
    if (count == 0)
        return false;

    for (uint32_t i = 0; i < appInfo->layerCount; ++i)
        layers[i] = appInfo->layers[i];
    // Panel order, the selected panel last so that it is drawn on top.
    uint32_t slot = appInfo->layerCount;
    int selectedQuad = -1;
    for (uint32_t n = 0; n < count; ++n) {
        if (shown[n] == layerState.selectedPanel) {
            selectedQuad = static_cast<int>(n);
            continue;
        }
        layers[slot++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&frame.panelQuads[n]);
    }
    if (selectedQuad >= 0)
        layers[slot++] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&frame.panelQuads[selectedQuad]);
    frame.info = *appInfo;
    frame.info.layerCount = slot;
    frame.info.layers = layers;

    ++layerState.injectedFrameCount;
    reportInjection(reported.acquireResult, reported.waitResult, slot, *reportedPanel,
                    frame.panelQuads[0].pose.position);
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
    // One section opened per frame at most, and one new picture taken: the
    // worst frame does not grow with the number of apps. Panel 1 looks for
    // its app as it always has; the sections of panels 2-8 are looked for
    // in every 16th frame only (a sixth of a second at 90 Hz, well within
    // their two seconds), so that absent apps cost a steady frame nothing,
    // and in the frames right after one that tried a section, while more
    // may be due.
    RetryBudget budget;
    const bool lookForOthers = (++layerState.absentLookTurn % kAbsentLookFrames) == 0;
    AppHeaderSnapshot headers[kPanelCount];
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        Panel& panel = layerState.panels[i];
        if (i != 0 && panel.app.section.handle == nullptr) {
            // Connecting reads no header: the next poll does.
            if (lookForOthers)
                connectCompanionApp(panel.app, ConnectForm::Retry, &budget);
            continue;
        }
        headers[i] = readCompanionHeader(panel.app, &budget);
        const AppHeaderSnapshot& header = headers[i];
        if (!header.magicOk)
            continue;
        // The callees check the same first, but a steady frame of every
        // connected panel would then make two calls for nothing.
        if (header.recenterSeq != panel.app.lastRecenterSeq && takeRecenterRequest(panel.app, header))
            recenterPanel(panel.placement, panelSurroundings(layerState, panel));
        if (header.extSize != 0 || !panel.app.commandSeqKnown) {
            if (const uint32_t command = takeControlCommand(panel.app, header))
                runControlCommand(i, command);
        }
    }
    if (lookForOthers && !budget.mayOpen)
        layerState.absentLookTurn = kAbsentLookFrames - 1;
    uint32_t taking = kPanelCount;
    for (uint32_t step = 0; step < kPanelCount && taking == kPanelCount; ++step) {
        const uint32_t index = (layerState.pictureTurn + step) % kPanelCount;
        if (companionPictureWaiting(layerState.panels[index].app, headers[index]))
            taking = index;
    }
    for (uint32_t i = 0; i < kPanelCount; ++i) {
        Panel& panel = layerState.panels[i];
        const AppHeaderSnapshot& header = headers[i];
        // The turn's new picture, or a withdrawal to act on; any other
        // picture waits in its section for its panel's turn.
        const bool withdrawn = header.magicOk && header.active == 0 && panel.app.appPictureShown;
        if (i != taking && !withdrawn)
            continue;
        takeCompanionPicture(layerState.next, panel.app, panel.overlay, panel.image, header,
                             patternLook(layerState, panel));
        if (panel.app.appPictureShown)
            panel.placement.shownOnce = true;
    }
    if (taking != kPanelCount)
        layerState.pictureTurn = (taking + 1) % kPanelCount;
}
