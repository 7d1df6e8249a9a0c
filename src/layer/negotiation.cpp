// The loader-facing surface. The loader negotiates once, creates the instance
// through layerCreateApiLayerInstance, and resolves every function through
// layerGetInstanceProcAddr: five names come to the layer, all others go
// straight to the next layer's own pointers, so the layer is not on those
// call paths at all.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "layer/dispatch.h"
#include "layer/hook_guard.h"
#include "layer/hooks.h"
#include "log/layer_log.h"

namespace {

constexpr uint32_t kLayerInterfaceVersion = 1;
constexpr XrVersion kLayerApiVersion = XR_MAKE_VERSION(1, 1, 43);

struct HookedFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

template <typename Function>
constexpr PFN_xrVoidFunction asVoid(Function function) {
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}
constexpr PFN_xrVoidFunction asVoid(std::nullptr_t) {
    return nullptr;
}

// Every entry point of the list; those without a hook of ours are skipped.
const HookedFunction kHookedFunctions[] = {
#define TAMSELL_HOOK_ENTRY(group, name, hook) {#name, asVoid(hook)},
    TAMSELL_NEXT_FUNCS(TAMSELL_HOOK_ENTRY)
#undef TAMSELL_HOOK_ENTRY
};

// One line for the support log: which runtime the panel met.
void logRuntime(XrInstance instance) {
    const PFN_xrGetInstanceProperties getProperties = layerState.next.xrGetInstanceProperties;
    if (getProperties == nullptr)
        return;
    XrInstanceProperties properties{};
    properties.type = XR_TYPE_INSTANCE_PROPERTIES;
    properties.next = nullptr;
    if (XR_FAILED(getProperties(instance, &properties)))
        return;
    // The runtime's text: bounded by its array, and kept on one line.
    std::string name;
    for (const char c : properties.runtimeName) {
        if (c == '\0')
            break;
        name += (c >= ' ' && c != '\x7f') ? c : '?';
    }
    const XrVersion version = properties.runtimeVersion;
    logLine("Runtime: " + name + " " + decimalUnsigned(XR_VERSION_MAJOR(version)) + "." +
            decimalUnsigned(XR_VERSION_MINOR(version)) + "." + decimalUnsigned(XR_VERSION_PATCH(version)));
}

constexpr const char* kColourScaleExtension = XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME;
// More than any runtime lists: a count beyond it is not taken at its word.
constexpr uint32_t kMaxListedExtensions = 1024;

bool namesExtension(const char* name) {
    return name != nullptr && std::strncmp(name, kColourScaleExtension, XR_MAX_EXTENSION_NAME_SIZE) == 0;
}

bool appEnabledColourScale(const XrInstanceCreateInfo& info) {
    if (info.enabledExtensionNames == nullptr)
        return false;
    for (uint32_t i = 0; i < info.enabledExtensionCount; ++i) {
        if (namesExtension(info.enabledExtensionNames[i]))
            return true;
    }
    return false;
}

// Whether what lies below the layer lists the colour scale among its
// instance extensions (the loader hands this global function on to the
// runtime).
bool runtimeOffersColourScale(PFN_xrGetInstanceProcAddr getProcAddr) {
    PFN_xrVoidFunction function = nullptr;
    if (getProcAddr == nullptr ||
        XR_FAILED(getProcAddr(XR_NULL_HANDLE, "xrEnumerateInstanceExtensionProperties", &function)) ||
        function == nullptr) {
        return false;
    }
    const auto enumerate = reinterpret_cast<PFN_xrEnumerateInstanceExtensionProperties>(function);
    uint32_t count = 0;
    if (XR_FAILED(enumerate(nullptr, 0, &count, nullptr)) || count == 0 || count > kMaxListedExtensions)
        return false;
    std::vector<XrExtensionProperties> properties(count);
    for (XrExtensionProperties& property : properties) {
        property.type = XR_TYPE_EXTENSION_PROPERTIES;
        property.next = nullptr;
    }
    uint32_t filled = 0;
    if (XR_FAILED(enumerate(nullptr, count, &filled, properties.data())))
        return false;
    for (uint32_t i = 0; i < filled && i < count; ++i) {
        if (namesExtension(properties[i].extensionName))
            return true;
    }
    return false;
}

// The application's create info with the colour scale added to its list of
// extensions, in memory of the layer's own: the application's arrays stay
// as they are.
struct ExtendedCreateInfo {
    std::vector<const char*> names;
    XrInstanceCreateInfo info{};
    bool added = false;
    bool enabled = false;  // the instance will have it, by the app or by the layer
};

void addColourScale(const XrInstanceCreateInfo& info, PFN_xrGetInstanceProcAddr getProcAddr,
                    ExtendedCreateInfo& extended) {
    if (appEnabledColourScale(info)) {
        extended.enabled = true;
        return;
    }
    // A list the application left broken goes on untouched.
    if (info.enabledExtensionCount != 0 && info.enabledExtensionNames == nullptr)
        return;
    if (!runtimeOffersColourScale(getProcAddr))
        return;
    extended.names.assign(info.enabledExtensionNames, info.enabledExtensionNames + info.enabledExtensionCount);
    extended.names.push_back(kColourScaleExtension);
    extended.info = info;
    extended.info.enabledExtensionCount = static_cast<uint32_t>(extended.names.size());
    extended.info.enabledExtensionNames = extended.names.data();
    extended.added = true;
    extended.enabled = true;
}

}  // namespace

extern "C" TAMSELL_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(
    const XrNegotiateLoaderInfo* loaderInfo, const char* layerName, XrNegotiateApiLayerRequest* apiLayerRequest) {
    // The loader's first call, and the first moment outside the loader lock:
    // the Documents folder can be asked for now, and the lines logged at load
    // written.
    resolveUserFolders(layerState.hostIsIRacing);
    if (loaderInfo == nullptr || apiLayerRequest == nullptr)
        return XR_ERROR_INITIALIZATION_FAILED;
    if (apiLayerRequest->structType != XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST ||
        apiLayerRequest->structVersion != XR_API_LAYER_INFO_STRUCT_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    if (loaderInfo->minInterfaceVersion > kLayerInterfaceVersion ||
        loaderInfo->maxInterfaceVersion < kLayerInterfaceVersion) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }

    apiLayerRequest->layerInterfaceVersion = kLayerInterfaceVersion;
    apiLayerRequest->layerApiVersion = kLayerApiVersion;
    apiLayerRequest->getInstanceProcAddr = &layerGetInstanceProcAddr;
    apiLayerRequest->createApiLayerInstance = &layerCreateApiLayerInstance;

    try {
        logLine(std::string("xrNegotiateLoaderApiLayerInterface OK (layer=") +
                (layerName != nullptr ? layerName : "?") + ")");
    } catch (...) {
        // Building the message may fail to allocate; the negotiation stands.
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL layerGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    const char* requested = name != nullptr ? name : "";
    for (const HookedFunction& hooked : kHookedFunctions) {
        if (hooked.function != nullptr && std::strcmp(requested, hooked.name) == 0) {
            // Handed out for any instance handle, also before one exists.
            if (function != nullptr)
                *function = hooked.function;
            return XR_SUCCESS;
        }
    }
    if (layerState.next.xrGetInstanceProcAddr != nullptr) {
        return layerState.next.xrGetInstanceProcAddr(instance, name, function);
    }
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

XrResult XRAPI_CALL layerCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance) {
    if (apiLayerInfo == nullptr || apiLayerInfo->nextInfo == nullptr)
        return XR_ERROR_INITIALIZATION_FAILED;
    const XrApiLayerNextInfo& nextInfo = *apiLayerInfo->nextInfo;

    NextDispatch& next = layerState.next;
    // Stored before the call goes on, and kept even if it fails.
    next.xrGetInstanceProcAddr = nextInfo.nextGetInstanceProcAddr;
    next.xrCreateApiLayerInstance = nextInfo.nextCreateApiLayerInstance;
    if (next.xrCreateApiLayerInstance == nullptr)
        return XR_ERROR_INITIALIZATION_FAILED;

    // The loader's structure stays as it is; the next layer sees the chain
    // advanced past us.
    XrApiLayerCreateInfo forwarded = *apiLayerInfo;
    forwarded.nextInfo = nextInfo.next;

    // In the simulator, a runtime that can scale a quad's colour is asked
    // for it, so that opacity costs no upload.
    ExtendedCreateInfo extended;
    if (layerState.hostIsIRacing && info != nullptr) {
        runUnderHookMutex("ERROR: excepcion interna en xrCreateInstance; llamada pasada sin cambios.",
                          [&] { addColourScale(*info, nextInfo.nextGetInstanceProcAddr, extended); });
    }
    XrResult result = next.xrCreateApiLayerInstance(extended.added ? &extended.info : info, &forwarded, instance);
    if (extended.added && result < 0) {
        // Listed and still refused: the application's own request, as
        // without the layer, rather than a failure of the layer's making.
        runUnderHookMutex("ERROR: excepcion interna en xrCreateInstance; llamada pasada sin cambios.", [&] {
            logLine("AVISO: el runtime rechazo la instancia con " + std::string(kColourScaleExtension) + " (codigo " +
                    decimal(result) + "); se crea sin ella.");
        });
        extended.enabled = false;
        result = next.xrCreateApiLayerInstance(info, &forwarded, instance);
    }
    if (result < 0 || instance == nullptr || *instance == XR_NULL_HANDLE)
        return result;
    runUnderHookMutex("ERROR: excepcion interna en xrCreateInstance; llamada pasada sin cambios.",
                      [&]() TAMSELL_WITH_HOOK_LOCK { layerState.colourScale = extended.enabled; });

    resolveNextFunctions(NextGroup::Instance, next.xrGetInstanceProcAddr, *instance, next);
    logLine("Capa vinculada. xrEndFrame/xrWaitFrame interceptados.");
    // Outside the simulator the layer asks the runtime nothing of its own.
    if (layerState.hostIsIRacing) {
        const XrInstance created = *instance;
        runUnderHookMutex("ERROR: excepcion interna en xrCreateInstance; llamada pasada sin cambios.",
                          [created] { logRuntime(created); });
    }
    return result;
}
