// An OpenXR application on Debian's Khronos loader, with the test runtime
// behind it and the host build of the layer registered by a manifest (the
// environment of each ctest entry says which manifest and how). It runs one
// short session the way a simulator does and checks where each call reached
// the runtime from. The program's name contains "iracing", so the layer's
// process gate lets the panel be set up; a copy under another name must not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_runtime.h"

namespace {

// Compared letter for letter with the names the loader reports, so it has to equal the name in the
// layer's manifest.
constexpr char kLayerName[] = "XR_APILAYER_TAMSELL_overlay";
// Drives the frame loop and also the expected counts in the tables below, so the two stay in step.
constexpr int kFrames = 5;

// The value initialisation zeroes every other field, so next is null and counts are 0 unless the
// caller sets them. OpenXR identifies a structure by its type, which must be set before the call.
template <typename Struct>
Struct xrStruct(XrStructureType type) {
    Struct value{};
    value.type = type;
    return value;
}

// Counts references without ever deleting itself, since it lives inside FakeDevice. The count
// starts at 1 for the device's own reference, so a return to 1 means that whoever took one has
// given it back.
struct FakeContext final : ID3D11DeviceContext {
    ULONG refs = 1;
    int updates = 0;
    // A negative HRESULT means failure, so no other interface can be obtained from this object.
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    void UpdateSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override { ++updates; }
};

struct FakeDevice final : ID3D11Device {
    ULONG refs = 1;
    FakeContext context;
    int immediateContextCalls = 0;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Like the real method it adds a reference for the caller, who must release it. One call
    // raises refs from 1 to 2, which is how a reference that was never released would show.
    void GetImmediateContext(ID3D11DeviceContext** out) override {
        ++immediateContextCalls;
        context.AddRef();
        *out = &context;
    }
};

// What the application saw; the runtime's side is in tamsellTestRuntimeRecord().
struct Session {
    std::vector<std::string> layers;
    std::vector<std::pair<std::string, XrResult>> results;
    FakeDevice device;
    ULONG contextRefsWhileRunning = 0;
    ULONG contextRefsAfterDestroy = 0;
};

// Only records. A failing call does not stop the run, and the name kept beside the result tells
// later which call it was.
void check(Session& run, const char* what, XrResult result) {
    run.results.emplace_back(what, result);
}

// Drives the loader through a whole life of an instance. Whatever was created is destroyed again
// even when the session could not be made, so that the runtime's record is complete when the tests
// read it.
void runSession(Session& run) {
    // The usual two calls: the first, with capacity 0, only asks for the number; the second fills
    // the array, whose elements must already carry their type.
    uint32_t layerCount = 0;
    check(run, "xrEnumerateApiLayerProperties", xrEnumerateApiLayerProperties(0, &layerCount, nullptr));
    std::vector<XrApiLayerProperties> layers(layerCount, xrStruct<XrApiLayerProperties>(XR_TYPE_API_LAYER_PROPERTIES));
    check(run, "xrEnumerateApiLayerProperties", xrEnumerateApiLayerProperties(layerCount, &layerCount, layers.data()));
    for (const XrApiLayerProperties& layer : layers)
        run.layers.emplace_back(layer.layerName);

    // The session below passes a D3D11 binding, which OpenXR accepts only if this extension was
    // enabled on the instance.
    const char* extensions[] = {XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    XrInstanceCreateInfo instanceInfo = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::strcpy(instanceInfo.applicationInfo.applicationName, "iRacing");
    instanceInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 20);
    instanceInfo.enabledExtensionCount = 1;
    instanceInfo.enabledExtensionNames = extensions;
    XrInstance instance = XR_NULL_HANDLE;
    check(run, "xrCreateInstance", xrCreateInstance(&instanceInfo, &instance));
    // Without an instance there is nothing to call or destroy. The failing result is already
    // stored and will fail expectEveryCallSucceeded().
    if (instance == XR_NULL_HANDLE)
        return;

    XrSystemGetInfo systemInfo = xrStruct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    check(run, "xrGetSystem", xrGetSystem(instance, &systemInfo, &system));

    XrGraphicsBindingD3D11KHR binding = xrStruct<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);
    binding.device = &run.device;
    XrSessionCreateInfo sessionInfo = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // Chained by address, so binding has to stay alive until xrCreateSession returns.
    sessionInfo.next = &binding;
    sessionInfo.systemId = system;
    XrSession session = XR_NULL_HANDLE;
    check(run, "xrCreateSession", xrCreateSession(instance, &sessionInfo, &session));
    if (session != XR_NULL_HANDLE) {
        XrSessionBeginInfo beginInfo = xrStruct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
        beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        check(run, "xrBeginSession", xrBeginSession(session, &beginInfo));
        for (int frame = 0; frame < kFrames; ++frame) {
            XrFrameWaitInfo waitInfo = xrStruct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
            XrFrameState state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
            check(run, "xrWaitFrame", xrWaitFrame(session, &waitInfo, &state));
            XrFrameBeginInfo frameBeginInfo = xrStruct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
            check(run, "xrBeginFrame", xrBeginFrame(session, &frameBeginInfo));
            // The layer count remains 0 from the initialisation: the application submits empty
            // frames, so a layer seen by the runtime could only have been added on the way.
            XrFrameEndInfo endInfo = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
            endInfo.displayTime = state.predictedDisplayTime;
            endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
            check(run, "xrEndFrame", xrEndFrame(session, &endInfo));
        }
        // Must be read before the session ends; afterwards a reference held during the frames
        // could already have been released.
        run.contextRefsWhileRunning = run.device.context.refs;
        check(run, "xrEndSession", xrEndSession(session));
        check(run, "xrDestroySession", xrDestroySession(session));
        run.contextRefsAfterDestroy = run.device.context.refs;
    }
    check(run, "xrDestroyInstance", xrDestroyInstance(instance));
}

// One session per process: the loader loads the layer at instance creation
// and unloads it after the instance is gone.
Session& theSession() {
    // The first test that asks runs the session, and the others get the same result. The object is
    // never deleted, so the fake device keeps the address that the runtime recorded.
    static Session* const run = [] {
        auto* created = new Session;
        runSession(*created);
        return created;
    }();
    return *run;
}

// The record lives in the runtime library. The counts are useful only if this call resolves to the
// same loaded copy that the loader opened; another copy would have a record of its own.
const RuntimeRecord& runtime() {
    return *tamsellTestRuntimeRecord();
}

bool layerListed(const Session& run) {
    for (const std::string& name : run.layers) {
        if (name == kLayerName)
            return true;
    }
    return false;
}

// An ASSERT in a helper leaves only the helper, so the calling test goes on after it.
void expectEveryCallSucceeded(const Session& run) {
    // Guards the loop, which would pass on an empty list without checking anything.
    ASSERT_FALSE(run.results.empty());
    for (const auto& [what, result] : run.results)
        EXPECT_EQ(result, XR_SUCCESS) << what;
    // Shows that the loader negotiated with this test runtime and not with another one installed
    // on the machine.
    EXPECT_TRUE(runtime().negotiated);
}

// One row per function, with the exact number of calls that one run of runSession() makes. A
// change to that sequence needs a change in the tables.
struct Expected {
    RuntimeFunction function;
    const char* name;
    int calls;
};

// The layer hooks these four; the runtime must get each call from the layer.
const Expected kHooked[] = {
    {RuntimeFunction::xrCreateSession, "xrCreateSession", 1},
    {RuntimeFunction::xrWaitFrame, "xrWaitFrame", kFrames},
    {RuntimeFunction::xrEndFrame, "xrEndFrame", kFrames},
    {RuntimeFunction::xrDestroySession, "xrDestroySession", 1},
};

// Not hooked: the layer hands out the next layer's own pointers, so these
// reach the runtime straight from the loader.
const Expected kPassedBy[] = {
    {RuntimeFunction::xrGetSystem, "xrGetSystem", 1},
    {RuntimeFunction::xrBeginSession, "xrBeginSession", 1},
    {RuntimeFunction::xrBeginFrame, "xrBeginFrame", kFrames},
    {RuntimeFunction::xrEndSession, "xrEndSession", 1},
};

// The suites contradict each other on purpose: this one needs the layer listed, WithoutTheLayer
// needs it absent. As a process has just one session, each suite has to run in its own process
// with the matching environment and program name.
TEST(ThroughTheLayer, LoaderFindsTheLayerAndTheSessionRuns) {
    const Session& run = theSession();
    EXPECT_TRUE(layerListed(run)) << "the loader did not find " << kLayerName;
    expectEveryCallSucceeded(run);
    EXPECT_EQ(runtime()[RuntimeFunction::xrCreateInstance].calls, 1);
    EXPECT_EQ(runtime()[RuntimeFunction::xrDestroyInstance].calls, 1);
}

TEST(ThroughTheLayer, HookedCallsReachTheRuntimeFromTheLayer) {
    // The value is not needed, but the call is: run alone through a filter, this test would
    // otherwise read an empty record.
    theSession();
    for (const Expected& expected : kHooked) {
        EXPECT_EQ(runtime()[expected.function].calls, expected.calls) << expected.name;
        // Equal to the total as well, so no call got past the layer: with five waits, all five
        // must come from it.
        EXPECT_EQ(runtime()[expected.function].fromLayer, expected.calls) << expected.name;
    }
}

TEST(ThroughTheLayer, OtherCallsBypassTheLayer) {
    theSession();
    for (const Expected& expected : kPassedBy) {
        EXPECT_EQ(runtime()[expected.function].calls, expected.calls) << expected.name;
        EXPECT_EQ(runtime()[expected.function].fromLoader, expected.calls) << expected.name;
        EXPECT_EQ(runtime()[expected.function].fromLayer, 0) << expected.name;
    }
}

TEST(ThroughTheLayer, SessionAndFramesArriveAsTheApplicationSentThem) {
    const Session& run = theSession();
    EXPECT_TRUE(runtime().sessionHadD3D11Binding);
    // The same pointer, so the layer handed on the application's binding and did not put a device
    // of its own in its place.
    EXPECT_EQ(runtime().sessionDevice, static_cast<const void*>(&run.device));
    // The panel starts switched off: no layer is added to the frames.
    EXPECT_EQ(runtime().endFrameLayerCounts, std::vector<uint32_t>(kFrames, 0));
}

TEST(PanelThroughTheLayer, LayerCreatesItsSwapchainInIRacing) {
    const Session& run = theSession();
    expectEveryCallSucceeded(run);
    const RuntimeRecord& record = runtime();
    // The panel is off: nothing was uploaded, so the context was never taken.
    EXPECT_EQ(run.device.immediateContextCalls, 0);
    // An ASSERT, because the first element is read below.
    ASSERT_EQ(record.swapchainsCreated.size(), 1u);
    EXPECT_EQ(record[RuntimeFunction::xrCreateSwapchain].fromLayer, 1);
    const XrSwapchainCreateInfo& info = record.swapchainsCreated[0];
    EXPECT_EQ(info.width, 800u);
    EXPECT_EQ(info.height, 450u);
    // The runtime offers 29 and 91 only: the sRGB BGRA format is taken.
    EXPECT_EQ(info.format, 91);
    // Two calls for one list: one for its length and one for the entries.
    EXPECT_EQ(record[RuntimeFunction::xrEnumerateSwapchainFormats].fromLayer, 2);
    EXPECT_EQ(record[RuntimeFunction::xrGetSystemProperties].fromLayer, 1);
    EXPECT_EQ(record[RuntimeFunction::xrGetInstanceProperties].fromLayer, 1);
    EXPECT_EQ(info.sampleCount, 1u);
    EXPECT_EQ(info.arraySize, 1u);
    EXPECT_EQ(info.mipCount, 1u);
    // A lower bound, as the test does not fix how often the layer asks.
    EXPECT_GE(record[RuntimeFunction::xrEnumerateSwapchainImages].fromLayer, 1);
    EXPECT_GE(record[RuntimeFunction::xrCreateReferenceSpace].fromLayer, 1);
    // No reference on the immediate context is kept while the session runs.
    EXPECT_EQ(run.contextRefsWhileRunning, 1u);
}

TEST(PanelThroughTheLayer, SessionEndReleasesWhatTheLayerTook) {
    const Session& run = theSession();
    const RuntimeRecord& record = runtime();
    // Without it, 0 destroyed out of 0 created would count as a clean teardown.
    ASSERT_FALSE(record.swapchainsCreated.empty());
    EXPECT_EQ(record.swapchainsDestroyed, static_cast<int>(record.swapchainsCreated.size()));
    EXPECT_EQ(record.spacesDestroyed, record.spacesCreated);
    // 1 is the device's own reference, so the layer left none behind.
    EXPECT_EQ(run.contextRefsAfterDestroy, 1u);
}

// For the copy under another name. The hooks are still in the path, as the layer is loaded in any
// process, but the gate keeps them from creating anything.
TEST(NotIRacing, LayerPassesCallsButSetsUpNoPanel) {
    const Session& run = theSession();
    EXPECT_TRUE(layerListed(run));
    expectEveryCallSucceeded(run);
    for (const Expected& expected : kHooked) {
        EXPECT_EQ(runtime()[expected.function].fromLayer, expected.calls) << expected.name;
    }
    EXPECT_EQ(run.device.immediateContextCalls, 0);
    // Checks the total and not just the calls from the layer, so a swapchain created from anywhere
    // would fail it.
    EXPECT_EQ(runtime()[RuntimeFunction::xrCreateSwapchain].calls, 0);
    EXPECT_EQ(runtime()[RuntimeFunction::xrCreateReferenceSpace].calls, 0);
    EXPECT_EQ(runtime().endFrameLayerCounts, std::vector<uint32_t>(kFrames, 0));
}

TEST(WithoutTheLayer, DisabledLayerIsNotLoaded) {
    const Session& run = theSession();
    EXPECT_FALSE(layerListed(run));
    expectEveryCallSucceeded(run);
    // The same table as with the layer, read the other way round: the loader now has nothing
    // between itself and the runtime, so each of these calls must come from it directly.
    for (const Expected& expected : kHooked) {
        EXPECT_EQ(runtime()[expected.function].fromLoader, expected.calls) << expected.name;
        EXPECT_EQ(runtime()[expected.function].fromLayer, 0) << expected.name;
    }
    EXPECT_EQ(run.device.immediateContextCalls, 0);
    EXPECT_EQ(runtime()[RuntimeFunction::xrCreateSwapchain].calls, 0);
}

}  // namespace
