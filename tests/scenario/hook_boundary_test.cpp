// A failure of the layer's own inside xrEndFrame: one log line, and the
// application's frame reaches the runtime as it was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "layer_harness.h"

namespace {

// One-shot: the next allocation of at least this many bytes fails.
std::atomic<std::size_t> failAllocationFrom{0};

}  // namespace

void* operator new(std::size_t size) {
    std::size_t limit = failAllocationFrom.load();
    if (limit != 0 && size >= limit && failAllocationFrom.compare_exchange_strong(limit, 0))
        throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

TEST(HookBoundary, AnAllocationFailureInEndFramePassesTheFrameOnUntouched) {
    LayerHarness harness;
    harness.startSession();
    ASSERT_TRUE(layerState.overlayReady);
    harness.switchOn();
    harness.endFrame(1);  // transition

    // More layers than the frame's fixed room, so the layer needs the heap.
    constexpr uint32_t kLayers = 40;
    std::vector<XrCompositionLayerProjection> layers(kLayers);
    std::vector<const XrCompositionLayerBaseHeader*> pointers;
    for (auto& layer : layers) {
        layer.type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
        pointers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer));
    }
    XrFrameEndInfo info{};
    info.type = XR_TYPE_FRAME_END_INFO;
    info.layerCount = kLayers;
    info.layers = pointers.data();
    auto endFrame = reinterpret_cast<PFN_xrEndFrame>(harness.lookup("xrEndFrame"));
    const std::size_t mark = harness.logMark();
    const int acquires = fakeRuntime().count("xrAcquireSwapchainImage");

    failAllocationFrom = (kLayers + 1) * sizeof(void*);
    const XrResult result = endFrame(harness.session, &info);
    failAllocationFrom = 0;

    EXPECT_EQ(result, XR_SUCCESS);
    ASSERT_FALSE(fakeRuntime().frames.empty());
    EXPECT_EQ(fakeRuntime().frames.back().received, &info);
    EXPECT_TRUE(fakeRuntime().frames.back().quads.empty());
    // The room is made before an image is taken, so no image is left acquired.
    EXPECT_EQ(fakeRuntime().count("xrAcquireSwapchainImage"), acquires);
    EXPECT_EQ(harness.logMessages(mark),
              std::vector<std::string>{"ERROR: excepcion interna en xrEndFrame; llamada pasada sin cambios."});

    // The next frame carries the panel again.
    ASSERT_EQ(endFrame(harness.session, &info), XR_SUCCESS);
    EXPECT_EQ(fakeRuntime().frames.back().info.layerCount, kLayers + 1);
}
