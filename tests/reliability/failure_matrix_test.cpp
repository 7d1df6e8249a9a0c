// Every entry point of the next layer that the layer calls, missing, failing
// or answering with an unusual success code, from each point of a session
// on: instance and session setup, the first frames with the panel, a
// swapchain recreation for a new companion picture size, and the teardown.
// Then the Direct3D 11 device and the runtime's odd answers at setup.
//
// Each case plays the same two sessions through the real entry points and
// checks what the application and the runtime see: every call returns what
// the next layer returned (or the fixed code of a missing function), every
// frame reaches the runtime with the application's layers untouched, and
// each swapchain and space the layer created is destroyed exactly once by
// the end of its session, with the immediate context's reference released.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "layer/dispatch.h"
#include "layer_harness.h"
#include "reliability_support.h"
#include "xr_compare.h"

namespace {

enum class Fault { Missing, Failing, OddSuccess };
enum class Point { Setup, FirstFrame, Recreation, Teardown };

// Oddities of the device or of the runtime's answers, present from setup on.
enum class Oddity {
    None,
    NoImmediateContext,
    NullTextures,
    NullDevice,
    NoGraphicsBinding,
    NullSwapchainHandle,
    NullSessionHandle,
    LocalSpaceRefused,
    ViewSpaceRefused,
};

constexpr XrResult kFailure = XR_ERROR_SESSION_LOST;  // any failure code will do; this one is unusual

const char* const kEntryPoints[] = {
    "xrGetInstanceProcAddr",
    "xrCreateApiLayerInstance",
    "xrCreateSession",
    "xrDestroySession",
    "xrEndFrame",
    "xrWaitFrame",
    "xrCreateReferenceSpace",
    "xrDestroySpace",
    "xrCreateSwapchain",
    "xrDestroySwapchain",
    "xrEnumerateSwapchainImages",
    "xrAcquireSwapchainImage",
    "xrWaitSwapchainImage",
    "xrReleaseSwapchainImage",
    "xrLocateSpace",
    "xrGetInstanceProperties",
    "xrGetSystemProperties",
    "xrEnumerateSwapchainFormats",
};

// What the hooks answer when the next layer lacks the application's call.
const std::map<std::string, XrResult> kFixedWhenMissing = {
    {"xrCreateSession", XR_ERROR_INITIALIZATION_FAILED},
    {"xrWaitFrame", XR_ERROR_INITIALIZATION_FAILED},
    {"xrEndFrame", XR_ERROR_FUNCTION_UNSUPPORTED},
    {"xrDestroySession", XR_SUCCESS},
};

XrResult oddSuccessFor(const std::string& name) {
    return name == "xrWaitSwapchainImage" ? XR_TIMEOUT_EXPIRED : XR_SESSION_LOSS_PENDING;
}

struct Case {
    std::string entryPoint;  // empty for an oddity
    Fault fault = Fault::Missing;
    Point point = Point::Setup;
    Oddity oddity = Oddity::None;
    std::string name;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> allCases() {
    const char* faults[] = {"Missing", "Failing", "OddSuccess"};
    const char* points[] = {"AtSetup", "AtFirstFrame", "AtRecreation", "AtTeardown"};
    std::vector<Case> cases;
    Case baseline;
    baseline.name = "NothingWrong";
    cases.push_back(baseline);
    for (const char* entryPoint : kEntryPoints) {
        for (int f = 0; f < 3; ++f) {
            for (int p = 0; p < 4; ++p) {
                Case c;
                c.entryPoint = entryPoint;
                c.fault = static_cast<Fault>(f);
                c.point = static_cast<Point>(p);
                c.name = std::string(entryPoint + 2) + faults[f] + points[p];
                cases.push_back(c);
            }
        }
    }
    const std::pair<Oddity, const char*> oddities[] = {
        {Oddity::NoImmediateContext, "NoImmediateContext"},
        {Oddity::NullTextures, "NullTextures"},
        {Oddity::NullDevice, "NullDevice"},
        {Oddity::NoGraphicsBinding, "NoGraphicsBinding"},
        {Oddity::NullSwapchainHandle, "NullSwapchainHandle"},
        {Oddity::NullSessionHandle, "NullSessionHandle"},
        {Oddity::LocalSpaceRefused, "LocalSpaceRefused"},
        {Oddity::ViewSpaceRefused, "ViewSpaceRefused"},
    };
    for (const auto& [oddity, name] : oddities) {
        Case c;
        c.oddity = oddity;
        c.name = name;
        cases.push_back(c);
    }
    return cases;
}

template <typename T>
T xrStruct(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

class FailureMatrix : public ::testing::TestWithParam<Case> {
protected:
    LayerHarness harness;
    CompanionApp app;
    TelemetrySim telemetry;
    XrGraphicsBindingD3D11KHR binding = xrStruct<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);

    // The model of the next layer as the application would meet it.
    std::set<std::string> absent;  // missing from the point reached on
    bool nextLookupStored = true;  // the layer got a next xrGetInstanceProcAddr
    std::map<std::string, bool> frameFunctionResolved;
    std::size_t appFrames = 0;       // xrEndFrame calls of the application
    std::size_t expectedFrames = 0;  // of those, the ones the runtime must receive

    static FakeRuntime& rt() { return fakeRuntime(); }
    const Case& param() const { return GetParam(); }

    void SetUp() override {
        ASSERT_TRUE(app.create());
        app.publish(800, 450, 0x40);
        ASSERT_TRUE(telemetry.create());
        binding.device = &harness.device;
    }

    // The fault takes effect here when this is its point; it then holds to
    // the end of the case.
    void reach(Point point) {
        const Case& c = param();
        if (c.entryPoint.empty() || c.point != point)
            return;
        switch (c.fault) {
            case Fault::Missing:
                absent.insert(c.entryPoint);
                rt().missing.insert(c.entryPoint);
                if (point != Point::Setup)
                    clearDispatchEntry(c.entryPoint);
                break;
            case Fault::Failing:
                rt().results[c.entryPoint] = kFailure;
                break;
            case Fault::OddSuccess:
                rt().results[c.entryPoint] = oddSuccessFor(c.entryPoint);
                break;
        }
    }

    // A function that disappears after the layer resolved it: the layer's
    // entry goes null as if it had never been found.
    void clearDispatchEntry(const std::string& name) {
        std::lock_guard lock(layerState.hookMutex);
        NextDispatch& next = layerState.next;
#define TAMSELL_CLEAR(group, entry, hook) \
    if (name == #entry)                   \
        next.entry = nullptr;
        TAMSELL_NEXT_FUNCS(TAMSELL_CLEAR)
#undef TAMSELL_CLEAR
        if (frameFunctionResolved.count(name) != 0)
            frameFunctionResolved[name] = false;
        if (name == "xrGetInstanceProcAddr")
            nextLookupStored = false;
    }

    void applyOddities() {
        switch (param().oddity) {
            case Oddity::NoImmediateContext:
                harness.device.giveContext = false;
                break;
            case Oddity::NullTextures:
                rt().nullTextures = true;
                break;
            case Oddity::NullDevice:
                binding.device = nullptr;
                break;
            case Oddity::NullSwapchainHandle:
                rt().nullSwapchainHandle = true;
                break;
            case Oddity::NullSessionHandle:
                rt().nullSessionHandle = true;
                break;
            case Oddity::LocalSpaceRefused:
                rt().refusedSpaceTypes.insert(XR_REFERENCE_SPACE_TYPE_LOCAL);
                break;
            case Oddity::ViewSpaceRefused:
                rt().refusedSpaceTypes.insert(XR_REFERENCE_SPACE_TYPE_VIEW);
                break;
            case Oddity::None:
            case Oddity::NoGraphicsBinding:
                break;
        }
    }

    // What the application must get back from one of its four calls.
    XrResult expected(const std::string& name) const {
        const auto resolved = frameFunctionResolved.find(name);
        if (resolved == frameFunctionResolved.end() || !resolved->second)
            return kFixedWhenMissing.at(name);
        return rt().resultFor(name);
    }

    // Instance creation as the loader does it, with a next layer that may
    // lack its lookup or its creation function.
    XrResult createInstance() {
        auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
        XrApiLayerNextInfo nextInfo{};
        nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
        nextInfo.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
        nextInfo.structSize = sizeof(XrApiLayerNextInfo);
        nextInfo.nextGetInstanceProcAddr = absent.count("xrGetInstanceProcAddr") ? nullptr : fakeGetInstanceProcAddr;
        nextInfo.nextCreateApiLayerInstance =
            absent.count("xrCreateApiLayerInstance") ? nullptr : fakeCreateApiLayerInstance;
        XrApiLayerCreateInfo createInfo{};
        createInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
        createInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
        createInfo.structSize = sizeof(XrApiLayerCreateInfo);
        createInfo.nextInfo = &nextInfo;
        XrInstance created = XR_NULL_HANDLE;
        const XrResult result = harness.createApiLayerInstance(&info, &createInfo, &created);

        nextLookupStored = nextInfo.nextGetInstanceProcAddr != nullptr;
        const bool instanceMade = nextInfo.nextCreateApiLayerInstance != nullptr && result >= 0;
        for (const char* name : {"xrCreateSession", "xrDestroySession", "xrEndFrame", "xrWaitFrame"})
            frameFunctionResolved[name] = instanceMade && nextLookupStored && absent.count(name) == 0;
        if (instanceMade)
            harness.instance = created;
        return result;
    }

    XrResult expectedInstanceResult() const {
        if (absent.count("xrCreateApiLayerInstance") != 0)
            return XR_ERROR_INITIALIZATION_FAILED;
        return rt().resultFor("xrCreateApiLayerInstance");
    }

    void createSession() {
        auto info = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
        info.next = param().oddity == Oddity::NoGraphicsBinding ? nullptr : &binding;
        info.systemId = 1;
        const XrResult want = expected("xrCreateSession");
        harness.session = XR_NULL_HANDLE;
        EXPECT_EQ(harness.createSession(info), want) << "xrCreateSession";
    }

    void destroySession() {
        const XrResult want = expected("xrDestroySession");
        EXPECT_EQ(harness.destroySession(), want) << "xrDestroySession";
        expectBalancedLedger();
    }

    // One frame as the simulator sends it: two projection layers.
    void frame() {
        EXPECT_EQ(harness.waitFrame(), expected("xrWaitFrame")) << "xrWaitFrame";

        const XrResult want = expected("xrEndFrame");
        const std::size_t before = rt().frames.size();
        const XrResult got = harness.endFrame(2);
        ++appFrames;
        if (frameFunctionResolved["xrEndFrame"])
            ++expectedFrames;
        EXPECT_EQ(got, want) << "xrEndFrame";
        ASSERT_EQ(rt().frames.size(), before + (frameFunctionResolved["xrEndFrame"] ? 1 : 0))
            << "every frame reaches the runtime";
        if (rt().frames.size() > before)
            expectApplicationFrame(rt().frames.back());
        releaseKeys();
    }

    void chordFrame(int letter) {
        pressChord(letter);
        frame();
    }

    // The application's layers arrive as sent, in their order, with at most
    // the panel's quad after them, showing a swapchain that is alive.
    void expectApplicationFrame(const SubmittedFrame& submitted) {
        ASSERT_TRUE(submitted.hadInfo);
        EXPECT_EQ(submitted.info.type, XR_TYPE_FRAME_END_INFO);
        EXPECT_EQ(submitted.info.next, nullptr);
        EXPECT_EQ(submitted.info.displayTime, harness.displayTime);
        EXPECT_EQ(submitted.info.environmentBlendMode, XR_ENVIRONMENT_BLEND_MODE_OPAQUE);
        ASSERT_GE(submitted.layerPointers.size(), 2u);
        ASSERT_LE(submitted.layerPointers.size(), 3u);
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(submitted.layerPointers[i],
                      reinterpret_cast<const XrCompositionLayerBaseHeader*>(&harness.appLayers[i]));
            auto sent = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
            sent.space = reinterpret_cast<XrSpace>(uint64_t{0x9000} + i);
            EXPECT_TRUE(sameProjectionLayer(harness.appLayers[i], sent)) << "the application's layer changed";
        }
        if (submitted.layerPointers.size() == 3) {
            ASSERT_EQ(submitted.quads.size(), 1u);
            const XrCompositionLayerQuad& quad = submitted.quads[0];
            EXPECT_NE(quad.space, XR_NULL_HANDLE);
            const FakeSwapchain* shown = rt().findSwapchain(quad.subImage.swapchain);
            ASSERT_NE(shown, nullptr);
            EXPECT_FALSE(shown->destroyed);
            EXPECT_EQ(static_cast<uint32_t>(quad.subImage.imageRect.extent.width), shown->createInfo.width);
            EXPECT_EQ(static_cast<uint32_t>(quad.subImage.imageRect.extent.height), shown->createInfo.height);
        }
    }

    int destroyCalls(const char* function, uint64_t handle) const {
        int n = 0;
        for (const FakeCall& call : rt().calls)
            n += call.name == function && call.handle == handle ? 1 : 0;
        return n;
    }

    // Everything the layer created so far is gone, once each, before the
    // session that owned it; the context's references are back where the
    // simulator left them.
    void expectBalancedLedger() {
        const bool swapchainsDestroyable = absent.count("xrDestroySwapchain") == 0;
        const bool spacesDestroyable = absent.count("xrDestroySpace") == 0;
        std::set<uint64_t> created;
        for (const FakeSwapchain& swapchain : rt().swapchains) {
            const uint64_t handle = reinterpret_cast<uint64_t>(swapchain.handle);
            created.insert(handle);
            if (rt().nullSwapchainHandle)
                continue;  // handed out as null: the layer never knew it
            const int n = destroyCalls("xrDestroySwapchain", handle);
            EXPECT_LE(n, 1) << "swapchain destroyed twice";
            if (swapchainsDestroyable) {
                EXPECT_EQ(n, 1) << "swapchain left alive";
            }
        }
        for (const FakeSpace& space : rt().spaces) {
            const uint64_t handle = reinterpret_cast<uint64_t>(space.handle);
            created.insert(handle);
            const int n = destroyCalls("xrDestroySpace", handle);
            EXPECT_LE(n, 1) << "space destroyed twice";
            if (spacesDestroyable) {
                EXPECT_EQ(n, 1) << "space left alive";
            }
        }
        std::size_t lastDestroy = 0, lastSessionEnd = 0;
        for (std::size_t i = 0; i < rt().calls.size(); ++i) {
            const FakeCall& call = rt().calls[i];
            if (call.name == "xrDestroySwapchain" || call.name == "xrDestroySpace") {
                EXPECT_EQ(created.count(call.handle), 1u) << call.name << " of a handle the runtime never gave";
                lastDestroy = i;
            }
            if (call.name == "xrDestroySession")
                lastSessionEnd = i;
        }
        if (lastSessionEnd != 0) {
            EXPECT_LT(lastDestroy, lastSessionEnd) << "a swapchain or space outlived its session";
        }
        EXPECT_EQ(harness.device.context.refs, 1u) << "the immediate context's reference is not released exactly once";
        EXPECT_EQ(harness.device.refs, 1u) << "the borrowed device's count changed";
    }

    void expectImagesNotHeldTwice() const {
        if (rt().resultFor("xrReleaseSwapchainImage") < 0)
            return;  // a refused release leaves the fake's count behind
        for (const FakeSwapchain& swapchain : rt().swapchains)
            EXPECT_LE(swapchain.images.acquiredCount, 1u) << "an image acquired again before its release";
        // Whatever else fails, the layer's image calls and quads keep the
        // rules the Wine stages' runtime refuses a frame for.
        std::string broken;
        for (const std::string& rule : rt().violations)
            broken += rule + "; ";
        EXPECT_TRUE(broken.empty()) << broken;
    }

    // Setup, panel on, car anchor, recreation for a new picture size, teardown.
    void firstSession() {
        reach(Point::Setup);
        applyOddities();
        harness.attach();
        ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
        const XrResult instance = createInstance();
        EXPECT_EQ(instance, expectedInstanceResult()) << "instance creation";
        if (harness.instance == XR_NULL_HANDLE)
            return;  // no instance: the application cannot go on
        createSession();
        frame();
        frame();

        reach(Point::FirstFrame);
        chordFrame(vk::V);  // panel on; the transition frame
        frame();
        frame();
        chordFrame(vk::F);  // anchored to the car: xrLocateSpace every frame from here
        frame();
        frame();

        reach(Point::Recreation);
        app.publish(640, 360, 0x41);
        frame();  // the size change is noticed: no panel in this frame
        frame();
        frame();

        reach(Point::Teardown);
        destroySession();
    }

    // The next session starts afresh with whatever the runtime lacks.
    void secondSession() {
        createSession();
        chordFrame(vk::V);
        frame();
        frame();
        destroySession();
    }
};

TEST_P(FailureMatrix, CallsFramesAndResourcesStayIntact) {
    firstSession();
    if (harness.instance != XR_NULL_HANDLE) {
        secondSession();
        EXPECT_EQ(appFrames, 14u);
    }
    harness.detach();

    EXPECT_EQ(rt().frames.size(), expectedFrames);
    expectBalancedLedger();
    expectImagesNotHeldTwice();
    for (const std::string& line : harness.logMessages())
        EXPECT_EQ(line.find("excepcion interna"), std::string::npos) << line;

    if (GetParam().name == "NothingWrong") {
        // The sessions do reach what the faults aim at: panel frames, the
        // car anchor, a recreation and uploads.
        std::size_t panelFrames = 0;
        for (const SubmittedFrame& submitted : rt().frames)
            panelFrames += submitted.quads.size();
        EXPECT_EQ(panelFrames, 9u);
        // One at each setup, and one in each session for the 640 x 360 picture.
        EXPECT_EQ(rt().swapchains.size(), 4u);
        EXPECT_GE(rt().count("xrLocateSpace"), 4);
        EXPECT_FALSE(harness.device.context.updates.empty());
        EXPECT_EQ(rt().spaces.size(), 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, FailureMatrix, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
