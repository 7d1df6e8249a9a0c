// Everything a session needs for the panel, built once right after the
// simulator's xrCreateSession. A missing essential stops the setup and the
// session runs without a panel; what was taken so far is released by the
// teardown.
#include "config/panel_config.h"
#include "layer/layer_state.h"
#include "layer/lifecycle.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "telemetry/telemetry.h"

namespace {

// Orientation comes first as x, y, z, w, then position; w = 1 means no rotation, while four zeros
// would not be a valid quaternion.
constexpr XrPosef kIdentityPose{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

// Walks the application's `next` chain. OpenXR structures all begin with type and next, so each
// can be read as the base until its type matches. The result points into the caller's chain and is
// not to be kept.
const XrGraphicsBindingD3D11KHR* findD3D11Binding(const XrSessionCreateInfo* createInfo) {
    if (createInfo == nullptr)
        return nullptr;
    for (auto* item = static_cast<const XrBaseInStructure*>(createInfo->next); item != nullptr; item = item->next) {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
            return reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(item);
        }
    }
    return nullptr;
}

XrResult createReferenceSpace(XrReferenceSpaceType type, XrSpace& space) TAMSELL_WITH_HOOK_LOCK {
    XrReferenceSpaceCreateInfo info{};
    info.type = XR_TYPE_REFERENCE_SPACE_CREATE_INFO;
    info.next = nullptr;
    info.referenceSpaceType = type;
    info.poseInReferenceSpace = kIdentityPose;
    return layerState.next.xrCreateReferenceSpace(layerState.panels[0].overlay.session, &info, &space);
}

// Past maxLayerCount a runtime may reject the whole frame, so the frames
// leave the panel out when the application already fills the limit.
void readLayerLimit(XrInstance instance, XrSystemId systemId) TAMSELL_WITH_HOOK_LOCK {
    OverlaySession& overlay = layerState.panels[0].overlay;
    overlay.maxLayerCount = 0;
    overlay.layerLimitRun = false;
    overlay.layerLimitLine = {};
    const PFN_xrGetSystemProperties getProperties = layerState.next.xrGetSystemProperties;
    if (getProperties == nullptr)
        return;
    XrSystemProperties properties{};
    properties.type = XR_TYPE_SYSTEM_PROPERTIES;
    properties.next = nullptr;
    if (XR_SUCCEEDED(getProperties(instance, systemId, &properties)))
        overlay.maxLayerCount = properties.graphicsProperties.maxLayerCount;
}

// Panels 2-8 share the session's handles, owned by panel 1's record, and
// get a swapchain of their own with their app's first picture. Their
// sections are looked for by the frames, one per frame, not all at once here.
void setupOtherPanels() TAMSELL_WITH_HOOK_LOCK {
    const OverlaySession& first = layerState.panels[0].overlay;
    for (uint32_t i = 1; i < kPanelCount; ++i) {
        Panel& panel = layerState.panels[i];
        OverlaySession& overlay = panel.overlay;
        overlay.session = first.session;
        overlay.viewSpace = first.viewSpace;
        overlay.localSpace = first.localSpace;
        overlay.device = first.device;
        overlay.swapchainFormat = first.swapchainFormat;
        // Their first look comes on the cadence of panel 1's retries.
        panel.app.lastRetryTick = platform::tickCount64();
        panel.placement.worldPose = defaultPanelPose(panel.placement.number);
        panel.placement.savedPose = panel.placement.worldPose;
        panel.placement.scale = 1.0f;
        panel.placement.opacity = 1.0f;
        panel.placement.gazeFade = kGazeFadeOff;
        panel.placement.carAnchored = false;
        panel.fade = {};
        loadPanelConfig(layerState.folders, panel.placement);
    }
}

}  // namespace

void setupOverlay(XrInstance instance, const XrSessionCreateInfo* createInfo) {
    OverlaySession& overlay = layerState.panels[0].overlay;
    if (layerState.overlayReady || overlay.session == XR_NULL_HANDLE)
        return;
    if (!layerState.hostIsIRacing) {
        logLine("Proceso no-iRacing: overlay desactivado (fail-closed).");
        return;
    }

    if (const XrGraphicsBindingD3D11KHR* binding = findD3D11Binding(createInfo)) {
        overlay.device = binding->device;
        logLine("D3D11 device capturado.");
    }
    if (overlay.device == nullptr) {
        logLine("ERROR: sin D3D11 binding.");
        return;
    }

    if (layerState.next.xrCreateReferenceSpace == nullptr) {
        logLine("ERROR: sin xrCreateReferenceSpace.");
        return;
    }
    if (XR_FAILED(createReferenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, overlay.viewSpace))) {
        logLine("ERROR: no se pudo crear espacio VIEW.");
        return;
    }
    if (XR_FAILED(createReferenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL, overlay.localSpace))) {
        logLine("AVISO: espacio LOCAL no disponible; modo mundo/auto deshabilitado.");
        overlay.localSpace = XR_NULL_HANDLE;
    }

    if (layerState.next.xrCreateSwapchain == nullptr) {
        logLine("ERROR: sin xrCreateSwapchain.");
        return;
    }
    const XrSystemId systemId = createInfo != nullptr ? createInfo->systemId : XR_NULL_SYSTEM_ID;
    readLayerLimit(instance, systemId);
    if (!selectSwapchainFormat(layerState.next, overlay) ||
        !createQuadSwapchain(layerState.next, overlay, layerState.panels[0].image, 800, 450,
                             patternLook(layerState, layerState.panels[0]))) {
        logLine("ERROR: no se pudo crear la swapchain inicial del quad.");
        return;
    }

    if (!layerState.telemetry.telemetryReady && !openTelemetry(layerState.telemetry)) {
        logLine("AVISO: telemetria SDK no disponible (ancla al auto inactivo).");
    }
    connectCompanionApp(layerState.panels[0].app, ConnectForm::Setup);

    PanelState& panel = layerState.panels[0].placement;
    panel.worldPose = kDefaultWorldPose;
    panel.scale = 1.0f;
    panel.opacity = 1.0f;
    panel.gazeFade = kGazeFadeOff;
    panel.carAnchored = false;
    layerState.panels[0].fade = {};
    layerState.opacityWayLogged = false;
    loadPanelConfig(layerState.folders, panel);
    // From here on the frame's saves are written on the pool's threads.
    enablePanelSaveWork();
    paintTestPattern(layerState.panels[0].image, overlay, patternLook(layerState, layerState.panels[0]));

    setupOtherPanels();

    layerState.overlayReady = true;
    layerState.overlayEnabled = false;
    logLine("Overlay LISTO. Swapchain=" + decimalUnsigned(overlay.panelWidth) + "x" +
            decimalUnsigned(overlay.panelHeight) + " imagenes=" + decimalUnsigned(overlay.swapchainImages.size()));
}
