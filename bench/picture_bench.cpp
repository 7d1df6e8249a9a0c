// The panel picture's bulk work against the plain memory operation it can at
// best match: taking a companion picture against memcpy of its bytes, the
// test pattern against filling the same number of pixels with one value.
// Each pair works on the same buffers, so the ratio holds on a busy machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench_scenario.h"
#include "layer/layer_state.h"
#include "layer/lifecycle.h"
#include "overlay/overlay.h"

namespace {

constexpr uint32_t kDefaultColour = 0xFF10E0F0u;

// One new picture per iteration: the header's frame_seq changes, the pixels
// stay (rewriting them would be the app's work, not the layer's).
void takePictures(benchmark::State& state, Scenario& scenario, uint32_t width, uint32_t height) {
    scenario.publishPicture(width, height);
    for (auto _ : state) {
        scenario.announcePicture(width, height);
        pollCompanionApp();
        benchmark::ClobberMemory();
    }
}

void BM_TakePicture(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scenario scenario;
    takePictures(state, scenario, width, height);
    // A smaller picture keeps the 800 x 450 swapchain and is taken at its own size.
    if (layerState.panels[0].app.lastFrameSeq != scenario.frameSeq ||
        layerState.panels[0].overlay.panelWidth != width || layerState.panels[0].overlay.swapchainWidth != 800)
        state.SkipWithError("the pictures were not taken as they are");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_TakePicture)->ArgNames({"w", "h"})->Args({800, 450})->Args({796, 446});

// The same, into an R8G8B8A8_UNORM_SRGB swapchain: red and blue swapped in
// the same pass.
void BM_TakePictureSwapped(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scenario scenario;
    layerState.panels[0].overlay.swapchainFormat = kFormatRgbaSrgb;
    takePictures(state, scenario, width, height);
    const uint8_t* src = scenario.appView + kAppPixelOffset;
    const uint8_t* dst = layerState.panels[0].image.pixels.data();
    if (layerState.panels[0].app.lastFrameSeq != scenario.frameSeq || dst[0] != src[2] || dst[2] != src[0])
        state.SkipWithError("the pictures were not taken with red and blue swapped");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_TakePictureSwapped)->ArgNames({"w", "h"})->Args({800, 450});

// The same, from an app whose pictures carry their own alpha (bit 0 of the
// control block's flags): each colour cut down to its alpha on the way.
void BM_TakePictureTransparent(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scenario scenario;
    tamsell_overlay_control_init(scenario.appView);
    const uint32_t premultiplied = 1;
    std::memcpy(scenario.appView + TAMSELL_OVERLAY_OFFSET_FLAGS, &premultiplied, 4);
    takePictures(state, scenario, width, height);
    const uint8_t* src = scenario.appView + kAppPixelOffset;
    const uint8_t* dst = layerState.panels[0].image.pixels.data();
    if (layerState.panels[0].app.lastFrameSeq != scenario.frameSeq || !layerState.panels[0].image.transparent ||
        dst[3] != src[3] || dst[0] != std::min(src[0], src[3]))
        state.SkipWithError("the pictures were not taken with their alpha");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_TakePictureTransparent)->ArgNames({"w", "h"})->Args({800, 450});

// A panel below full opacity on a runtime without the colour scale: each new
// version of the picture is multiplied by the opacity once, for its upload.
void BM_FadedPixels(benchmark::State& state) {
    PanelImage image;
    image.pixels.assign(std::size_t{800} * 450 * 4, 0xC8);
    image.bakedOpacity = 0.5f;
    for (auto _ : state) {
        markPanelImageChanged(image);
        benchmark::DoNotOptimize(uploadedPixels(image));
        benchmark::ClobberMemory();
    }
    if (image.faded.empty() || image.faded[0] != 100)
        state.SkipWithError("the pixels were not multiplied by the opacity");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 800 * 450 * 4);
}
BENCHMARK(BM_FadedPixels);

// The same into an sRGB image (91, 29), where the opacity scales the decoded
// light: a table lookup per byte. Two pictures: every pixel unlike the one
// before it (the lookups' worst case), and the test pattern (runs of one
// colour, as a panel's picture mostly is).
void BM_FadedPixelsLinearLight(benchmark::State& state) {
    PanelImage image;
    if (state.range(0) == 0) {
        image.pixels.resize(std::size_t{800} * 450 * 4);
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 4000);
    } else {
        paintTestPattern(image, OverlaySession{}, {false, false});
    }
    image.bakedOpacity = 0.5f;
    image.bakedInLinearLight = true;
    for (auto _ : state) {
        markPanelImageChanged(image);
        benchmark::DoNotOptimize(uploadedPixels(image));
        benchmark::ClobberMemory();
    }
    const std::size_t last = image.pixels.size() - 4;
    if (image.faded.size() != image.pixels.size() || image.faded[last] != image.linearTable.colour[image.pixels[last]])
        state.SkipWithError("the pixels were not baked in linear light");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 800 * 450 * 4);
}
BENCHMARK(BM_FadedPixelsLinearLight)->ArgNames({"runs"})->Arg(0)->Arg(1);

// The same bytes, from the same section into the same panel picture.
void BM_Memcpy(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    Scenario scenario;
    scenario.publishPicture(width, height);
    const std::size_t bytes = std::size_t{width} * height * 4;
    uint8_t* dst = layerState.panels[0].image.pixels.data();
    const uint8_t* src = scenario.appView + kAppPixelOffset;
    for (auto _ : state) {
        std::memcpy(dst, src, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->ArgNames({"w", "h"})->Args({800, 450})->Args({796, 446});

void BM_TestPattern(benchmark::State& state) {
    LayerHarness harness;
    layerState.panels[0].overlay.panelWidth = static_cast<uint32_t>(state.range(0));
    layerState.panels[0].overlay.panelHeight = static_cast<uint32_t>(state.range(1));
    paintTestPattern(layerState.panels[0].image, layerState.panels[0].overlay, {false, false});
    for (auto _ : state) {
        paintTestPattern(layerState.panels[0].image, layerState.panels[0].overlay, {false, false});
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * layerState.panels[0].image.pixels.size()));
}
BENCHMARK(BM_TestPattern)->ArgNames({"w", "h"})->Args({1024, 1024})->Args({800, 450});

// Into the panel's own buffer, as the pattern is: the two then share
// whatever the buffer's memory costs.
void BM_Fill4MiB(benchmark::State& state) {
    LayerHarness harness;
    layerState.panels[0].overlay.panelWidth = 1024;
    layerState.panels[0].overlay.panelHeight = 1024;
    paintTestPattern(layerState.panels[0].image, layerState.panels[0].overlay, {false, false});
    auto* words = reinterpret_cast<uint32_t*>(layerState.panels[0].image.pixels.data());
    for (auto _ : state) {
        std::fill_n(words, 1024 * 1024, kDefaultColour);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024 * 1024 * 4);
}
BENCHMARK(BM_Fill4MiB);

}  // namespace
