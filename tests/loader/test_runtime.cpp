// The test runtime behind the real loader. Handles are small numbers; the
// swapchain images are fake D3D11 textures that nobody draws on.
#include "test_runtime.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "xr_rules.h"

// The loader finds the negotiation function by its plain name, so it needs C linkage, and it must
// stay exported even if the library is built with hidden symbols.
#define TEST_RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Filled by the functions below and read by the test program. There is no lock around it, so calls
// have to come from one thread at a time.
RuntimeRecord record;

template <typename Handle>
Handle makeHandle(uint64_t value) {
    // The detour through uintptr_t makes the integer as wide as a pointer, since OpenXR handles
    // are pointers on 64-bit platforms.
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(value));
}

constexpr uint64_t kInstance = 0x1001;
constexpr XrSystemId kSystem = 0x2002;
constexpr uint64_t kSession = 0x3003;
// Raised before use, so the first space is 0x4001 and the first swapchain 0x5001. The separate
// ranges make it visible when a handle of one kind is passed as another.
uint64_t nextSpace = 0x4000;
uint64_t nextSwapchain = 0x5000;
constexpr uint32_t kImagesPerSwapchain = 3;

// Release() only counts and deletes nothing, because the textures are array members of their
// swapchain.
struct FakeTexture final : ID3D11Texture2D {
    ULONG refs = 1;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

struct Swapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    // Callers get the addresses of these textures, so a Swapchain must not move once it is
    // created.
    FakeTexture textures[kImagesPerSwapchain];
    uint32_t nextImage = 0;
};
// Holds pointers, not objects: when the vector grows it moves the pointers, while the textures
// stay where they are.
std::vector<std::unique_ptr<Swapchain>> swapchains;

// Null for a handle that was never handed out, which the callers turn into
// XR_ERROR_HANDLE_INVALID.
Swapchain* findSwapchain(XrSwapchain handle) {
    for (auto& swapchain : swapchains) {
        if (swapchain->handle == handle)
            return swapchain.get();
    }
    return nullptr;
}

// The address must be taken in the runtime function itself, so each one
// passes __builtin_return_address(0) in.
void noteCall(RuntimeFunction function, void* returnAddress) {
    CallCounts& counts = record.functions[static_cast<int>(function)];
    // Counted before the caller is known. A call from an unrecognised module thus raises calls but
    // neither of the other two counts, and a test comparing them notices it.
    ++counts.calls;
    // dladdr names the library that contains the return address, which is the code that made the
    // call. It returns 0 when no loaded module matches.
    Dl_info info{};
    if (dladdr(returnAddress, &info) == 0 || info.dli_fname == nullptr)
        return;
    // Searches the whole path of the library, so the file name of the layer's build must keep this
    // part, and no directory on the loader's path may contain it.
    if (std::strstr(info.dli_fname, "Tamsell_Overlay") != nullptr)
        ++counts.fromLayer;
    if (std::strstr(info.dli_fname, "libopenxr_loader") != nullptr)
        ++counts.fromLoader;
}

#define NOTE(name) noteCall(RuntimeFunction::name, __builtin_return_address(0))

XrResult XRAPI_CALL enumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                         XrExtensionProperties* properties) {
    NOTE(xrEnumerateInstanceExtensionProperties);
    // A layer name asks for the extensions of that layer, and a runtime has none to offer.
    if (layerName != nullptr)
        return XR_ERROR_API_LAYER_NOT_PRESENT;
    *count = 1;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < 1)
        return XR_ERROR_SIZE_INSUFFICIENT;
    // strncpy fills the rest of the range with zeros, so this short name ends properly even in a
    // buffer that was not cleared.
    std::strncpy(properties[0].extensionName, XR_KHR_D3D11_ENABLE_EXTENSION_NAME, XR_MAX_EXTENSION_NAME_SIZE - 1);
    properties[0].extensionVersion = XR_KHR_D3D11_enable_SPEC_VERSION;
    return XR_SUCCESS;
}

// Hands out the same constant handle each time; the functions below ignore the instance they are
// given.
XrResult XRAPI_CALL createInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    NOTE(xrCreateInstance);
    if (info == nullptr || info->type != XR_TYPE_INSTANCE_CREATE_INFO)
        return XR_ERROR_VALIDATION_FAILURE;
    *instance = makeHandle<XrInstance>(kInstance);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroyInstance(XrInstance) {
    NOTE(xrDestroyInstance);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL getInstanceProperties(XrInstance, XrInstanceProperties* properties) {
    NOTE(xrGetInstanceProperties);
    properties->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::strncpy(properties->runtimeName, "Tamsell test runtime", XR_MAX_RUNTIME_NAME_SIZE - 1);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL getSystemProperties(XrInstance, XrSystemId system, XrSystemProperties* properties) {
    NOTE(xrGetSystemProperties);
    // Only the id from getSystem() is accepted, so a caller has to pass on the system id of the
    // session and cannot invent one.
    if (system != kSystem)
        return XR_ERROR_SYSTEM_INVALID;
    properties->systemId = system;
    properties->graphicsProperties.maxLayerCount = 16;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL getSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system) {
    NOTE(xrGetSystem);
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = kSystem;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL createSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    NOTE(xrCreateSession);
    // The binding may stand anywhere in the next chain, since other structures can come before it.
    // Each item starts with type and next, which is what allows the walk over unknown types.
    for (auto* item = static_cast<const XrBaseInStructure*>(info->next); item != nullptr; item = item->next) {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
            record.sessionHadD3D11Binding = true;
            // Kept so that the test can compare it with the device the application passed in.
            record.sessionDevice = reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(item)->device;
        }
    }
    // Checked after the walk, so a session without a D3D11 device is refused before a handle is
    // written.
    if (!record.sessionHadD3D11Binding)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    *session = makeHandle<XrSession>(kSession);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroySession(XrSession) {
    NOTE(xrDestroySession);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL beginSession(XrSession, const XrSessionBeginInfo*) {
    NOTE(xrBeginSession);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL endSession(XrSession) {
    NOTE(xrEndSession);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL waitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState* state) {
    NOTE(xrWaitFrame);
    // XrTime counts nanoseconds, so a step of 11,111,111 is about 90 frames a second. The step is
    // added before the value is handed out: the first wait gives 1,011,111,111, and each later one
    // is larger.
    static XrTime displayTime = 1'000'000'000;
    displayTime += 11'111'111;
    state->predictedDisplayTime = displayTime;
    state->predictedDisplayPeriod = 11'111'111;
    state->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL beginFrame(XrSession, const XrFrameBeginInfo*) {
    NOTE(xrBeginFrame);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL endFrame(XrSession, const XrFrameEndInfo* info) {
    NOTE(xrEndFrame);
    // One entry per frame, so an empty frame leaves a 0 and the vector's length equals the number
    // of frames.
    record.endFrameLayerCounts.push_back(info->layerCount);
    // With a layer count of 0 the array is never touched, so its pointer may be null.
    for (uint32_t i = 0; i < info->layerCount; ++i)
        record.endFrameLayerTypes.push_back(info->layers[i]->type);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerateReferenceSpaces(XrSession, uint32_t capacity, uint32_t* count,
                                             XrReferenceSpaceType* spaces) {
    NOTE(xrEnumerateReferenceSpaces);
    // The stage space is left out, so a caller has to manage with the view and local spaces.
    const XrReferenceSpaceType offered[] = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
    *count = 2;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < 2)
        return XR_ERROR_SIZE_INSUFFICIENT;
    // Both entries fit, as a capacity of 1 has already been turned away with the needed count
    // written.
    std::memcpy(spaces, offered, sizeof(offered));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL createReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace* space) {
    NOTE(xrCreateReferenceSpace);
    // Each call counts and gets a new handle, whatever type of space was asked for.
    ++record.spacesCreated;
    *space = makeHandle<XrSpace>(++nextSpace);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroySpace(XrSpace) {
    NOTE(xrDestroySpace);
    // The handle is not looked up. A space destroyed twice makes this count exceed spacesCreated,
    // which the comparison at the end of the session reveals.
    ++record.spacesDestroyed;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL locateSpace(XrSpace, XrSpace, XrTime, XrSpaceLocation* location) {
    NOTE(xrLocateSpace);
    location->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    // The same answer for any pair of spaces and any time: no rotation and 1.2 metres up, with
    // both parts flagged as valid so that a caller may use them.
    location->pose = XrPosef{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.2f, 0.0f}};
    return XR_SUCCESS;
}

// SteamVR's kind of list: the sRGB pair, no 87.
constexpr int64_t kSwapchainFormats[] = {29, 91};

XrResult XRAPI_CALL enumerateSwapchainFormats(XrSession, uint32_t capacity, uint32_t* count, int64_t* formats) {
    NOTE(xrEnumerateSwapchainFormats);
    *count = static_cast<uint32_t>(std::size(kSwapchainFormats));
    if (capacity == 0)
        return XR_SUCCESS;
    // The count is already written, so a caller that passes 1 learns that it needs 2.
    if (capacity < *count)
        return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(std::begin(kSwapchainFormats), std::end(kSwapchainFormats), formats);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL createSwapchain(XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
    NOTE(xrCreateSwapchain);
    // A copy of the structure itself, so sizes and format can be read later; what its next pointer
    // refers to is not copied.
    record.swapchainsCreated.push_back(*info);
    auto created = std::make_unique<Swapchain>();
    created->handle = makeHandle<XrSwapchain>(++nextSwapchain);
    *swapchain = created->handle;
    // Last, because the move empties created and its handle is still needed above.
    swapchains.push_back(std::move(created));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroySwapchain(XrSwapchain swapchain) {
    NOTE(xrDestroySwapchain);
    if (findSwapchain(swapchain) == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    // The entry stays in the vector, so texture pointers already handed out remain valid. A second
    // destroy of the same handle is counted again and shows as more swapchains destroyed than
    // created.
    ++record.swapchainsDestroyed;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                             XrSwapchainImageBaseHeader* images) {
    NOTE(xrEnumerateSwapchainImages);
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    *count = kImagesPerSwapchain;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < kImagesPerSwapchain)
        return XR_ERROR_SIZE_INSUFFICIENT;
    // The base header only stands for the real element type, which follows from the graphics API
    // of the session; here that is D3D11.
    auto* d3d11Images = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    for (uint32_t i = 0; i < kImagesPerSwapchain; ++i) {
        // The caller must set the type of every element beforehand. An unset one fails the call,
        // though elements before it have been filled by then.
        if (d3d11Images[i].type != XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
        // No reference is added: the pointer is lent, and the swapchain keeps the texture.
        d3d11Images[i].texture = &swapchain->textures[i];
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL acquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    NOTE(xrAcquireSwapchainImage);
    Swapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    *index = swapchain->nextImage;
    // Hands the images out in turn: 0, 1, 2 and then 0 again. Each swapchain has its own position,
    // and no earlier release is required.
    swapchain->nextImage = (swapchain->nextImage + 1) % kImagesPerSwapchain;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL waitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*) {
    NOTE(xrWaitSwapchainImage);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL releaseSwapchainImage(XrSwapchain, const XrSwapchainImageReleaseInfo*) {
    NOTE(xrReleaseSwapchainImage);
    return XR_SUCCESS;
}

#undef NOTE

// Declared ahead because the table lists this function and the function searches the table.
XrResult XRAPI_CALL getInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function);

// The one place where a name becomes callable. A function above that is not listed here would be
// reported as unsupported, even though it exists.
const NamedFunction kEntries[] = {
    {"xrGetInstanceProcAddr", asVoid(&getInstanceProcAddr)},
    {"xrEnumerateInstanceExtensionProperties", asVoid(&enumerateInstanceExtensionProperties)},
    {"xrCreateInstance", asVoid(&createInstance)},
    {"xrDestroyInstance", asVoid(&destroyInstance)},
    {"xrGetInstanceProperties", asVoid(&getInstanceProperties)},
    {"xrGetSystem", asVoid(&getSystem)},
    {"xrGetSystemProperties", asVoid(&getSystemProperties)},
    {"xrCreateSession", asVoid(&createSession)},
    {"xrDestroySession", asVoid(&destroySession)},
    {"xrBeginSession", asVoid(&beginSession)},
    {"xrEndSession", asVoid(&endSession)},
    {"xrWaitFrame", asVoid(&waitFrame)},
    {"xrBeginFrame", asVoid(&beginFrame)},
    {"xrEndFrame", asVoid(&endFrame)},
    {"xrEnumerateReferenceSpaces", asVoid(&enumerateReferenceSpaces)},
    {"xrCreateReferenceSpace", asVoid(&createReferenceSpace)},
    {"xrDestroySpace", asVoid(&destroySpace)},
    {"xrLocateSpace", asVoid(&locateSpace)},
    {"xrEnumerateSwapchainFormats", asVoid(&enumerateSwapchainFormats)},
    {"xrCreateSwapchain", asVoid(&createSwapchain)},
    {"xrDestroySwapchain", asVoid(&destroySwapchain)},
    {"xrEnumerateSwapchainImages", asVoid(&enumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", asVoid(&acquireSwapchainImage)},
    {"xrWaitSwapchainImage", asVoid(&waitSwapchainImage)},
    {"xrReleaseSwapchainImage", asVoid(&releaseSwapchainImage)},
};

XrResult XRAPI_CALL getInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    if (name == nullptr || function == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *function = namedFunction(kEntries, name);
    // For an unknown name the caller gets a null pointer together with the error, so an old value
    // cannot be mistaken for a function.
    return *function != nullptr ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

TEST_RUNTIME_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo,
                                                                          XrNegotiateRuntimeRequest* request) {
    // Both structures are checked before anything is written. The version test is a range check:
    // the loader's minimum and maximum must enclose the one version this runtime speaks, so a
    // loader that supports only newer or only older ones is refused.
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        request->structSize != sizeof(XrNegotiateRuntimeRequest) ||
        loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    request->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 20);
    // The only function pointer given to the loader; it obtains all the others by name through it.
    request->getInstanceProcAddr = &getInstanceProcAddr;
    // Set only after every check has passed, so the test can tell a completed negotiation from an
    // attempt.
    record.negotiated = true;
    return XR_SUCCESS;
}

// Returns the address of the live record, not a snapshot, so the test program sees counts up to
// the moment it reads them.
TEST_RUNTIME_EXPORT RuntimeRecord* tamsellTestRuntimeRecord() {
    return &record;
}
