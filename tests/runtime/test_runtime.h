// tamsell_test_runtime.dll: the Direct3D 11 OpenXR runtime of the Wine
// stages. The real Khronos loader loads it from a runtime manifest; the story
// (tests/e2e) and the frame-tail benchmark load it themselves and play the
// loader. What a test reads back or sets is reached with GetProcAddress:
// plain C records, because the modules each carry their own C++ runtime.
//
// The knobs start from the environment when the runtime is negotiated, and a
// program that loaded the runtime itself may change them afterwards
// (testRuntimeKnobs):
//   TAMSELL_TEST_RUNTIME_FORMATS     swapchain formats it offers, in order,
//                                    e.g. "91,29"; "none" for an empty list
//                                    (default "87,91,28,29")
//   TAMSELL_TEST_RUNTIME_MAX_LAYERS  maxLayerCount (default 16); xrEndFrame
//                                    refuses more layers with -24
//   TAMSELL_TEST_RUNTIME_COLOR_SCALE "1": XR_KHR_composition_layer_color_scale_bias
//                                    is listed among the instance extensions
//                                    (default: only XR_KHR_D3D11_enable)
// Like a strict runtime it refuses an instance that enables an extension it
// does not list (XR_ERROR_EXTENSION_NOT_PRESENT), and a quad whose `next`
// chain holds a colour scale the instance did not enable, or anything else
// (a violation, XR_ERROR_VALIDATION_FAILURE).
#pragma once

#include <cstdint>

#include "platform/xr.h"

extern "C" {

inline constexpr const char* kTestRuntimeLibrary = "tamsell_test_runtime.dll";
inline constexpr const char* kTestRuntimeName = "Tamsell Test Runtime";  // version 1.2.3

struct TestRuntimeKnobs {
    int64_t formats[16];
    uint32_t formatCount;
    uint32_t maxLayerCount;
    uint32_t imagesPerSwapchain;  // 1 to 8
    XrPosef headPose;             // where VIEW stands in LOCAL
    // One-shot: the next xrEndFrame that breaks no rule fails with this, the
    // next xrWaitSwapchainImage answers this (e.g. XR_TIMEOUT_EXPIRED).
    int32_t failNextEndFrame;
    int32_t nextWaitResult;
    // Non-zero: the colour scale extension is listed. Read at each
    // xrEnumerateInstanceExtensionProperties and xrCreateInstance.
    int32_t offerColourScale;
};

struct TestRuntimeFrame {
    int32_t result;  // what xrEndFrame returned
    uint32_t layerCount;
    const void* frameEndInfo;     // the pointer xrEndFrame was given
    const void* firstLayers[4];   // the first layer pointers, as given
    int32_t firstLayerTypes[4];   // their structure types (0 for a null one)
    int32_t quadIndex;            // position of the first quad layer, or -1
    int32_t quadImage;            // image last released on the quad's swapchain, or -1
    XrCompositionLayerQuad quad;  // a copy of the first quad layer
    XrTime displayTime;
    uint32_t acquiresBefore;  // image calls since the previous frame
    uint32_t releasesBefore;
    // Every quad layer (the layer's panels), in order, with the image each
    // shows: its swapchain's last released one, or -1.
    uint32_t quadCount;
    XrCompositionLayerQuad quads[8];  // each with its layerFlags; `next` as given (it dangles later)
    int32_t quadImages[8];
    // Beside `quads`: the XrCompositionLayerColorScaleBiasKHR chained to each
    // quad (`next` cleared), when quadHasColourScale is non-zero.
    XrCompositionLayerColorScaleBiasKHR quadColourScales[8];
    int32_t quadHasColourScale[8];
};

struct TestRuntimeSummary {
    uint32_t frames;
    uint32_t swapchainsCreated;
    int64_t lastSwapchainFormat;  // 0 before any swapchain
    uint32_t swapchainsRefused;   // refused for a format outside the list
    uint32_t acquireCalls;
    uint32_t violations;  // broken call orders and unknown handles
    char firstViolation[160];
    uint32_t waitCalls;
    uint32_t releaseCalls;
    XrInstance instance;        // the live one, or null
    XrSession session;          // the live one, or null
    const void* sessionDevice;  // the device of the last session's D3D11 binding
    XrTime lastPredictedTime;   // what the last xrWaitFrame predicted
    // The extensions the last xrCreateInstance enabled, in order, separated
    // by spaces; and whether the colour scale's was among them.
    char enabledExtensions[256];
    int32_t colourScaleEnabled;
    uint32_t instancesRefused;  // xrCreateInstance refused for an extension not listed
};

struct TestRuntimeSwapchain {
    XrSwapchain handle;
    XrSwapchainCreateInfo info;  // `next` cleared
    uint32_t imageCount;
    int32_t destroyed;
    uint32_t createdAtFrame;  // frames submitted before its creation
};

struct TestRuntimeSpace {
    XrSpace handle;
    XrReferenceSpaceCreateInfo info;  // `next` cleared
    int32_t destroyed;
};

struct TestRuntimeLocate {
    XrSpace space;
    XrSpace baseSpace;
    XrTime time;
};

struct TestRuntimeText {
    char text[160];
};

// Every record, valid until the next call into the runtime.
struct TestRuntimeRecords {
    TestRuntimeSummary summary;
    const TestRuntimeFrame* frames;
    uint32_t frameCount;
    const TestRuntimeSwapchain* swapchains;  // in order of creation
    uint32_t swapchainCount;
    const TestRuntimeSpace* spaces;
    uint32_t spaceCount;
    const TestRuntimeLocate* locates;
    uint32_t locateCount;
    // The calls that create or destroy, in order, e.g. "xrDestroySwapchain 2".
    const TestRuntimeText* lifecycleCalls;
    uint32_t lifecycleCount;
    const TestRuntimeText* violations;
    uint32_t violationCount;
};

typedef void(__cdecl* PFN_testRuntimeSummary)(TestRuntimeSummary* summary);
typedef int(__cdecl* PFN_testRuntimeFrame)(uint32_t index, TestRuntimeFrame* frame);
// Copies the quad's last released image (width x height x 4 bytes, rows
// without padding) into `pixels`; 0 when there is none or it does not fit.
typedef int(__cdecl* PFN_testRuntimeReadQuad)(uint8_t* pixels, uint32_t capacity, uint32_t* width, uint32_t* height);
// The same for any image of a swapchain that is alive.
typedef int(__cdecl* PFN_testRuntimeReadImage)(XrSwapchain swapchain, uint32_t image, uint8_t* pixels,
                                               uint32_t capacity, uint32_t* width, uint32_t* height);
typedef void(__cdecl* PFN_testRuntimeRecords)(TestRuntimeRecords* records);
typedef TestRuntimeKnobs*(__cdecl* PFN_testRuntimeKnobs)();
// Forgets the records (and gives back every swapchain's textures); with
// `framesOnly`, the frames alone. Knobs, instance and session stay.
typedef void(__cdecl* PFN_testRuntimeForget)(int framesOnly);
}
