// The loader-facing surface, driven through the export as the loader does.
#include <gtest/gtest.h>

#include <cstring>

#include "layer/dispatch.h"
#include "layer/hooks.h"
#include "layer_harness.h"

namespace {

// Drives the layer's negotiation export, its name lookup and its instance creation against a fake
// next layer, and checks results, written fields, forwarded calls and log lines. The builders at
// the top make inputs the layer accepts, so a test changes just the field it is about. Control
// follows the loader's order: negotiate, look names up, create an instance, look names up again.
// The next layer's entry points are kept in layerState, and the fake records what reaches it in
// fakeRuntime(). Both are global, so each test builds its own LayerHarness before touching the
// layer, and loops with independent cases build one per case.
XrNegotiateLoaderInfo loaderInfo(uint32_t minInterface, uint32_t maxInterface) {
    XrNegotiateLoaderInfo info{};
    info.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
    info.structVersion = XR_LOADER_INFO_STRUCT_VERSION;
    info.structSize = sizeof(info);
    info.minInterfaceVersion = minInterface;
    info.maxInterfaceVersion = maxInterface;
    info.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.maxApiVersion = XR_MAKE_VERSION(1, 1023, 4095);
    return info;
}

// The defaults form a request the layer accepts; a refusal case overrides one argument. The output
// fields stay zero, so a value found there after the call was written by the layer.
XrNegotiateApiLayerRequest layerRequest(uint32_t structVersion = XR_API_LAYER_INFO_STRUCT_VERSION,
                                        XrLoaderInterfaceStructs type = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST) {
    XrNegotiateApiLayerRequest request{};
    request.structType = type;
    request.structVersion = structVersion;
    request.structSize = sizeof(request);
    return request;
}

// A recognisable non-null value that is compared but never called. It tells an output the layer
// left alone from one it set to null, which a null starting value could not do.
const PFN_xrVoidFunction kUntouched = reinterpret_cast<PFN_xrVoidFunction>(0x5151);

}  // namespace

// A range is accepted when it contains 1, wherever its ends lie: [0,5] passes because 0 <= 1 <= 5,
// and [1,0xFFFFFFFF] shows that the largest maximum is no special case.
TEST(Negotiation, AcceptsLoadersOfferingVersionOne) {
    struct Case {
        uint32_t minInterface, maxInterface;
    } cases[] = {{1, 1}, {0, 5}, {0, 1}, {1, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.minInterface << "," << c.maxInterface << "]");
        // Built anew for each range because the log is compared as a whole below: a line left by
        // an earlier case would make the list too long.
        LayerHarness harness;
        const XrNegotiateLoaderInfo info = loaderInfo(c.minInterface, c.maxInterface);
        XrNegotiateApiLayerRequest request = layerRequest();
        ASSERT_EQ(xrNegotiateLoaderApiLayerInterface(&info, "XR_APILAYER_TAMSELL_overlay", &request), XR_SUCCESS);
        EXPECT_EQ(request.layerInterfaceVersion, 1u);
        // The packed form has 16 bits of major, 16 of minor and 32 of patch, so 0x0001, 0x0001 and
        // 0x0000002B read as 1.1.43.
        EXPECT_EQ(request.layerApiVersion, 0x000100010000002BULL);
        EXPECT_EQ(request.getInstanceProcAddr, &layerGetInstanceProcAddr);
        EXPECT_EQ(request.createApiLayerInstance, &layerCreateApiLayerInstance);
        // The request's own header is the loader's business.
        EXPECT_EQ(request.structType, XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST);
        EXPECT_EQ(request.structSize, sizeof(request));
        EXPECT_EQ(
            harness.logMessages(),
            std::vector<std::string>{"xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)"});
    }
}

// Each row breaks one condition and keeps the rest valid. The two ranges miss version 1 from
// either side: [2,3] starts above it and [0,0] ends below it.
TEST(Negotiation, RefusesWithoutWritingOrLogging) {
    const XrNegotiateLoaderInfo good = loaderInfo(1, 1);
    const XrNegotiateLoaderInfo tooNew = loaderInfo(2, 3);
    const XrNegotiateLoaderInfo maxZero = loaderInfo(0, 0);
    struct Case {
        const char* what;
        const XrNegotiateLoaderInfo* info;
        XrNegotiateApiLayerRequest request;
        bool nullRequest;
    } cases[] = {
        {"interfaces [2,3]", &tooNew, layerRequest(), false},
        {"maximum 0", &maxZero, layerRequest(), false},
        {"request structVersion 2", &good, layerRequest(2), false},
        {"request of the runtime's type", &good, layerRequest(1, XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST), false},
        {"null loader info", nullptr, layerRequest(), false},
        {"null request", &good, layerRequest(), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerHarness harness;
        // A byte copy taken before the call, so that a refusal that had already filled in some
        // output field shows up in the memcmp.
        XrNegotiateApiLayerRequest before = c.request;
        // In the null row the case's own request is never passed, so its comparison holds
        // trivially; what that row proves is the error code and the silent log.
        XrResult result = xrNegotiateLoaderApiLayerInterface(c.info, "layer", c.nullRequest ? nullptr : &c.request);
        EXPECT_EQ(result, XR_ERROR_INITIALIZATION_FAILED);
        EXPECT_EQ(std::memcmp(&before, &c.request, sizeof(before)), 0);
        EXPECT_TRUE(harness.logLines().empty());
    }
}

// Pins down what negotiation does not look at: the loader info's type, version and size, its API
// range and the request's size. The API range here is even empty, from 9.0.0 down to 0, and the
// call still succeeds. Adding a check on one of these fields would break this test.
TEST(Negotiation, IgnoresTheLoaderInfoHeaderAndApiVersions) {
    LayerHarness harness;
    XrNegotiateLoaderInfo info = loaderInfo(1, 1);
    info.structType = XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED;
    info.structVersion = 7;
    info.structSize = 3;
    info.minApiVersion = XR_MAKE_VERSION(9, 0, 0);
    info.maxApiVersion = 0;
    XrNegotiateApiLayerRequest request = layerRequest();
    request.structSize = 1;
    EXPECT_EQ(xrNegotiateLoaderApiLayerInterface(&info, "x", &request), XR_SUCCESS);
}

// The name goes into the log line alone, so a null one is replaced by a question mark and does not
// fail the negotiation.
TEST(Negotiation, NullLayerNameIsLoggedAsQuestionMark) {
    LayerHarness harness;
    const XrNegotiateLoaderInfo info = loaderInfo(1, 1);
    XrNegotiateApiLayerRequest request = layerRequest();
    ASSERT_EQ(xrNegotiateLoaderApiLayerInterface(&info, nullptr, &request), XR_SUCCESS);
    EXPECT_EQ(harness.logMessages(), std::vector<std::string>{"xrNegotiateLoaderApiLayerInterface OK (layer=?)"});
}

// Pairs a name with the exact function the lookup must return for it.
struct HookedName {
    const char* name;
    PFN_xrVoidFunction function;
};

// The names the layer answers itself. asVoid brings the differing signatures to the one pointer
// type that the lookup returns, so they can be compared. A newly hooked name needs a row here, and
// its resolution from the next layer changes the expected lookup lists in this file.
const HookedName kHookedNames[] = {
    {"xrCreateApiLayerInstance", asVoid(&layerCreateApiLayerInstance)},
    {"xrCreateSession", asVoid(&hookCreateSession)},
    {"xrDestroySession", asVoid(&hookDestroySession)},
    {"xrEndFrame", asVoid(&hookEndFrame)},
    {"xrWaitFrame", asVoid(&hookWaitFrame)},
};

TEST(Lookup, HandsOutTheHooksForAnyHandleBeforeAndAfterAnInstance) {
    LayerHarness harness;
    harness.attach();
    ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
    // The last handle was never given out by the fake. Getting the hook for it too shows that the
    // handle plays no part in answering a hooked name.
    const XrInstance handles[] = {XR_NULL_HANDLE, kFakeInstance, reinterpret_cast<XrInstance>(0xDEAD)};
    for (int phase = 0; phase < 2; ++phase) {
        if (phase == 1) {
            // Creation happens between the phases, so the same 15 lookups (five names, three
            // handles) run once without and once with a linked next layer.
            ASSERT_EQ(harness.createInstance(), XR_SUCCESS);
        }
        for (const HookedName& hooked : kHookedNames) {
            for (XrInstance handle : handles) {
                SCOPED_TRACE(testing::Message() << hooked.name << " phase " << phase << " handle " << handle);
                // Set again for every lookup; otherwise the pointer from the previous handle could
                // satisfy the comparison.
                PFN_xrVoidFunction function = kUntouched;
                EXPECT_EQ(harness.getInstanceProcAddr(handle, hooked.name, &function), XR_SUCCESS);
                EXPECT_EQ(function, hooked.function);
            }
        }
    }
    // Only instance creation's own resolutions reached the next layer: the
    // runtime's extensions, then the frame functions.
    EXPECT_EQ(fakeRuntime().lookups,
              (std::vector<std::string>{"xrEnumerateInstanceExtensionProperties", "xrCreateSession", "xrDestroySession",
                                        "xrEndFrame", "xrWaitFrame", "xrGetInstanceProperties"}));
}

// With no next layer stored yet there is nobody to forward to, so a name that isn't hooked is
// refused and the output is not written. The near misses show that matching is exact: neither a
// change of case nor a trailing character finds a hook.
TEST(Lookup, OtherNamesAreRefusedBeforeAnInstance) {
    LayerHarness harness;
    harness.attach();
    ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
    const char* names[] = {"xrBeginFrame", "xrGetInstanceProcAddr", "xrendframe", "xrEndFrame2", "", nullptr};
    for (const char* name : names) {
        // The list ends in a null pointer, which must not be turned into trace text.
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        PFN_xrVoidFunction function = kUntouched;
        EXPECT_EQ(harness.getInstanceProcAddr(XR_NULL_HANDLE, name, &function), XR_ERROR_FUNCTION_UNSUPPORTED);
        EXPECT_EQ(function, kUntouched);
    }
    EXPECT_TRUE(fakeRuntime().lookups.empty());
}

TEST(Lookup, AfterAnInstanceOtherNamesGoToTheNextLayerUnchanged) {
    LayerHarness harness;
    harness.start();
    // start() has already made the creation's own lookups, so the final count is taken relative to
    // this.
    const std::size_t before = fakeRuntime().lookups.size();
    const char* names[] = {"xrBeginFrame", "xrGetInstanceProcAddr", "xrEndframe",         "XREndFrame",
                           "xrEndFrameX",  "xrWaitFrame ",          "xrCreateSessionKHR", ""};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        PFN_xrVoidFunction expected = nullptr;
        // Asks the fake directly for the pointer the layer should pass on. This call is recorded
        // as well, so the checks on the last entry below would hold even if the layer forwarded
        // nothing; the total after the loop is what rules that out.
        fakeGetInstanceProcAddr(kFakeInstance, name, &expected);
        PFN_xrVoidFunction function = kUntouched;
        EXPECT_EQ(harness.getInstanceProcAddr(kFakeInstance, name, &function), XR_SUCCESS);
        EXPECT_EQ(function, expected);
        EXPECT_EQ(fakeRuntime().lookups.back(), name);
        EXPECT_EQ(fakeRuntime().lookupInstances.back(), reinterpret_cast<uint64_t>(kFakeInstance));
    }
    // Two entries a name, one from the direct call and one through the layer: 8 names give 16. A
    // layer that answered by itself would leave 8.
    EXPECT_EQ(fakeRuntime().lookups.size(), before + 2 * std::size(names));
}

TEST(Lookup, ForwardsTheNextLayersResultAndNullNames) {
    LayerHarness harness;
    harness.start();
    fakeRuntime().missing.insert("xrBeginFrame");
    PFN_xrVoidFunction function = kUntouched;
    EXPECT_EQ(harness.getInstanceProcAddr(kFakeInstance, "xrBeginFrame", &function), XR_ERROR_FUNCTION_UNSUPPORTED);
    // The sentinel has become null, so the next layer's write came through along with its error. A
    // refusal made by the layer itself would have left the sentinel, as it does before an
    // instance.
    EXPECT_EQ(function, nullptr);

    fakeRuntime().results["xrGetInstanceProcAddr"] = XR_ERROR_HANDLE_INVALID;
    // A null name is not filtered once a next layer is linked: the forced error comes back, and
    // the fake notes that the name it got was null.
    EXPECT_EQ(harness.getInstanceProcAddr(XR_NULL_HANDLE, nullptr, &function), XR_ERROR_HANDLE_INVALID);
    ASSERT_FALSE(fakeRuntime().lookupNullNames.empty());
    EXPECT_TRUE(fakeRuntime().lookupNullNames.back());
}

TEST(InstanceCreation, ForwardsACopyAdvancedByOneAndResolvesTheFrameFunctions) {
    LayerHarness harness;
    harness.attach();
    ASSERT_EQ(harness.negotiate(), XR_SUCCESS);

    // The second link of the chain. The layer consumes the first link itself and must hand this
    // one on as the head of the list.
    XrApiLayerNextInfo beyond{};
    beyond.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    std::strcpy(beyond.layerName, "beyond");
    XrApiLayerNextInfo nextInfo{};
    nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    nextInfo.structVersion = 1;
    nextInfo.structSize = sizeof(nextInfo);
    nextInfo.nextGetInstanceProcAddr = fakeGetInstanceProcAddr;
    nextInfo.nextCreateApiLayerInstance = fakeCreateApiLayerInstance;
    nextInfo.next = &beyond;
    XrApiLayerCreateInfo createInfo{};
    createInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    createInfo.structVersion = 1;
    createInfo.structSize = sizeof(createInfo);
    createInfo.loaderInstance = reinterpret_cast<void*>(0x4242);
    // Fills the path with a repeating alphabet up to its last byte, which stays zero as the
    // terminator. A copy that stopped early or shifted the text would then differ in the memcmp,
    // where a short path followed by zeros might not.
    for (std::size_t i = 0; i < sizeof(createInfo.settings_file_location) - 1; ++i) {
        createInfo.settings_file_location[i] = static_cast<char>('a' + i % 26);
    }
    createInfo.nextInfo = &nextInfo;
    // Kept to prove that the advance to the next link was made in the layer's copy and not in the
    // loader's structure.
    const XrApiLayerCreateInfo loaderCopy = createInfo;
    XrInstanceCreateInfo appInfo{};
    appInfo.type = XR_TYPE_INSTANCE_CREATE_INFO;

    XrInstance instance = XR_NULL_HANDLE;
    ASSERT_EQ(harness.createApiLayerInstance(&appInfo, &createInfo, &instance), XR_SUCCESS);
    EXPECT_EQ(instance, kFakeInstance);

    // The loader's structure is left alone; the next layer's copy differs in nextInfo only.
    EXPECT_EQ(std::memcmp(&loaderCopy, &createInfo, sizeof(createInfo)), 0);
    ASSERT_EQ(fakeRuntime().createApiLayerInfos.size(), 1u);
    XrApiLayerCreateInfo received = fakeRuntime().createApiLayerInfos[0];
    EXPECT_EQ(received.nextInfo, &beyond);
    // Undoes the one permitted difference, so the comparison that follows covers every other byte
    // of the structure.
    received.nextInfo = createInfo.nextInfo;
    EXPECT_EQ(std::memcmp(&received, &createInfo, sizeof(createInfo)), 0);
    ASSERT_EQ(fakeRuntime().instanceCreateInfos.size(), 1u);
    // Compares the address: the application's structure is passed through as it is, not copied.
    EXPECT_EQ(fakeRuntime().instanceCreateInfos[0], &appInfo);

    // Before the creation the runtime's extensions, a global function (no
    // instance); then the frame functions and the runtime's properties, in
    // this order, with the new instance.
    EXPECT_EQ(fakeRuntime().lookups,
              (std::vector<std::string>{"xrEnumerateInstanceExtensionProperties", "xrCreateSession", "xrDestroySession",
                                        "xrEndFrame", "xrWaitFrame", "xrGetInstanceProperties"}));
    ASSERT_FALSE(fakeRuntime().lookupInstances.empty());
    // Zero is the null handle, as no instance exists yet when the extensions are asked for.
    EXPECT_EQ(fakeRuntime().lookupInstances[0], 0u);
    for (std::size_t i = 1; i < fakeRuntime().lookupInstances.size(); ++i)
        EXPECT_EQ(fakeRuntime().lookupInstances[i], reinterpret_cast<uint64_t>(kFakeInstance));
    EXPECT_NE(layerState.next.xrCreateSession, nullptr);
    EXPECT_NE(layerState.next.xrDestroySession, nullptr);
    EXPECT_NE(layerState.next.xrEndFrame, nullptr);
    EXPECT_NE(layerState.next.xrWaitFrame, nullptr);
    EXPECT_EQ(layerState.next.xrGetInstanceProcAddr, &fakeGetInstanceProcAddr);
    EXPECT_EQ(layerState.next.xrCreateApiLayerInstance, &fakeCreateApiLayerInstance);
    const std::vector<std::string> log = harness.logMessages();
    ASSERT_GE(log.size(), 2u);
    // The link line comes before the runtime's name, so these two are read from the end; earlier
    // lines, such as the one from negotiation, don't matter here.
    EXPECT_EQ(log[log.size() - 2], "Capa vinculada. xrEndFrame/xrWaitFrame interceptados.");
    EXPECT_EQ(log.back(), "Runtime: Fake Runtime 1.2.3");
}

// A next layer can fail in two ways: by returning an error, or by reporting success with a null
// handle. In both the frame functions must not be resolved, since there is no instance to resolve
// them with.
TEST(InstanceCreation, FailuresLeaveTheFrameEntriesEmpty) {
    struct Case {
        const char* what;
        XrResult forced;
        bool nullHandle;
    } cases[] = {
        {"next creation fails", XR_ERROR_RUNTIME_FAILURE, false},
        {"next creation gives a null handle", XR_SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerHarness harness;
        harness.attach();
        ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
        if (c.forced != XR_SUCCESS)
            fakeRuntime().results["xrCreateApiLayerInstance"] = c.forced;
        fakeRuntime().nullInstanceHandle = c.nullHandle;
        // The next layer's result is returned unchanged, so in the null handle case the caller
        // still sees XR_SUCCESS.
        EXPECT_EQ(harness.createInstance(), c.forced);
        EXPECT_EQ(layerState.next.xrCreateSession, nullptr);
        EXPECT_EQ(layerState.next.xrDestroySession, nullptr);
        EXPECT_EQ(layerState.next.xrEndFrame, nullptr);
        EXPECT_EQ(layerState.next.xrWaitFrame, nullptr);
        // Only the runtime's extensions were asked for, before the creation.
        EXPECT_EQ(fakeRuntime().lookups, std::vector<std::string>{"xrEnumerateInstanceExtensionProperties"});
        // Drops the entry made during creation, so the last check sees just the lookup made after
        // the failure.
        fakeRuntime().lookups.clear();
        for (const std::string& line : harness.logMessages())
            EXPECT_EQ(line.find("Capa vinculada"), std::string::npos);

        // The next lookup was stored before the call went on.
        PFN_xrVoidFunction function = nullptr;
        // A name that isn't hooked is now forwarded, where it was refused before any creation:
        // what counts is the stored next lookup, not whether creation succeeded.
        EXPECT_EQ(harness.getInstanceProcAddr(XR_NULL_HANDLE, "xrBeginFrame", &function), XR_SUCCESS);
        EXPECT_NE(function, nullptr);
        EXPECT_EQ(fakeRuntime().lookups, std::vector<std::string>{"xrBeginFrame"});
    }
}

// The link has a creation function but no lookup. Creation still succeeds, the frame entries stay
// null, and no runtime line follows because its function cannot be resolved.
TEST(InstanceCreation, WithoutTheNextLookupStillLinksAndLogs) {
    LayerHarness harness;
    XrApiLayerNextInfo nextInfo{};
    nextInfo.nextCreateApiLayerInstance = fakeCreateApiLayerInstance;
    XrApiLayerCreateInfo createInfo{};
    createInfo.nextInfo = &nextInfo;
    XrInstance instance = XR_NULL_HANDLE;
    EXPECT_EQ(layerCreateApiLayerInstance(nullptr, &createInfo, &instance), XR_SUCCESS);
    EXPECT_EQ(layerState.next.xrEndFrame, nullptr);
    EXPECT_EQ(harness.logMessages(), std::vector<std::string>{"Capa vinculada. xrEndFrame/xrWaitFrame interceptados."});
}

TEST(InstanceCreation, RefusesWithoutCreateInfoOrNextInfo) {
    LayerHarness harness;
    // Value initialisation leaves nextInfo null, which is the second refusal below.
    XrApiLayerCreateInfo noNext{};
    XrInstance instance = XR_NULL_HANDLE;
    EXPECT_EQ(layerCreateApiLayerInstance(nullptr, nullptr, &instance), XR_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(layerCreateApiLayerInstance(nullptr, &noNext, &instance), XR_ERROR_INITIALIZATION_FAILED);
    // The refusal comes before anything is stored or called, so a refused creation leaves no
    // half-linked state behind.
    EXPECT_EQ(layerState.next.xrGetInstanceProcAddr, nullptr);
    EXPECT_TRUE(fakeRuntime().calls.empty());
    EXPECT_TRUE(harness.logLines().empty());
}

// Which runtime the panel met, in one line right after the instance exists.
TEST(InstanceCreation, NamesTheRuntimeOnceInTheSimulatorOnly) {
    struct Case {
        const char* what;
        const char* executable;
        std::string name;
        // The widest values guard the formatting: a patch of 4000000000 is above 2147483647, so
        // printing it as a signed 32-bit number would come out negative.
        XrVersion version;
        bool missing;
        XrResult result;
        const char* line;  // nullptr: no line, and no call in a foreign process
    } cases[] = {
        {"SteamVR", "C:\\iRacing\\iRacingSim64DX11.exe", "SteamVR/OpenXR", XR_MAKE_VERSION(2, 7, 4), false, XR_SUCCESS,
         "Runtime: SteamVR/OpenXR 2.7.4"},
        {"wide fields", "C:\\iRacing\\iRacingSim64DX11.exe", "Rt", XR_MAKE_VERSION(65535, 65535, 4000000000u), false,
         XR_SUCCESS, "Runtime: Rt 65535.65535.4000000000"},
        {"control bytes and high bytes", "C:\\iRacing\\iRacingSim64DX11.exe", "a\nb\t\xC3\xA9",
         XR_MAKE_VERSION(1, 0, 0), false, XR_SUCCESS, "Runtime: a?b??? 1.0.0"},
        {"no entry point", "C:\\iRacing\\iRacingSim64DX11.exe", "X", XR_MAKE_VERSION(1, 0, 0), true, XR_SUCCESS,
         nullptr},
        {"the call fails", "C:\\iRacing\\iRacingSim64DX11.exe", "X", XR_MAKE_VERSION(1, 0, 0), false,
         XR_ERROR_RUNTIME_FAILURE, nullptr},
        {"another program", "C:\\Games\\other.exe", "X", XR_MAKE_VERSION(1, 0, 0), false, XR_SUCCESS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The executable path is what makes the process the simulator or a foreign program to the
        // layer.
        LayerHarness harness(c.executable);
        fakeRuntime().runtimeName = c.name;
        fakeRuntime().runtimeVersion = c.version;
        if (c.missing)
            fakeRuntime().missing.insert("xrGetInstanceProperties");
        fakeRuntime().results["xrGetInstanceProperties"] = c.result;
        harness.start();
        const std::vector<std::string> log = harness.logMessages();
        ASSERT_FALSE(log.empty());
        if (c.line != nullptr) {
            EXPECT_EQ(log.back(), c.line);
        } else {
            // With no runtime line, the link line stays last; this holds in a foreign process too,
            // where the layer still links.
            EXPECT_EQ(log.back(), "Capa vinculada. xrEndFrame/xrWaitFrame interceptados.");
        }
        // A call that fails still counts as asked, so that row expects 1. A missing entry point or
        // another program expects 0, as the function is never reached.
        const bool asked = std::string(c.executable).find("iRacing") != std::string::npos && !c.missing;
        EXPECT_EQ(fakeRuntime().count("xrGetInstanceProperties"), asked ? 1 : 0);
    }
}

TEST(InstanceCreation, ANameThatFillsItsArrayIsReadNoFurther) {
    LayerHarness harness;
    // The fake copies what fits: the array then holds no terminating zero.
    fakeRuntime().runtimeName = std::string(XR_MAX_RUNTIME_NAME_SIZE + 40, 'n');
    // The name is 40 characters longer than its array, so the logged line must stop at exactly the
    // array's size. Reading on to a zero would add bytes from beyond the array before the version.
    harness.start();
    const std::vector<std::string> log = harness.logMessages();
    EXPECT_EQ(log.back(), "Runtime: " + std::string(XR_MAX_RUNTIME_NAME_SIZE, 'n') + " 1.2.3");
}
