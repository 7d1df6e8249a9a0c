// A running session of the layer for benchmarks: the real entry points, the
// test fakes for setup, and for the frames a runtime that does nothing but
// answer, so that what is measured is the layer's own work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "layer_harness.h"

// The runtime the frames reach once a scenario has started. Its functions
// live in this namespace alone, so that callgrind can leave them out by name.
namespace benchruntime {
// Takes over the frame-time entry points of layerState.next.
void install(uint32_t imageCount);
// Where xrLocateSpace puts the head from now on: at the origin, turned by
// `yawDegrees` about the vertical (-28.6 looks at panel 1 where a file
// without a placement puts it).
void turnHead(float yawDegrees);
}  // namespace benchruntime

// Heap allocations made by the whole program since it started (every path to
// malloc, operator new included).
uint64_t heapAllocations();

struct ScenarioOptions {
    bool carMode = false;     // anchored to the car, telemetry published
    uint32_t layerCount = 1;  // the application's layers per frame, up to 16
    // Panels shown: panel 1 and the apps of panels 2..shownPanels, each with
    // an 800x450 picture of its own.
    uint32_t shownPanels = 1;
    // The sections of the other panels exist, their apps publishing nothing
    // (no panel 2-8 app is absent).
    bool idleApps = false;
    // Panel 1's gaze_fade= (below 0: none), and whether the runtime lists
    // the colour scale extension.
    float gazeFade = -1.0f;
    bool colourScale = false;
};

inline constexpr uint32_t kMaxBenchLayers = 16;

struct Scenario {
    explicit Scenario(const ScenarioOptions& options = {});
    ~Scenario();

    // One xrEndFrame of the application through the layer's hook.
    XrResult frame();
    // The companion app completes its next picture of width x height.
    void publishPicture(uint32_t width, uint32_t height);
    // The same, with the pixels left as they are: only the header changes.
    void announcePicture(uint32_t width, uint32_t height);
    // Presses and releases Ctrl+Shift+<key> over two frames.
    void chord(int virtualKey);
    void setLayerCount(uint32_t count);
    // UpdateSubresource calls so far.
    std::size_t uploads() const;
    // Lines the layer has written to its log so far.
    uint64_t logWrites() const;

    std::unique_ptr<LayerHarness> harness;
    PFN_xrEndFrame endFrame = nullptr;
    uint8_t* appView = nullptr;
    uint8_t* panelViews[8]{};  // the sections of panels 2-8 (index k - 1), where made
    uint32_t frameSeq = 0;
    XrCompositionLayerProjection layers[kMaxBenchLayers]{};
    const XrCompositionLayerBaseHeader* layerPointers[kMaxBenchLayers]{};
    XrFrameEndInfo info{};
};

// iRacing's telemetry section with the head position variables and
// `bufferCount` value buffers, the newest one last.
void publishTelemetry(int32_t bufferCount);
