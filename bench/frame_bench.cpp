// Time of one steady xrEndFrame through the layer, for the account of what
// the layer costs per frame. The instruction counts come from callgrind (see
// run.sh); these are the same frames on the clock.
#include <benchmark/benchmark.h>

#include "bench_scenario.h"
#include "layer/layer_state.h"
#include "telemetry/telemetry.h"

namespace {

void BM_SteadyFrame(benchmark::State& state) {
    ScenarioOptions options;
    options.carMode = state.range(0) != 0;
    options.layerCount = static_cast<uint32_t>(state.range(1));
    Scenario scenario(options);
    for (auto _ : state)
        benchmark::DoNotOptimize(scenario.frame());
    if (!layerState.overlayEnabled || layerState.panels[0].image.uploadPending)
        state.SkipWithError("the frames were not steady");
}
BENCHMARK(BM_SteadyFrame)->ArgNames({"car", "layers"})->Args({0, 1})->Args({1, 1})->Args({0, 15});

void BM_ReadHeadPosition(benchmark::State& state) {
    LayerHarness harness;
    publishTelemetry(static_cast<int32_t>(state.range(0)));
    TelemetryLink link;
    if (!openTelemetry(link)) {
        state.SkipWithError("telemetry did not open");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(readHeadPosition(link));
    closeTelemetry(link);
}
BENCHMARK(BM_ReadHeadPosition)->ArgName("buffers")->Arg(8);

}  // namespace
