// A minimal OpenXR runtime for the real-loader tests: enough of the API for
// an instance, a session, frames and the layer's panel swapchain. It records
// every call with the module it came from, so the test application can tell
// calls that passed through the layer from calls the loader made directly.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/loader_interface.h"

#define TEST_RUNTIME_FUNCS(X)                 \
    X(xrEnumerateInstanceExtensionProperties) \
    X(xrCreateInstance)                       \
    X(xrDestroyInstance)                      \
    X(xrGetInstanceProperties)                \
    X(xrGetSystem)                            \
    X(xrGetSystemProperties)                  \
    X(xrCreateSession)                        \
    X(xrDestroySession)                       \
    X(xrBeginSession)                         \
    X(xrEndSession)                           \
    X(xrWaitFrame)                            \
    X(xrBeginFrame)                           \
    X(xrEndFrame)                             \
    X(xrEnumerateReferenceSpaces)             \
    X(xrCreateReferenceSpace)                 \
    X(xrDestroySpace)                         \
    X(xrLocateSpace)                          \
    X(xrEnumerateSwapchainFormats)            \
    X(xrCreateSwapchain)                      \
    X(xrDestroySwapchain)                     \
    X(xrEnumerateSwapchainImages)             \
    X(xrAcquireSwapchainImage)                \
    X(xrWaitSwapchainImage)                   \
    X(xrReleaseSwapchainImage)

enum class RuntimeFunction {
#define TEST_RUNTIME_ENUM(name) name,
    TEST_RUNTIME_FUNCS(TEST_RUNTIME_ENUM)
#undef TEST_RUNTIME_ENUM
        Count_
};

// Where a call came from: the return address's shared object.
struct CallCounts {
    int calls = 0;
    int fromLayer = 0;   // Tamsell_Overlay.so
    int fromLoader = 0;  // libopenxr_loader.so
};

struct RuntimeRecord {
    CallCounts functions[static_cast<int>(RuntimeFunction::Count_)];
    bool negotiated = false;
    // xrCreateSession: whether the D3D11 binding arrived, and its device.
    bool sessionHadD3D11Binding = false;
    const void* sessionDevice = nullptr;
    std::vector<XrSwapchainCreateInfo> swapchainsCreated;
    int swapchainsDestroyed = 0;
    int spacesCreated = 0;
    int spacesDestroyed = 0;
    // layerCount of each xrEndFrame, and the type of each layer received.
    std::vector<uint32_t> endFrameLayerCounts;
    std::vector<XrStructureType> endFrameLayerTypes;

    const CallCounts& operator[](RuntimeFunction function) const { return functions[static_cast<int>(function)]; }
};

extern "C" RuntimeRecord* tamsellTestRuntimeRecord();
