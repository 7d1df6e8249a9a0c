/*
 * Plays both the OpenXR loader and the application around one API layer library, keeping all state
 * in the global simulator. Setup makes the device, loads the library, negotiates, creates the
 * instance and asks for the system, and the later steps read what the earlier ones stored. Session
 * and frame calls then go through the function pointers that layerLookup fetched from the layer.
 * Setup steps report failure as false plus a text, while the session calls and runSimulatorFrame
 * hand back an XrResult. Closing starts with the session and ends with the device.
 */
#include "app.h"

#include <cstdio>
#include <cstring>

Simulator simulator;

// Stops at the first driver type that works and overwrites the description, so an earlier failure
// leaves no trace in it. When both fail, a description passed in empty ends as "hardware failed,
// WARP failed".
bool createDevice(std::string& description) {
    const D3D_DRIVER_TYPE types[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    const char* names[] = {"hardware", "WARP"};
    for (int i = 0; i < 2; ++i) {
        D3D_FEATURE_LEVEL level{};
        const HRESULT result = D3D11CreateDevice(nullptr, types[i], nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                                 &simulator.device, &level, &simulator.context);
        if (SUCCEEDED(result)) {
            char text[96];
            // The level holds its major number in bits 12 and up and its minor in bits 8 to 11:
            // 0xb100 gives 0xb100 >> 12 = 11 and 0xb1 & 0xF = 1, printed as 11.1.
            std::snprintf(text, sizeof text, "%s driver, feature level %u.%u", names[i],
                          static_cast<unsigned>(level) >> 12, (static_cast<unsigned>(level) >> 8) & 0xF);
            description = text;
            return true;
        }
        description += std::string(i ? ", " : "") + names[i] + " failed";
    }
    return false;
}

// When the export is missing the library stays loaded with its handle in simulator.module, and
// unloadLayerLibrary frees it later.
bool loadLayerLibrary(const std::string& path, std::string& error) {
    simulator.module = LoadLibraryA(path.c_str());
    if (simulator.module == nullptr) {
        error = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    simulator.negotiate = reinterpret_cast<PFN_xrNegotiateLoaderApiLayerInterface>(
        reinterpret_cast<void*>(GetProcAddress(simulator.module, "xrNegotiateLoaderApiLayerInterface")));
    if (simulator.negotiate == nullptr) {
        error = "no export xrNegotiateLoaderApiLayerInterface";
        return false;
    }
    return true;
}

// Can be called twice or without a load, because the handle is cleared. The function pointers
// taken from the library are not cleared, so they must not be called again until a new load and
// negotiation.
void unloadLayerLibrary() {
    if (simulator.module != nullptr)
        FreeLibrary(simulator.module);
    simulator.module = nullptr;
}

// Null stands both for no negotiated lookup and for a name the layer refuses, so callers test only
// the pointer. The lookup passes the current instance, which is why the session functions are
// fetched after it exists.
PFN_xrVoidFunction layerLookup(const char* name) {
    PFN_xrVoidFunction function = nullptr;
    if (simulator.request.getInstanceProcAddr == nullptr)
        return nullptr;
    if (XR_FAILED(simulator.request.getInstanceProcAddr(simulator.instance, name, &function)))
        return nullptr;
    return function;
}

// Needs simulator.negotiate from loadLayerLibrary. A failure returns at once and leaves the
// results so far in simulator, where negotiateResult and instanceResult can still be read.
bool negotiateAndCreateInstance(std::string& error, PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr) {
    simulator.loaderInfo = loaderOffer(XR_CURRENT_LOADER_API_LAYER_VERSION);
    XrNegotiateLoaderInfo& info = simulator.loaderInfo;
    XrNegotiateApiLayerRequest& request = simulator.request;
    request.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST;
    request.structVersion = XR_API_LAYER_INFO_STRUCT_VERSION;
    request.structSize = sizeof(XrNegotiateApiLayerRequest);
    simulator.negotiateResult = simulator.negotiate(&info, kLayerName, &request);
    // A success code is not enough: without both function pointers there is no way to create the
    // instance or look anything up, so either one missing counts as failure.
    if (XR_FAILED(simulator.negotiateResult) || request.getInstanceProcAddr == nullptr ||
        request.createApiLayerInstance == nullptr) {
        error = "negotiation failed: " + std::to_string(simulator.negotiateResult);
        return false;
    }

    XrApiLayerNextInfo nextInfo{};
    nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    nextInfo.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
    nextInfo.structSize = sizeof(XrApiLayerNextInfo);
    // The struct was zeroed and the copy stops one byte short, so the name stays terminated even
    // if it were cut off.
    std::strncpy(nextInfo.layerName, "e2e runtime", sizeof nextInfo.layerName - 1);
    nextInfo.nextGetInstanceProcAddr =
        nextGetInstanceProcAddr != nullptr ? nextGetInstanceProcAddr : runtimeGetInstanceProcAddr();
    nextInfo.nextCreateApiLayerInstance = runtimeCreateApiLayerInstance;
    nextInfo.next = nullptr;

    XrApiLayerCreateInfo layerInfo{};
    layerInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    layerInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
    layerInfo.structSize = sizeof(XrApiLayerCreateInfo);
    layerInfo.loaderInstance = nullptr;
    // Both structs live on this stack frame, so the pointers handed to the layer are valid only
    // during the creation call.
    layerInfo.nextInfo = &nextInfo;

    XrInstanceCreateInfo instanceInfo{};
    instanceInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;
    std::strncpy(instanceInfo.applicationInfo.applicationName, "iRacing e2e",
                 sizeof instanceInfo.applicationInfo.applicationName - 1);
    instanceInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    // OpenXR accepts a Direct3D 11 binding at session creation only if the instance enabled this
    // extension.
    static const char* const kExtensions[] = {XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    instanceInfo.enabledExtensionCount = 1;
    instanceInfo.enabledExtensionNames = kExtensions;

    simulator.instanceResult = request.createApiLayerInstance(&instanceInfo, &layerInfo, &simulator.instance);
    if (XR_FAILED(simulator.instanceResult) || simulator.instance == XR_NULL_HANDLE) {
        error = "instance creation failed: " + std::to_string(simulator.instanceResult);
        return false;
    }
    simulator.createSession = reinterpret_cast<PFN_xrCreateSession>(layerLookup("xrCreateSession"));
    simulator.destroySession = reinterpret_cast<PFN_xrDestroySession>(layerLookup("xrDestroySession"));
    simulator.waitFrame = reinterpret_cast<PFN_xrWaitFrame>(layerLookup("xrWaitFrame"));
    simulator.beginFrame = reinterpret_cast<PFN_xrBeginFrame>(layerLookup("xrBeginFrame"));
    simulator.endFrame = reinterpret_cast<PFN_xrEndFrame>(layerLookup("xrEndFrame"));
    if (!simulator.createSession || !simulator.destroySession || !simulator.waitFrame || !simulator.beginFrame ||
        !simulator.endFrame) {
        error = "a session or frame function is missing from the layer's lookup";
        return false;
    }
    // Used once, so the pointer is not kept. A missing function becomes an error code and shares
    // the failure path below; the system id goes into each session's create info.
    const auto getSystem = reinterpret_cast<PFN_xrGetSystem>(layerLookup("xrGetSystem"));
    XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO, nullptr, XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY};
    const XrResult system =
        getSystem ? getSystem(simulator.instance, &systemInfo, &simulator.systemId) : XR_ERROR_FUNCTION_UNSUPPORTED;
    if (XR_FAILED(system)) {
        error = "xrGetSystem failed: " + std::to_string(system);
        return false;
    }
    return true;
}

bool openSimulator(const std::string& dll, std::string& description, std::string& error,
                   PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr) {
    if (!createDevice(description)) {
        error = "no Direct3D 11 device (" + description + ")";
        return false;
    }
    // The chain stops at the first failure, whose text stays in error. Nothing is undone here;
    // closeSimulator checks what exists before letting it go.
    return loadTestRuntime(error) && loadLayerLibrary(dll, error) &&
           negotiateAndCreateInstance(error, nextGetInstanceProcAddr);
}

bool closeSimulator() {
    // The session goes while the layer's code is still loaded, since destroySession points into
    // that code.
    if (simulator.session != XR_NULL_HANDLE && simulator.module != nullptr)
        destroySimulatorSession();
    unloadLayerLibrary();
    resetRuntimeRecords();
    if (simulator.context != nullptr) {
        // Bound objects are held by the context and Direct3D 11 puts off destruction, so state is
        // cleared and flushed before the last context reference goes. Otherwise the device count
        // below could include them.
        simulator.context->ClearState();
        simulator.context->Flush();
        simulator.context->Release();
    }
    simulator.context = nullptr;
    // Release returns the references still left, so anything but zero means somebody else holds
    // the device. No device at all counts as released.
    const bool released = simulator.device == nullptr || simulator.device->Release() == 0;
    simulator.device = nullptr;
    return released;
}

// The create info points at the binding, and both sit in simulator, so the chain stays valid after
// the call. The handle is cleared first, so an old session does not linger if creation writes
// nothing.
XrResult createSimulatorSession() {
    simulator.binding = XrGraphicsBindingD3D11KHR{};
    simulator.binding.type = XR_TYPE_GRAPHICS_BINDING_D3D11_KHR;
    simulator.binding.device = simulator.device;
    simulator.sessionInfo = XrSessionCreateInfo{};
    simulator.sessionInfo.type = XR_TYPE_SESSION_CREATE_INFO;
    simulator.sessionInfo.next = &simulator.binding;
    simulator.sessionInfo.systemId = simulator.systemId;
    simulator.session = XR_NULL_HANDLE;
    return simulator.createSession(simulator.instance, &simulator.sessionInfo, &simulator.session);
}

// The handle is cleared even when the call fails, so closeSimulator does not try to destroy it a
// second time.
XrResult destroySimulatorSession() {
    const XrResult result = simulator.destroySession(simulator.session);
    simulator.session = XR_NULL_HANDLE;
    return result;
}

// Needs a live session. OpenXR wants the wait before the begin, and the display time the wait
// predicted is the one the frame must be ended with.
void prepareSimulatorFrame() {
    XrFrameWaitInfo waitInfo{XR_TYPE_FRAME_WAIT_INFO, nullptr};
    XrFrameState state{};
    state.type = XR_TYPE_FRAME_STATE;
    simulator.waitFrame(simulator.session, &waitInfo, &state);
    XrFrameBeginInfo beginInfo{XR_TYPE_FRAME_BEGIN_INFO, nullptr};
    simulator.beginFrame(simulator.session, &beginInfo);

    simulator.projection = XrCompositionLayerProjection{};
    simulator.projection.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
    // The list points at the projection inside simulator, so frameInfo remains usable after this
    // returns and a caller can change it before ending the frame.
    simulator.layerList[0] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&simulator.projection);
    simulator.frameInfo = XrFrameEndInfo{};
    simulator.frameInfo.type = XR_TYPE_FRAME_END_INFO;
    simulator.frameInfo.displayTime = state.predictedDisplayTime;
    simulator.frameInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    simulator.frameInfo.layerCount = 1;
    simulator.frameInfo.layers = simulator.layerList;
}

XrResult runSimulatorFrame() {
    prepareSimulatorFrame();
    return simulator.endFrame(simulator.session, &simulator.frameInfo);
}
