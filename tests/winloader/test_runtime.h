// What the test runtime DLL (tamsell_test_runtime.dll) lets the test
// application read back. The application reaches it with GetModuleHandle and
// GetProcAddress once the loader has loaded the runtime: plain C records,
// because the two modules each carry their own C++ runtime.
//
// The runtime is configured from the environment when an instance is made:
//   TAMSELL_TEST_RUNTIME_FORMATS     swapchain formats it offers, in order,
//                                    e.g. "91,29"; "none" for an empty list
//                                    (default "87,91,28,29")
//   TAMSELL_TEST_RUNTIME_MAX_LAYERS  maxLayerCount (default 16); xrEndFrame
//                                    refuses more layers with -24
#pragma once

#include <cstdint>

extern "C" {

struct TestRuntimeFrame {
    int32_t result;  // what xrEndFrame returned
    uint32_t layerCount;
    const void* frameEndInfo;    // the pointer xrEndFrame was given
    const void* firstLayers[4];  // the first layer pointers, as given
    int32_t quadIndex;           // position of the first quad layer, or -1
    int32_t quadImage;           // image last released on the quad's swapchain, or -1
};

struct TestRuntimeSummary {
    uint32_t frames;
    uint32_t swapchainsCreated;
    int64_t lastSwapchainFormat;  // 0 before any swapchain
    uint32_t swapchainsRefused;   // refused for a format outside the list
    uint32_t acquireCalls;
    uint32_t violations;  // broken call orders and unknown handles
    char firstViolation[160];
};

typedef void(__cdecl* PFN_testRuntimeSummary)(TestRuntimeSummary* summary);
typedef int(__cdecl* PFN_testRuntimeFrame)(uint32_t index, TestRuntimeFrame* frame);
// Copies the quad's last released image (width x height x 4 bytes, rows
// without padding) into `pixels`; 0 when there is none or it does not fit.
typedef int(__cdecl* PFN_testRuntimeReadQuad)(uint8_t* pixels, uint32_t capacity, uint32_t* width, uint32_t* height);
}
