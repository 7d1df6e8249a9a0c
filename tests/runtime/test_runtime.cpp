// tamsell_test_runtime.dll: a small OpenXR runtime for Direct3D 11. Its
// swapchains are real textures on the application's device; it offers the
// swapchain formats and the layer limit its knobs say, refuses what a strict
// runtime refuses (a format it does not offer, more layers than its limit,
// image calls out of order, a quad naming what does not exist) and records
// every frame and every creation for the test that reads it back
// (test_runtime.h).
#include "test_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/loader_interface.h"
#include "xr_rules.h"

namespace {

// Distinct handle ranges make a handle of the wrong kind easy to spot.
constexpr uintptr_t kInstanceHandle = 0x7E57;
// The one system id handed out. Calls that take a system id compare against it and answer
// XR_ERROR_SYSTEM_INVALID for another.
constexpr XrSystemId kSystemId = 0x5157;
// Handles count up from these bases, starting at base + 1. The bases lie far enough apart that the
// kinds do not overlap: 0x5A0000 to 0x5C0000 leaves room for 131072 spaces before one would look
// like a swapchain.
constexpr uintptr_t kSessionBase = 0x5E5000;
constexpr uintptr_t kSpaceBase = 0x5A0000;
constexpr uintptr_t kSwapchainBase = 0x5C0000;
// Times are in nanoseconds, as XrTime is. A period of 11111111 ns is about 90 frames a second.
// rtWaitFrame adds one period per call, so the first frame is predicted at 1000000000 + 11111111 =
// 1011111111.
constexpr XrTime kFirstDisplayTime = 1000000000;
constexpr XrTime kFramePeriod = 11111111;

// What an image holds before anyone wrote it: no colour the layer paints.
constexpr uint8_t kUnwrittenPixel[4] = {0x55, 0x00, 0x55, 0x55};

// The live side of a swapchain: its textures and where each image stands in the acquire, wait and
// release order. It holds one reference to each texture and has no destructor, so releaseTextures
// must run before an entry is dropped.
struct SwapchainImages {
    std::vector<ID3D11Texture2D*> textures;
    ImageCycle cycle;
};

// Everything the runtime knows. The vectors of swapchains and spaces grow by appending, and a
// destroyed entry is marked, not erased, because a handle is its index plus a base. Erasing one
// would make later handles name the wrong entry.
struct State {
    TestRuntimeKnobs knobs{};
    bool knobsRead = false;
    // Borrowed from the application at session creation, without a reference of its own. The
    // application must keep the device alive while swapchains are made or images are read back.
    ID3D11Device* device = nullptr;
    // Counts up and is not reset by testRuntimeForget, so a new session gets a handle different
    // from that of a destroyed one.
    uint32_t sessionsCreated = 0;
    uint64_t waitedFrames = 0;
    std::vector<TestRuntimeSwapchain> swapchains;
    std::vector<SwapchainImages> images;  // beside `swapchains`, index for index
    std::vector<TestRuntimeSpace> spaces;
    std::vector<TestRuntimeFrame> frames;
    std::vector<TestRuntimeLocate> locates;
    std::vector<TestRuntimeText> lifecycleCalls;
    std::vector<TestRuntimeText> violations;
    // Index of the swapchain of the last quad that passed checkQuadLayer, -1 when there is none.
    // testRuntimeReadQuad starts from it.
    int32_t lastQuadSwapchain = -1;
    // Calls since the last xrEndFrame, refused ones included. rtEndFrame moves both counters into
    // the frame record and starts them again at zero.
    uint32_t acquiresSinceFrame = 0;
    uint32_t releasesSinceFrame = 0;
    TestRuntimeSummary summary{};
};

// One state for the whole DLL, shared by the OpenXR entry points and the exported test functions.
// No lock guards it, so calls into the runtime must not overlap.
State state;

// Puts a string into a fixed-size record that can cross the DLL boundary. snprintf cuts what is
// too long and still ends it with a null.
TestRuntimeText text(const std::string& value) {
    TestRuntimeText item{};
    std::snprintf(item.text, sizeof item.text, "%s", value.c_str());
    return item;
}

// Null means no rule was broken, so callers can pass on the `broken` text of a rule check without
// testing it first.
void violation(const char* what) {
    if (what == nullptr)
        return;
    // The count before the increment is 0 just for the first violation, so later ones leave
    // firstViolation as it is. All of them go into the list below.
    if (state.summary.violations++ == 0)
        std::snprintf(state.summary.firstViolation, sizeof state.summary.firstViolation, "%s", what);
    state.violations.push_back(text(what));
}

void lifecycle(const std::string& call) {
    state.lifecycleCalls.push_back(text(call));
}

// The fallback also stands in for a variable that is empty, since the call then returns 0, and for
// one too long for the buffer, since it then returns the size it needs. At most 511 characters get
// through.
std::string environment(const char* name, const char* fallback) {
    char value[512];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 || length >= sizeof value)
        return fallback;
    return std::string(value, length);
}

// Fills the knobs from the environment once per load of the DLL. The flag matters beyond speed: a
// second read would overwrite what a test has set through testRuntimeKnobs.
void readKnobs() {
    if (state.knobsRead)
        return;
    state.knobsRead = true;
    TestRuntimeKnobs& knobs = state.knobs;
    knobs.formatCount = 0;
    const std::string list = environment("TAMSELL_TEST_RUNTIME_FORMATS", "87,91,28,29");
    // An empty variable gives the default list, so a runtime that offers no format at all needs a
    // word of its own.
    if (list != "none") {
        std::size_t start = 0;
        while (start <= list.size() && knobs.formatCount < std::size(knobs.formats)) {
            // Without a further comma find returns npos, and min turns that into the end of the
            // list. For "87,91": the first comma is at 2, giving "87" and start 3; then the end at
            // 5 gives "91" and start 6, which is past the size and stops the loop. An empty item,
            // as in "87,,91", is skipped. The order of the list is kept.
            const std::size_t comma = std::min(list.find(',', start), list.size());
            const std::string item = list.substr(start, comma - start);
            if (!item.empty())
                knobs.formats[knobs.formatCount++] = std::strtoll(item.c_str(), nullptr, 10);
            start = comma + 1;
        }
    }
    const long limit = std::strtol(environment("TAMSELL_TEST_RUNTIME_MAX_LAYERS", "16").c_str(), nullptr, 10);
    // Zero, a negative number and text that is no number (strtol gives 0) all fall back to 16.
    knobs.maxLayerCount = limit > 0 ? static_cast<uint32_t>(limit) : 16;
    knobs.imagesPerSwapchain = 3;
    knobs.headPose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    // Results a test can plant for one later call. XR_SUCCESS means nothing is planted, and the
    // call that uses one up puts XR_SUCCESS back.
    knobs.failNextEndFrame = XR_SUCCESS;
    knobs.nextWaitResult = XR_SUCCESS;
    knobs.offerColourScale = environment("TAMSELL_TEST_RUNTIME_COLOR_SCALE", "0") == "1" ? 1 : 0;
}

// The instance extensions, as the knobs say now.
std::vector<const char*> listedExtensions() {
    std::vector<const char*> names{XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    if (state.knobs.offerColourScale != 0)
        names.push_back(XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME);
    return names;
}

// Turns an index into a handle. The extra 1 keeps the bare base from being a valid handle:
// swapchain 0 is 0x5C0001. indexOf is the inverse and must change together with it.
template <typename Handle>
Handle handleAt(uintptr_t base, std::size_t index) {
    return reinterpret_cast<Handle>(base + index + 1);
}

// Returns `size` for a handle outside the range, null included, so callers compare the result with
// the size. With two swapchains, 0x5C0002 gives index 1, while 0x5C0003 gives 2, which means not
// found.
template <typename Handle>
std::size_t indexOf(Handle handle, uintptr_t base, std::size_t size) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    return value > base && value <= base + size ? value - base - 1 : size;
}

// The index of a live swapchain, or swapchains.size().
std::size_t liveSwapchain(XrSwapchain handle) {
    // A destroyed swapchain gets the same answer as one that never existed, so use after
    // destruction is refused like any unknown handle.
    const std::size_t index = indexOf(handle, kSwapchainBase, state.swapchains.size());
    return index < state.swapchains.size() && !state.swapchains[index].destroyed ? index : state.swapchains.size();
}

// The pointer leads into the vector `spaces`, so it holds only until the next space is created or
// the records are forgotten.
const TestRuntimeSpace* liveSpace(XrSpace handle) {
    const std::size_t index = indexOf(handle, kSpaceBase, state.spaces.size());
    return index < state.spaces.size() && !state.spaces[index].destroyed ? &state.spaces[index] : nullptr;
}

// The null test is needed on its own: with no session the stored handle is null too, and the
// comparison alone would accept a null handle.
bool liveSession(XrSession session) {
    return session != XR_NULL_HANDLE && session == state.summary.session;
}

// Gives up the runtime's references and marks the record destroyed, but keeps both entries so that
// indices stay valid. A second call for the same index finds an empty list and releases nothing
// twice.
void releaseTextures(std::size_t index) {
    for (ID3D11Texture2D* texture : state.images[index].textures)
        texture->Release();
    state.images[index].textures.clear();
    state.swapchains[index].destroyed = 1;
}

// Records one violation for each swapchain still alive, so two left over count as two.
void releaseEverySwapchain(const char* why) {
    for (std::size_t i = 0; i < state.swapchains.size(); ++i) {
        if (!state.swapchains[i].destroyed) {
            violation(why);
            releaseTextures(i);
        }
    }
}

// Declared ahead of its body because the two need each other: kFunctions lists this function, and
// its body searches kFunctions.
XrResult XRAPI_CALL rtGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

XrResult XRAPI_CALL rtEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacity, uint32_t* count,
                                                           XrExtensionProperties* properties) {
    if (layerName != nullptr)
        return XR_ERROR_API_LAYER_NOT_PRESENT;
    readKnobs();
    const std::vector<const char*> names = listedExtensions();
    bool fill = false;
    const XrResult result = twoCallCount(static_cast<uint32_t>(names.size()), capacity, count, properties, fill);
    // With `fill` unset the caller asked for the count or passed too little room, and `properties`
    // must not be touched.
    for (std::size_t i = 0; fill && i < names.size(); ++i) {
        std::snprintf(properties[i].extensionName, sizeof properties[i].extensionName, "%s", names[i]);
        properties[i].extensionVersion = 1;
    }
    return result;
}

XrResult XRAPI_CALL rtCreateInstance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    if (info == nullptr || instance == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // One instance at a time. rtDestroyInstance clears the handle and makes room for the next.
    if (state.summary.instance != XR_NULL_HANDLE)
        return XR_ERROR_LIMIT_REACHED;
    readKnobs();
    // Read from the knobs at this moment, so a test that wants to change the colour scale offer
    // has to do it before the instance is created.
    const std::vector<const char*> listed = listedExtensions();
    std::string enabled;
    bool colourScale = false;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        // A count without an array of names becomes a null name, which is unknown and refused like
        // any other name not offered.
        const char* name = info->enabledExtensionNames != nullptr ? info->enabledExtensionNames[i] : nullptr;
        const bool known = name != nullptr && std::any_of(listed.begin(), listed.end(), [name](const char* offered) {
                               return std::strcmp(offered, name) == 0;
                           });
        // The first unknown name refuses the whole instance. The results are stored after the
        // loop, so a refusal changes nothing in the state but this counter.
        if (!known) {
            ++state.summary.instancesRefused;
            return XR_ERROR_EXTENSION_NOT_PRESENT;
        }
        if (!enabled.empty())
            enabled += ' ';
        enabled += name;
        colourScale = colourScale || std::strcmp(name, XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME) == 0;
    }
    // The names joined by single spaces in the order the application gave them, for the test to
    // compare as one string.
    std::snprintf(state.summary.enabledExtensions, sizeof state.summary.enabledExtensions, "%s", enabled.c_str());
    // rtEndFrame hands this to checkQuadChain, so what counts is whether the instance enabled the
    // extension, not whether the runtime offered it.
    state.summary.colourScaleEnabled = colourScale ? 1 : 0;
    state.summary.instance = reinterpret_cast<XrInstance>(kInstanceHandle);
    *instance = state.summary.instance;
    return XR_SUCCESS;
}

// Releases what is left without recording a violation, unlike rtDestroySession, which reports each
// swapchain it finds alive.
XrResult XRAPI_CALL rtDestroyInstance(XrInstance) {
    for (std::size_t i = 0; i < state.swapchains.size(); ++i) {
        if (!state.swapchains[i].destroyed)
            releaseTextures(i);
    }
    state.summary.instance = XR_NULL_HANDLE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    if (instance != state.summary.instance || properties == nullptr ||
        properties->type != XR_TYPE_INSTANCE_PROPERTIES) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    properties->runtimeVersion = XR_MAKE_VERSION(1, 2, 3);
    std::snprintf(properties->runtimeName, sizeof properties->runtimeName, "%s", kTestRuntimeName);
    return XR_SUCCESS;
}

// No event is ever queued, session state changes included. An application run on this runtime has
// to begin its session without waiting to be told it is ready.
XrResult XRAPI_CALL rtPollEvent(XrInstance, XrEventDataBuffer*) {
    return XR_EVENT_UNAVAILABLE;
}

XrResult XRAPI_CALL rtGetSystem(XrInstance, const XrSystemGetInfo* info, XrSystemId* system) {
    if (info == nullptr || system == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
        return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = kSystemId;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetSystemProperties(XrInstance, XrSystemId system, XrSystemProperties* properties) {
    if (system != kSystemId)
        return XR_ERROR_SYSTEM_INVALID;
    if (properties == nullptr || properties->type != XR_TYPE_SYSTEM_PROPERTIES)
        return XR_ERROR_VALIDATION_FAILURE;
    properties->systemId = kSystemId;
    properties->vendorId = 0x7A;
    std::snprintf(properties->systemName, sizeof properties->systemName, "%s", "Tamsell Test HMD");
    properties->graphicsProperties.maxSwapchainImageWidth = 4096;
    properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    // The same knob rtEndFrame enforces, so the limit announced and the limit applied agree as
    // long as the knob is not changed in between.
    properties->graphicsProperties.maxLayerCount = state.knobs.maxLayerCount;
    properties->trackingProperties.orientationTracking = XR_TRUE;
    properties->trackingProperties.positionTracking = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetD3D11GraphicsRequirementsKHR(XrInstance, XrSystemId system,
                                                      XrGraphicsRequirementsD3D11KHR* requirements) {
    if (system != kSystemId)
        return XR_ERROR_SYSTEM_INVALID;
    if (requirements == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    requirements->adapterLuid = LUID{};
    requirements->minFeatureLevel = D3D_FEATURE_LEVEL_10_0;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtCreateSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    if (info == nullptr || session == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info->systemId != kSystemId)
        return XR_ERROR_SYSTEM_INVALID;
    if (state.summary.session != XR_NULL_HANDLE)
        return XR_ERROR_LIMIT_REACHED;
    ID3D11Device* device = nullptr;
    // The graphics binding may sit anywhere in the chain, after structures this runtime does not
    // know. The walk stops at the first binding that carries a device.
    for (auto* item = static_cast<const XrBaseInStructure*>(info->next); item != nullptr && device == nullptr;
         item = item->next) {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR)
            device = reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(item)->device;
    }
    // Stored before the check, so after a refused attempt the summary shows that no device was
    // given.
    state.summary.sessionDevice = device;
    if (device == nullptr)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    state.device = device;
    state.summary.session = handleAt<XrSession>(kSessionBase, state.sessionsCreated++);
    *session = state.summary.session;
    lifecycle("xrCreateSession");
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySession(XrSession session) {
    if (!liveSession(session))
        return XR_ERROR_HANDLE_INVALID;
    // Swapchains go first, while the session still stands, and the violations are recorded before
    // the lifecycle entry. The state keeps its device pointer.
    releaseEverySwapchain("a swapchain outlived its session");
    lifecycle("xrDestroySession");
    state.summary.session = XR_NULL_HANDLE;
    return XR_SUCCESS;
}

// Begin and end check the handle and keep no running state, so their order is not enforced here.
// The same holds for rtBeginFrame.
XrResult XRAPI_CALL rtBeginSession(XrSession session, const XrSessionBeginInfo*) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL rtEndSession(XrSession session) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL rtWaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* frameState) {
    if (!liveSession(session) || frameState == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // The counter is raised before use and is not reset by testRuntimeForget, so predicted times
    // keep rising for as long as the DLL is loaded.
    state.summary.lastPredictedTime = kFirstDisplayTime + kFramePeriod * static_cast<XrTime>(++state.waitedFrames);
    frameState->predictedDisplayTime = state.summary.lastPredictedTime;
    frameState->predictedDisplayPeriod = kFramePeriod;
    frameState->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtBeginFrame(XrSession session, const XrFrameBeginInfo*) {
    return liveSession(session) ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Looks up what the quad names, leaves the verdict to checkQuadLayer and records what it found
// broken. `image` is written on success alone, so the caller's -1 remains for a refused quad.
XrResult checkQuad(const XrCompositionLayerQuad& quad, int32_t& image) {
    const std::size_t index = liveSwapchain(quad.subImage.swapchain);
    QuadTarget target;
    // For an unknown or destroyed swapchain the target's pointers keep their defaults, and it is
    // up to checkQuadLayer to refuse the quad.
    if (index < state.swapchains.size()) {
        target.swapchain = &state.swapchains[index].info;
        target.images = &state.images[index].cycle;
    }
    target.spaceAlive = liveSpace(quad.space) != nullptr;
    const char* broken = nullptr;
    const XrResult result = checkQuadLayer(quad, target, broken);
    violation(broken);
    if (XR_SUCCEEDED(result)) {
        // A quad shows the image released last, not the one acquired last. Reading it through
        // target.images relies on checkQuadLayer not succeeding for a swapchain that was not
        // found.
        image = static_cast<int32_t>(target.images->lastReleased);
        state.lastQuadSwapchain = static_cast<int32_t>(index);
    }
    return result;
}

// Checks a frame in stages: the call itself, the layer list, then each quad and its chain.
// Whatever the result, one record is added, so a test can also read back the frames that were
// refused.
XrResult XRAPI_CALL rtEndFrame(XrSession session, const XrFrameEndInfo* info) {
    TestRuntimeFrame frame{};
    // Kept as an address. What it points to belongs to the caller and may be gone once the call
    // returns; the values a test needs are copied below.
    frame.frameEndInfo = info;
    frame.quadIndex = -1;
    frame.quadImage = -1;
    frame.acquiresBefore = state.acquiresSinceFrame;
    frame.releasesBefore = state.releasesSinceFrame;
    state.acquiresSinceFrame = 0;
    state.releasesSinceFrame = 0;
    XrResult result = XR_SUCCESS;
    if (!liveSession(session) || info == nullptr || info->type != XR_TYPE_FRAME_END_INFO) {
        result = XR_ERROR_VALIDATION_FAILURE;
    } else {
        frame.layerCount = info->layerCount;
        frame.displayTime = info->displayTime;
        // Runs before checkLayerList has judged the list, hence its own guards against a missing
        // array and null entries. Four layers at most are noted; layerCount still gives the full
        // number.
        for (uint32_t i = 0; i < info->layerCount && i < 4 && info->layers != nullptr; ++i) {
            frame.firstLayers[i] = info->layers[i];
            frame.firstLayerTypes[i] = info->layers[i] != nullptr ? info->layers[i]->type : 0;
        }
        const char* broken = nullptr;
        result = checkLayerList(*info, state.knobs.maxLayerCount, broken);
        violation(broken);
        // The first refused layer ends the loop, and its result becomes that of the frame. Entries
        // can be dereferenced here because checkLayerList must have accepted the list first.
        for (uint32_t i = 0; XR_SUCCEEDED(result) && i < info->layerCount; ++i) {
            if (info->layers[i]->type != XR_TYPE_COMPOSITION_LAYER_QUAD)
                continue;
            XrCompositionLayerQuad quad;
            // A copy by value, so the record outlives the application's layer. The `next` pointer
            // inside it still leads to the application's memory.
            std::memcpy(&quad, info->layers[i], sizeof quad);
            int32_t image = -1;
            result = checkQuad(quad, image);
            XrCompositionLayerColorScaleBiasKHR colourScale{};
            bool hasColourScale = false;
            // The chain is looked at only for a quad that is valid in itself, so one faulty quad
            // does not yield two verdicts.
            if (XR_SUCCEEDED(result)) {
                const char* brokenChain = nullptr;
                result = checkQuadChain(quad, state.summary.colourScaleEnabled != 0, colourScale, hasColourScale,
                                        brokenChain);
                violation(brokenChain);
            }
            // The first quad is kept apart together with its place in the layer list. With a
            // projection layer followed by two quads, quadIndex is 1 and quadCount ends at 2. A
            // refused quad is recorded as well, with image -1.
            if (frame.quadIndex < 0) {
                frame.quadIndex = static_cast<int32_t>(i);
                frame.quad = quad;
                frame.quadImage = image;
            }
            // The record has room for eight quads. Later ones are still checked and can still fail
            // the frame.
            if (frame.quadCount < 8) {
                frame.quads[frame.quadCount] = quad;
                frame.quadImages[frame.quadCount] = image;
                frame.quadColourScales[frame.quadCount] = colourScale;
                frame.quadHasColourScale[frame.quadCount] = hasColourScale ? 1 : 0;
                ++frame.quadCount;
            }
        }
    }
    // The planted failure replaces success alone. A frame refused by the rules keeps its own
    // result and leaves the planted one waiting for the next good frame.
    if (XR_SUCCEEDED(result) && state.knobs.failNextEndFrame != XR_SUCCESS) {
        result = static_cast<XrResult>(state.knobs.failNextEndFrame);
        state.knobs.failNextEndFrame = XR_SUCCESS;
    }
    frame.result = result;
    state.frames.push_back(frame);
    return result;
}

XrResult XRAPI_CALL rtCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    if (!liveSession(session) || info == nullptr || space == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    TestRuntimeSpace record{};
    record.handle = handleAt<XrSpace>(kSpaceBase, state.spaces.size());
    record.info = *info;
    // The chain belongs to the caller and may not outlive this call, so the stored copy must not
    // point to it.
    record.info.next = nullptr;
    state.spaces.push_back(record);
    *space = record.handle;
    lifecycle("xrCreateReferenceSpace " + std::to_string(static_cast<int>(info->referenceSpaceType)));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySpace(XrSpace handle) {
    const TestRuntimeSpace* space = liveSpace(handle);
    if (space == nullptr) {
        violation("xrDestroySpace of an unknown space");
        return XR_ERROR_HANDLE_INVALID;
    }
    // liveSpace gives a const pointer, so the index is worked out from its distance to the start
    // of the vector. The entry stays in place, which keeps `space` valid for the line below.
    state.spaces[static_cast<std::size_t>(space - state.spaces.data())].destroyed = 1;
    lifecycle("xrDestroySpace " + std::to_string(static_cast<int>(space->info.referenceSpaceType)));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    // Recorded before the handles are checked, so a test also sees the attempts that fail.
    state.locates.push_back({space, baseSpace, time});
    const TestRuntimeSpace* located = liveSpace(space);
    const TestRuntimeSpace* base = liveSpace(baseSpace);
    if (located == nullptr || base == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    if (location == nullptr || location->type != XR_TYPE_SPACE_LOCATION)
        return XR_ERROR_VALIDATION_FAILURE;
    location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                              XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    // Only the view space located in the local space yields the head pose a test has set. Any
    // other pair, local in view included, gets the identity pose.
    const bool headInLocal = located->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW &&
                             base->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL;
    location->pose = headInLocal ? state.knobs.headPose : XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
    if (!liveSession(session))
        return XR_ERROR_HANDLE_INVALID;
    return fillTwoCall(state.knobs.formats, state.knobs.formatCount, capacity, count, formats);
}

XrResult XRAPI_CALL rtCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* handle) {
    if (!liveSession(session) || info == nullptr || handle == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    const XrResult checked = checkSwapchainCreateInfo(*info, state.knobs.formats, state.knobs.formatCount);
    // The counter is for refused formats alone. Other faults in the create info fail the call
    // without being counted.
    if (checked == XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED)
        ++state.summary.swapchainsRefused;
    if (XR_FAILED(checked))
        return checked;
    // A test may have written any number into the knob, so it is held between 1 and what
    // ImageCycle can track.
    const uint32_t imageCount = std::clamp(state.knobs.imagesPerSwapchain, 1u, ImageCycle::kMaxImages);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = info->width;
    desc.Height = info->height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(info->format);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // Fill and row pitch both reckon with four bytes a pixel, so the formats offered must have
    // that size. Bytes 0 and 2 of the pattern are equal, which makes it the same colour in RGBA
    // and in BGRA order.
    std::vector<uint8_t> unwritten(static_cast<std::size_t>(info->width) * info->height * 4);
    for (std::size_t i = 0; i < unwritten.size(); i += 4)
        std::memcpy(&unwritten[i], kUnwrittenPixel, 4);
    const D3D11_SUBRESOURCE_DATA initial{unwritten.data(), info->width * 4, 0};
    SwapchainImages images;
    for (uint32_t i = 0; i < imageCount; ++i) {
        ID3D11Texture2D* texture = nullptr;
        if (FAILED(state.device->CreateTexture2D(&desc, &initial, &texture))) {
            // Gives back the images made before the failure: if the third fails, the first two are
            // released. Nothing has been added to the state yet, so no half-made swapchain
            // remains.
            for (ID3D11Texture2D* made : images.textures)
                made->Release();
            return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
        }
        images.textures.push_back(texture);
    }
    images.cycle.imageCount = imageCount;
    TestRuntimeSwapchain record{};
    // The size before the push is the index the new entry will have. The two pushes below must
    // stay together, since `swapchains` and `images` share that index.
    record.handle = handleAt<XrSwapchain>(kSwapchainBase, state.swapchains.size());
    record.info = *info;
    record.info.next = nullptr;
    record.imageCount = imageCount;
    // The number of frames ended so far. It counts from the last time the frames were forgotten.
    record.createdAtFrame = static_cast<uint32_t>(state.frames.size());
    state.swapchains.push_back(record);
    state.images.push_back(std::move(images));
    ++state.summary.swapchainsCreated;
    state.summary.lastSwapchainFormat = info->format;
    *handle = record.handle;
    // The size after the push, that is index + 1. rtDestroySwapchain writes the same number, so
    // "xrCreateSwapchain 2" and "xrDestroySwapchain 2" speak of one swapchain.
    lifecycle("xrCreateSwapchain " + std::to_string(state.swapchains.size()));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySwapchain(XrSwapchain handle) {
    const std::size_t index = liveSwapchain(handle);
    if (index == state.swapchains.size()) {
        violation("xrDestroySwapchain of an unknown swapchain");
        return XR_ERROR_HANDLE_INVALID;
    }
    releaseTextures(index);
    lifecycle("xrDestroySwapchain " + std::to_string(index + 1));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    const std::size_t index = liveSwapchain(handle);
    if (index == state.swapchains.size())
        return XR_ERROR_HANDLE_INVALID;
    const std::vector<ID3D11Texture2D*>& textures = state.images[index].textures;
    const auto total = static_cast<uint32_t>(textures.size());
    bool fill = false;
    const XrResult result = twoCallCount(total, capacity, count, images, fill);
    // Covers both the call that asks for the count and the call that failed; `result` already
    // tells them apart.
    if (!fill)
        return result;
    // Only the textures are written: the application's own chain stays.
    auto* d3dImages = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    // All types are checked before the first texture is written, so a refused call leaves the
    // caller's array as it was. The pointers are handed out without an added reference: the
    // application must not release them.
    for (uint32_t i = 0; i < total; ++i) {
        if (d3dImages[i].type != XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
    }
    for (uint32_t i = 0; i < total; ++i)
        d3dImages[i].texture = textures[i];
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtAcquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    // Counted before any check, as in the wait and release calls, so the totals show calls made
    // and not calls that succeeded.
    ++state.summary.acquireCalls;
    ++state.acquiresSinceFrame;
    const std::size_t at = liveSwapchain(handle);
    if (at == state.swapchains.size() || index == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    const char* broken = nullptr;
    const XrResult result = acquireImage(state.images[at].cycle, *index, broken);
    violation(broken);
    return result;
}

XrResult XRAPI_CALL rtWaitSwapchainImage(XrSwapchain handle, const XrSwapchainImageWaitInfo*) {
    ++state.summary.waitCalls;
    const std::size_t at = liveSwapchain(handle);
    if (at == state.swapchains.size())
        return XR_ERROR_HANDLE_INVALID;
    const char* broken = nullptr;
    const XrResult result =
        waitImage(state.images[at].cycle, static_cast<XrResult>(state.knobs.nextWaitResult), broken);
    violation(broken);
    // The planted result is used up only by a wait made in its proper place. One out of order
    // reports a violation and leaves it for the next wait.
    if (broken == nullptr)
        state.knobs.nextWaitResult = XR_SUCCESS;
    return result;
}

XrResult XRAPI_CALL rtReleaseSwapchainImage(XrSwapchain handle, const XrSwapchainImageReleaseInfo*) {
    ++state.summary.releaseCalls;
    ++state.releasesSinceFrame;
    const std::size_t at = liveSwapchain(handle);
    if (at == state.swapchains.size())
        return XR_ERROR_HANDLE_INVALID;
    const char* broken = nullptr;
    const XrResult result = releaseImage(state.images[at].cycle, broken);
    violation(broken);
    return result;
}

// The functions this runtime can be asked for by name. A new entry point must be added here, or
// the loader and the layer cannot reach it.
const NamedFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", asVoid(rtGetInstanceProcAddr)},
    {"xrEnumerateInstanceExtensionProperties", asVoid(rtEnumerateInstanceExtensionProperties)},
    {"xrCreateInstance", asVoid(rtCreateInstance)},
    {"xrDestroyInstance", asVoid(rtDestroyInstance)},
    {"xrGetInstanceProperties", asVoid(rtGetInstanceProperties)},
    {"xrPollEvent", asVoid(rtPollEvent)},
    {"xrGetSystem", asVoid(rtGetSystem)},
    {"xrGetSystemProperties", asVoid(rtGetSystemProperties)},
    {"xrGetD3D11GraphicsRequirementsKHR", asVoid(rtGetD3D11GraphicsRequirementsKHR)},
    {"xrCreateSession", asVoid(rtCreateSession)},
    {"xrDestroySession", asVoid(rtDestroySession)},
    {"xrBeginSession", asVoid(rtBeginSession)},
    {"xrEndSession", asVoid(rtEndSession)},
    {"xrWaitFrame", asVoid(rtWaitFrame)},
    {"xrBeginFrame", asVoid(rtBeginFrame)},
    {"xrEndFrame", asVoid(rtEndFrame)},
    {"xrCreateReferenceSpace", asVoid(rtCreateReferenceSpace)},
    {"xrDestroySpace", asVoid(rtDestroySpace)},
    {"xrLocateSpace", asVoid(rtLocateSpace)},
    {"xrEnumerateSwapchainFormats", asVoid(rtEnumerateSwapchainFormats)},
    {"xrCreateSwapchain", asVoid(rtCreateSwapchain)},
    {"xrDestroySwapchain", asVoid(rtDestroySwapchain)},
    {"xrEnumerateSwapchainImages", asVoid(rtEnumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", asVoid(rtAcquireSwapchainImage)},
    {"xrWaitSwapchainImage", asVoid(rtWaitSwapchainImage)},
    {"xrReleaseSwapchainImage", asVoid(rtReleaseSwapchainImage)},
};

XrResult XRAPI_CALL rtGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    if (name == nullptr || function == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    *function = namedFunction(kFunctions, name);
    // For a name not in the table the caller's pointer has already been set to null when the error
    // is returned.
    return *function != nullptr ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED;
}

// A staging copy of the texture, mapped and copied row by row.
int readTexture(ID3D11Texture2D* texture, uint8_t* pixels, uint32_t capacity, uint32_t* width, uint32_t* height) {
    // Returns 1 on success and 0 on failure, and `width` and `height` are written on success
    // alone. It uses the application's own immediate context, so it must not run while another
    // thread is using that context.
    if (texture == nullptr || state.device == nullptr || pixels == nullptr || width == nullptr || height == nullptr)
        return 0;
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // `capacity` is in bytes. The product is taken in 64 bits because a large texture could wrap
    // around in 32 and seem to fit.
    if (static_cast<uint64_t>(desc.Width) * desc.Height * 4 > capacity)
        return 0;
    // A texture of default usage cannot be mapped for reading here, so its contents go through a
    // copy with CPU access. CopyResource needs the same size and format, hence the copied
    // description; a staging texture may have no bind flags.
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(state.device->CreateTexture2D(&stagingDesc, nullptr, &staging)))
        return 0;
    ID3D11DeviceContext* context = nullptr;
    state.device->GetImmediateContext(&context);
    context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    int ok = 0;
    // With no flags given, Map waits until the GPU has finished the copy, so no separate flush or
    // query is needed.
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        // The driver may pad its rows, while the output is packed. For a width of 100 a row holds
        // 400 bytes; with a RowPitch of 512, row 2 is read at 1024 and written at 800. One copy of
        // the whole block would shear the picture.
        for (uint32_t row = 0; row < desc.Height; ++row) {
            std::memcpy(pixels + static_cast<std::size_t>(row) * desc.Width * 4,
                        static_cast<const uint8_t*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch,
                        static_cast<std::size_t>(desc.Width) * 4);
        }
        context->Unmap(staging, 0);
        *width = desc.Width;
        *height = desc.Height;
        ok = 1;
    }
    // GetImmediateContext added a reference, which has to be given back whether or not the mapping
    // worked.
    context->Release();
    staging->Release();
    return ok;
}

}  // namespace

extern "C" {

// The loader's way in. The range of interface versions it accepts must contain the one this DLL
// was built with. Other functions are then reached through the getInstanceProcAddr returned here.
__declspec(dllexport) XrResult XRAPI_CALL
    xrNegotiateLoaderRuntimeInterface(const XrNegotiateLoaderInfo* loaderInfo, XrNegotiateRuntimeRequest* request) {
    if (loaderInfo == nullptr || request == nullptr ||
        loaderInfo->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
        loaderInfo->minInterfaceVersion > XR_CURRENT_LOADER_RUNTIME_VERSION ||
        loaderInfo->maxInterfaceVersion < XR_CURRENT_LOADER_RUNTIME_VERSION) {
        return XR_ERROR_INITIALIZATION_FAILED;
    }
    // Settles the knobs as soon as the loader arrives. Environment variables have to be set before
    // this point; later changes to them go unseen.
    readKnobs();
    request->runtimeInterfaceVersion = XR_CURRENT_LOADER_RUNTIME_VERSION;
    request->runtimeApiVersion = XR_MAKE_VERSION(1, 0, 0);
    request->getInstanceProcAddr = rtGetInstanceProcAddr;
    return XR_SUCCESS;
}

__declspec(dllexport) void __cdecl testRuntimeSummary(TestRuntimeSummary* summary) {
    if (summary == nullptr)
        return;
    *summary = state.summary;
    // The stored summary does not keep this count up to date, so it is filled in from the list on
    // each call.
    summary->frames = static_cast<uint32_t>(state.frames.size());
}

__declspec(dllexport) int __cdecl testRuntimeFrame(uint32_t index, TestRuntimeFrame* frame) {
    if (frame == nullptr || index >= state.frames.size())
        return 0;
    *frame = state.frames[index];
    return 1;
}

// The summary is a copy, but the lists are pointers into the runtime's own vectors. They hold
// until the next call that adds a record or forgets them, so a test should fetch them again after
// more OpenXR calls.
__declspec(dllexport) void __cdecl testRuntimeRecords(TestRuntimeRecords* records) {
    if (records == nullptr)
        return;
    testRuntimeSummary(&records->summary);
    records->frames = state.frames.data();
    records->frameCount = static_cast<uint32_t>(state.frames.size());
    records->swapchains = state.swapchains.data();
    records->swapchainCount = static_cast<uint32_t>(state.swapchains.size());
    records->spaces = state.spaces.data();
    records->spaceCount = static_cast<uint32_t>(state.spaces.size());
    records->locates = state.locates.data();
    records->locateCount = static_cast<uint32_t>(state.locates.size());
    records->lifecycleCalls = state.lifecycleCalls.data();
    records->lifecycleCount = static_cast<uint32_t>(state.lifecycleCalls.size());
    records->violations = state.violations.data();
    records->violationCount = static_cast<uint32_t>(state.violations.size());
}

// Hands out the live knobs, not a copy: a change takes effect at the next call that reads them.
// They are read from the environment first, or a later first read would undo what the test wrote.
__declspec(dllexport) TestRuntimeKnobs* __cdecl testRuntimeKnobs() {
    readKnobs();
    return &state.knobs;
}

// Clears the records between tests without ending the instance or session. A nonzero argument
// drops the frames and nothing else. The full form also releases all swapchains, and numbering
// starts over: the next swapchain is 0x5C0001 again, so handles from before must no longer be
// used.
__declspec(dllexport) void __cdecl testRuntimeForget(int framesOnly) {
    state.frames.clear();
    if (framesOnly)
        return;
    // Textures must be released before the vectors are cleared, since clearing would lose the last
    // pointers to them. Those destroyed earlier have an empty list and are passed over without
    // effect.
    for (std::size_t i = 0; i < state.swapchains.size(); ++i)
        releaseTextures(i);
    state.swapchains.clear();
    state.images.clear();
    state.spaces.clear();
    state.locates.clear();
    state.lifecycleCalls.clear();
    state.violations.clear();
    state.lastQuadSwapchain = -1;
    state.acquiresSinceFrame = state.releasesSinceFrame = 0;
    // Counters and the first violation go back to zero. What describes the instance and session
    // still running is carried over, or the next call would be refused for an unknown session. The
    // knobs stay as they are.
    const TestRuntimeSummary kept = state.summary;
    state.summary = TestRuntimeSummary{};
    state.summary.instance = kept.instance;
    state.summary.session = kept.session;
    state.summary.sessionDevice = kept.sessionDevice;
    state.summary.lastPredictedTime = kept.lastPredictedTime;
    std::memcpy(state.summary.enabledExtensions, kept.enabledExtensions, sizeof kept.enabledExtensions);
    state.summary.colourScaleEnabled = kept.colourScaleEnabled;
}

// Works while the swapchain is alive; after its destruction the textures are gone and the answer
// is 0. The state of the image in its cycle is not asked, so one never released can be read too.
__declspec(dllexport) int __cdecl testRuntimeReadImage(XrSwapchain swapchain, uint32_t image, uint8_t* pixels,
                                                       uint32_t capacity, uint32_t* width, uint32_t* height) {
    const std::size_t index = liveSwapchain(swapchain);
    if (index == state.swapchains.size() || image >= state.images[index].textures.size())
        return 0;
    return readTexture(state.images[index].textures[image], pixels, capacity, width, height);
}

// Reads the picture of the last accepted quad. It takes the image released last at the time of
// this call, which differs from the quadImage in the frame record if another was released since.
__declspec(dllexport) int __cdecl testRuntimeReadQuad(uint8_t* pixels, uint32_t capacity, uint32_t* width,
                                                      uint32_t* height) {
    if (state.lastQuadSwapchain < 0)
        return 0;
    // The index stays in range because swapchains are only erased by testRuntimeForget, which sets
    // it back to -1. If the swapchain has been destroyed, testRuntimeReadImage returns 0.
    const auto index = static_cast<std::size_t>(state.lastQuadSwapchain);
    const int64_t released = state.images[index].cycle.lastReleased;
    if (released < 0)
        return 0;
    return testRuntimeReadImage(state.swapchains[index].handle, static_cast<uint32_t>(released), pixels, capacity,
                                width, height);
}

}  // extern "C"
