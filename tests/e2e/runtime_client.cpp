/*
 * Loads the test runtime DLL, negotiates with it as a loader would, and mirrors what it recorded
 * into structures of this program. loadTestRuntime fills `dll` with the exports that the other
 * functions call through. runtime() then copies the DLL's records into `mirror`, and the swapchain
 * and space lookups each go through it, so they work on fresh data. framesTaken and locatesTaken
 * remember how far the copy has come and must be reset together with the runtime's own records.
 * Without a loaded DLL the accessors fall back to the mirror, a dummy set of knobs or null.
 */
#include "runtime_client.h"

#include <algorithm>

namespace {

struct RuntimeModule {
    HMODULE module = nullptr;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr = nullptr;
    PFN_testRuntimeRecords records = nullptr;
    PFN_testRuntimeKnobs knobs = nullptr;
    PFN_testRuntimeForget forget = nullptr;
    PFN_testRuntimeReadImage readImage = nullptr;
};

// Its pointers are null before a load and after an unload; functions below test the pointer they
// need before they call it.
RuntimeModule dll;
RuntimeRecords mirror;
// How many of the runtime's frames and locates the records hold; the story
// adds frames of its own where the layer handed none on.
uint32_t framesTaken = 0;
uint32_t locatesTaken = 0;

// Null when the DLL has no export of that name; loadTestRuntime checks for that. The step through
// void* keeps compilers from warning about a cast between unrelated function types.
template <typename F>
F exported(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll.module, name)));
}

// Turns one fixed-size record into a frame with vectors. `layers` gets the full layer count, but
// pointer and type are known for the first four alone; later entries keep XR_TYPE_UNKNOWN, which
// quad() passes over.
SubmittedFrame submitted(const TestRuntimeFrame& record) {
    SubmittedFrame frame;
    frame.infoPointer = record.frameEndInfo;
    frame.displayTime = record.displayTime;
    frame.result = static_cast<XrResult>(record.result);
    frame.quadImage = record.quadImage;
    frame.acquiresBefore = record.acquiresBefore;
    frame.releasesBefore = record.releasesBefore;
    frame.layers.resize(record.layerCount);
    for (uint32_t i = 0; i < record.layerCount && i < 4; ++i) {
        frame.layers[i].pointer = record.firstLayers[i];
        frame.layers[i].type = static_cast<XrStructureType>(record.firstLayerTypes[i]);
    }
    // A negative index means that the record names no quad; the upper check keeps the write inside
    // `layers`.
    if (record.quadIndex >= 0 && static_cast<uint32_t>(record.quadIndex) < record.layerCount)
        frame.layers[static_cast<std::size_t>(record.quadIndex)].quad = record.quad;
    for (uint32_t i = 0; i < record.quadCount && i < 8; ++i) {
        SubmittedQuad quad{record.quads[i], record.quadImages[i]};
        quad.quad.next = nullptr;  // it pointed into the layer's memory of that frame
        // Scale and bias are copied by value because the chain that held them was just cut off.
        // Without them the defaults, 1 and 0, stay in place.
        quad.colorScaleBias = record.quadHasColourScale[i] != 0;
        if (quad.colorScaleBias) {
            quad.colorScale = record.quadColourScales[i].colorScale;
            quad.colorBias = record.quadColourScales[i].colorBias;
        }
        frame.quads.push_back(quad);
    }
    return frame;
}

}  // namespace

// The first layer recorded as a quad, or null. The pointer leads into this frame's own `layers`,
// so it must not outlive the frame.
const XrCompositionLayerQuad* SubmittedFrame::quad() const {
    for (const SubmittedLayer& layer : layers) {
        if (layer.type == XR_TYPE_COMPOSITION_LAYER_QUAD)
            return &layer.quad;
    }
    return nullptr;
}

XrNegotiateLoaderInfo loaderOffer(uint32_t maxInterfaceVersion) {
    XrNegotiateLoaderInfo info{};
    info.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
    info.structVersion = XR_LOADER_INFO_STRUCT_VERSION;
    info.structSize = sizeof info;
    info.minInterfaceVersion = 1;
    info.maxInterfaceVersion = maxInterfaceVersion;
    // The range 1.0.0 to 1.1023.4095 takes in the 1.x versions a runtime or layer may ask for.
    info.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.maxApiVersion = XR_MAKE_VERSION(1, 0x3FF, 0xFFF);
    return info;
}

// Each failure fills `error` and returns false. One that comes after LoadLibrary leaves the module
// loaded, and unloadTestRuntime releases it.
bool loadTestRuntime(std::string& error) {
    dll.module = LoadLibraryA(kTestRuntimeLibrary);
    if (dll.module == nullptr) {
        error =
            std::string("LoadLibrary(") + kTestRuntimeLibrary + ") failed with error " + std::to_string(GetLastError());
        return false;
    }
    const auto negotiate = exported<PFN_xrNegotiateLoaderRuntimeInterface>("xrNegotiateLoaderRuntimeInterface");
    dll.records = exported<PFN_testRuntimeRecords>("testRuntimeRecords");
    dll.knobs = exported<PFN_testRuntimeKnobs>("testRuntimeKnobs");
    dll.forget = exported<PFN_testRuntimeForget>("testRuntimeForget");
    dll.readImage = exported<PFN_testRuntimeReadImage>("testRuntimeReadImage");
    // The exports are checked together before the first call through one of them, so a DLL that
    // lacks one is turned down here and not by a crash later.
    if (negotiate == nullptr || dll.records == nullptr || dll.knobs == nullptr || dll.forget == nullptr ||
        dll.readImage == nullptr) {
        error = "the test runtime lacks an export";
        return false;
    }
    const XrNegotiateLoaderInfo info = loaderOffer(XR_CURRENT_LOADER_RUNTIME_VERSION);
    XrNegotiateRuntimeRequest request{};
    request.structType = XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST;
    request.structVersion = XR_RUNTIME_INFO_STRUCT_VERSION;
    request.structSize = sizeof request;
    const XrResult result = negotiate(&info, &request);
    // A success code is not enough: without the lookup function no runtime function could be
    // reached.
    if (XR_FAILED(result) || request.getInstanceProcAddr == nullptr) {
        error = "the test runtime's negotiation failed: " + std::to_string(result);
        return false;
    }
    dll.getInstanceProcAddr = request.getInstanceProcAddr;
    return true;
}

void unloadTestRuntime() {
    if (dll.module != nullptr)
        FreeLibrary(dll.module);
    // Clearing the pointers with the module keeps later calls from jumping into unloaded code. The
    // mirror stays, so runtime() still returns the last records read.
    dll = RuntimeModule{};
}

// Returns the one shared mirror, not a snapshot: a reference kept by a caller changes with the
// next call. Pointers to its elements can go stale when a vector grows.
RuntimeRecords& runtime() {
    if (dll.records == nullptr)
        return mirror;
    TestRuntimeRecords records{};
    dll.records(&records);
    mirror.instance = records.summary.instance;
    mirror.session = records.summary.session;
    mirror.sessionDevice = records.summary.sessionDevice;
    mirror.lastPredictedTime = records.summary.lastPredictedTime;
    mirror.enabledExtensions = records.summary.enabledExtensions;
    mirror.acquireCalls = records.summary.acquireCalls;
    // Frames are appended, not rebuilt, so that those added by the story survive. After three
    // runtime frames and one of the story's, the mirror holds four but framesTaken is 3, and the
    // next copy starts at records.frames[3].
    for (; framesTaken < records.frameCount; ++framesTaken)
        mirror.frames.push_back(submitted(records.frames[framesTaken]));
    for (; locatesTaken < records.locateCount; ++locatesTaken)
        mirror.locates.push_back(records.locates[locatesTaken]);
    // Resizing and overwriting in place, instead of clearing, keeps pointers from findSwapchain
    // good across calls while the count does not grow.
    mirror.swapchains.resize(records.swapchainCount);
    for (uint32_t i = 0; i < records.swapchainCount; ++i) {
        const TestRuntimeSwapchain& record = records.swapchains[i];
        mirror.swapchains[i] = {record.handle, record.info, record.imageCount, record.destroyed != 0,
                                record.createdAtFrame};
    }
    mirror.spaces.resize(records.spaceCount);
    for (uint32_t i = 0; i < records.spaceCount; ++i)
        mirror.spaces[i] = {records.spaces[i].handle, records.spaces[i].info, records.spaces[i].destroyed != 0};
    // Lifecycle calls and errors are rebuilt in full from the runtime's list, so a line added to
    // them here would be lost at the next call.
    mirror.lifecycleCalls.clear();
    for (uint32_t i = 0; i < records.lifecycleCount; ++i)
        mirror.lifecycleCalls.emplace_back(records.lifecycleCalls[i].text);
    mirror.errors.clear();
    for (uint32_t i = 0; i < records.violationCount; ++i)
        mirror.errors.emplace_back(records.violations[i].text);
    return mirror;
}

// With a DLL loaded this is the runtime's own structure, so a write takes effect there directly.
// Without one, writes land in a dummy that nothing else reads.
TestRuntimeKnobs& runtimeKnobs() {
    static TestRuntimeKnobs none{};
    return dll.knobs != nullptr ? *dll.knobs() : none;
}

void offerFormats(std::initializer_list<int64_t> formats) {
    TestRuntimeKnobs& knobs = runtimeKnobs();
    knobs.formatCount = 0;
    for (int64_t format : formats) {
        // Formats beyond the array's capacity are dropped without an error.
        if (knobs.formatCount < std::size(knobs.formats))
            knobs.formats[knobs.formatCount++] = format;
    }
}

// The runtime's records and the counters have to go back together. Were framesTaken left at 10
// after the runtime had forgotten its frames, the next ten would not reach the mirror.
void resetRuntimeRecords(bool framesOnly) {
    if (dll.forget != nullptr)
        dll.forget(framesOnly ? 1 : 0);
    mirror.frames.clear();
    framesTaken = 0;
    if (framesOnly)
        return;
    mirror.locates.clear();
    locatesTaken = 0;
}

PFN_xrGetInstanceProcAddr runtimeGetInstanceProcAddr() {
    return dll.getInstanceProcAddr;
}

XrResult XRAPI_CALL runtimeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                  const XrApiLayerCreateInfo* layerInfo, XrInstance* instance) {
    if (info == nullptr || layerInfo == nullptr || instance == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // Noted here because this is where the layer's create info is seen; runtime() leaves the field
    // alone. Only then is the call passed to the runtime's own xrCreateInstance.
    mirror.createInfoNextWasNull = layerInfo->nextInfo == nullptr;
    const auto create = reinterpret_cast<PFN_xrCreateInstance>(runtimeFunction("xrCreateInstance"));
    return create != nullptr ? create(info, instance) : XR_ERROR_RUNTIME_UNAVAILABLE;
}

// Looks the name up without an instance, so the result is null for a name the runtime does not
// resolve that way, as well as before loading.
PFN_xrVoidFunction runtimeFunction(const char* name) {
    PFN_xrVoidFunction function = nullptr;
    if (dll.getInstanceProcAddr == nullptr || XR_FAILED(dll.getInstanceProcAddr(XR_NULL_HANDLE, name, &function)))
        return nullptr;
    return function;
}

// Finds destroyed swapchains too, so callers that need a live one must test `destroyed`.
const RuntimeSwapchain* findSwapchain(XrSwapchain handle) {
    for (const RuntimeSwapchain& swapchain : runtime().swapchains) {
        if (swapchain.handle == handle)
            return &swapchain;
    }
    return nullptr;
}

const RuntimeSwapchain* currentSwapchain() {
    const std::vector<RuntimeSwapchain>& swapchains = runtime().swapchains;
    // Searching backwards finds the newest live one first, since the records stand in order of
    // creation.
    const auto live = std::find_if(swapchains.rbegin(), swapchains.rend(),
                                   [](const RuntimeSwapchain& swapchain) { return !swapchain.destroyed; });
    return live != swapchains.rend() ? &*live : nullptr;
}

// Like findSwapchain, this returns destroyed spaces as well; null means the handle was not
// recorded.
const RuntimeSpace* findSpace(XrSpace handle) {
    for (const RuntimeSpace& space : runtime().spaces) {
        if (space.handle == handle)
            return &space;
    }
    return nullptr;
}

// The newest live space wins when several of the same type exist.
XrSpace spaceOfType(XrReferenceSpaceType type) {
    const std::vector<RuntimeSpace>& spaces = runtime().spaces;
    for (auto it = spaces.rbegin(); it != spaces.rend(); ++it) {
        if (!it->destroyed && it->info.referenceSpaceType == type)
            return it->handle;
    }
    return XR_NULL_HANDLE;
}

// An unknown handle gives the identity pose. Reference space types other than VIEW are treated as
// coinciding with LOCAL.
XrPosef spacePoseInLocal(XrSpace handle) {
    XrPosef pose{{0, 0, 0, 1}, {0, 0, 0}};
    const RuntimeSpace* space = findSpace(handle);
    if (space == nullptr)
        return pose;
    const XrPosef& offset = space->info.poseInReferenceSpace;
    const XrPosef base =
        space->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW ? runtimeKnobs().headPose : pose;
    // base * offset: the offset's position turned by the base, then moved.
    const XrQuaternionf& q = base.orientation;
    const XrVector3f& v = offset.position;
    // Rotation without a matrix: t = 2(q x v), then v + w t + q x t, for a unit q. With q = (0,
    // 0.7071, 0, 0.7071) and v = (0, 0, -1), tx is -1.4142 and the result (-1, 0, 0), a quarter
    // turn to the left.
    const float tx = 2 * (q.y * v.z - q.z * v.y), ty = 2 * (q.z * v.x - q.x * v.z), tz = 2 * (q.x * v.y - q.y * v.x);
    pose.position = {base.position.x + v.x + q.w * tx + (q.y * tz - q.z * ty),
                     base.position.y + v.y + q.w * ty + (q.z * tx - q.x * tz),
                     base.position.z + v.z + q.w * tz + (q.x * ty - q.y * tx)};
    const XrQuaternionf& o = offset.orientation;
    // The product base * offset: the offset's rotation acts first, then the base's.
    pose.orientation = {q.w * o.x + q.x * o.w + q.y * o.z - q.z * o.y, q.w * o.y - q.x * o.z + q.y * o.w + q.z * o.x,
                        q.w * o.z + q.x * o.y - q.y * o.x + q.z * o.w, q.w * o.w - q.x * o.x - q.y * o.y - q.z * o.z};
    return pose;
}

bool readImage(XrSwapchain swapchain, uint32_t image, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
               std::string& error) {
    const RuntimeSwapchain* known = findSwapchain(swapchain);
    if (dll.readImage == nullptr || known == nullptr || known->destroyed || image >= known->imageCount) {
        error = "no such image";
        return false;
    }
    // The buffer is sized from the swapchain's creation info at four bytes a pixel, widened before
    // multiplying so that the product is not cut to 32 bits. Width and height come from the
    // runtime's answer.
    pixels.resize(static_cast<std::size_t>(known->info.width) * known->info.height * 4);
    if (dll.readImage(swapchain, image, pixels.data(), static_cast<uint32_t>(pixels.size()), &width, &height) == 0) {
        error = "the runtime could not read the image back";
        return false;
    }
    return true;
}
