// tamsell_bench: the layer's per-frame costs.
//
//   tamsell_bench [benchmark flags]   timings, then the figures that are
//                                     ratios of two timings or counts
//   tamsell_bench callgrind WHAT N    N operations for callgrind to count
//                                     (WHAT: world, car, head, panels8:
//                                     eight panels shown, idle7: the other
//                                     seven apps present, publishing nothing;
//                                     fade: panel 1 fading as the head turns
//                                     to it and away, with the colour scale);
//                                     run.sh runs
//                                     it under valgrind and divides
//
// A figure is printed as "name: value (goal goal)", the goal either a bound
// ("<= 1.25") or an exact value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench_scenario.h"
#include "layer/layer_state.h"
#include "telemetry/telemetry.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#endif

namespace {

// Keeps each benchmark's best repetition, the least disturbed by whatever
// else runs on the machine, and shows the median and spread of each.
struct BestTimes : benchmark::ConsoleReporter {
    std::map<std::string, double> best;  // ns per iteration
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median" || run.aggregate_name == "cv")
                    shown.push_back(run);
                continue;
            }
            if (run.error_occurred) {
                shown.push_back(run);
                continue;
            }
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            auto [it, added] = best.emplace(name, ns);
            if (!added)
                it->second = std::min(it->second, ns);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    double ratio(const std::string& measured, const std::string& baseline) const {
        const auto a = best.find(measured);
        const auto b = best.find(baseline);
        if (a == best.end() || b == best.end() || b->second <= 0)
            return std::numeric_limits<double>::infinity();
        return a->second / b->second;
    }
};

void printRatio(const char* name, double value, const char* goal) {
    std::printf("%s: %.2f (goal <= %s)\n", name, value, goal);
}

// "3" when every sample is 3, "2..4" when they differ.
std::string sampleText(const std::vector<uint64_t>& samples) {
    const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
    if (*low == *high)
        return std::to_string(*low);
    return std::to_string(*low) + ".." + std::to_string(*high);
}

// Steady frames in World and Car mode with 1 to 16 application layers: the
// most that any one frame allocated, and the log lines written. Heartbeat
// frames (one in 900) write their line by design and are left out.
void printSteadyCounts() {
    uint64_t worstAllocations = 0;
    uint64_t logLines = 0;
    for (const bool carMode : {false, true}) {
        ScenarioOptions options;
        options.carMode = carMode;
        Scenario scenario(options);
        for (uint32_t layers = 1; layers <= kMaxBenchLayers; ++layers) {
            scenario.setLayerCount(layers);
            for (int i = 0; i < 40; ++i) {
                const uint64_t allocationsBefore = heapAllocations();
                const uint64_t logBefore = scenario.logWrites();
                scenario.frame();
                if (layerState.injectedFrameCount % 900 == 0)
                    continue;
                worstAllocations = std::max(worstAllocations, heapAllocations() - allocationsBefore);
                logLines += scenario.logWrites() - logBefore;
            }
        }
    }
    std::printf("steady_frame_allocations: %llu (goal 0)\n", static_cast<unsigned long long>(worstAllocations));
    std::printf("steady_frame_log_writes: %llu (goal 0)\n", static_cast<unsigned long long>(logLines));
}

// A three-image swapchain: each new picture should reach every image once,
// and an unchanged one none.
void printUploadCounts() {
    Scenario scenario;
    std::vector<uint64_t> perChange;
    for (int change = 0; change < 4; ++change) {
        const std::size_t before = scenario.uploads();
        scenario.publishPicture(800, 450);
        for (int i = 0; i < 10; ++i)
            scenario.frame();
        perChange.push_back(scenario.uploads() - before);
    }
    const std::size_t before = scenario.uploads();
    for (int i = 0; i < 1000; ++i)
        scenario.frame();
    std::printf("uploads_per_change: %s (goal 3)\n", sampleText(perChange).c_str());
    std::printf("uploads_steady: %zu (goal 0)\n", scenario.uploads() - before);
}

// Runs `count` operations after a warm-up; the counters are zeroed in
// between, so callgrind reports the operations alone.
int runForCallgrind(const std::string& what, long count) {
    if (what == "world" || what == "car" || what == "panels8" || what == "idle7") {
        ScenarioOptions options;
        options.carMode = what == "car";
        options.shownPanels = what == "panels8" ? 8 : 1;
        options.idleApps = what == "idle7";
        Scenario scenario(options);
        const uint64_t first = layerState.injectedFrameCount;
        CALLGRIND_ZERO_STATS;
        for (long i = 0; i < count; ++i)
            scenario.frame();
        // Every frame counted carried the panel, and none wrote a heartbeat.
        const uint64_t last = layerState.injectedFrameCount;
        return last - first == static_cast<uint64_t>(count) && first / 900 == last / 900 ? 0 : 1;
    }
    if (what == "fade") {
        // The head turns to panel 1 and away every 30 frames: most frames
        // are a fade's, through the colour scale.
        ScenarioOptions options;
        options.gazeFade = 0.2f;
        options.colourScale = true;
        Scenario scenario(options);
        const std::size_t uploads = scenario.uploads();
        const uint64_t first = layerState.injectedFrameCount;
        CALLGRIND_ZERO_STATS;
        for (long i = 0; i < count; ++i) {
            if (i % 30 == 0)
                benchruntime::turnHead((i / 30) % 2 == 0 ? -28.6f : 0.0f);
            scenario.frame();
        }
        const uint64_t last = layerState.injectedFrameCount;
        return last - first == static_cast<uint64_t>(count) && scenario.uploads() == uploads ? 0 : 1;
    }
    if (what == "head") {
        LayerHarness harness;
        publishTelemetry(8);
        TelemetryLink link;
        if (!openTelemetry(link))
            return 1;
        bool ok = true;
        CALLGRIND_ZERO_STATS;
        for (long i = 0; i < count; ++i) {
            const HeadPosition head = readHeadPosition(link);
            ok = ok && head.ok;
        }
        closeTelemetry(link);
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "unknown operation %s\n", what.c_str());
    return 2;
}

bool hasFlag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "callgrind") == 0) {
        if (argc != 4)
            return 2;
        return runForCallgrind(argv[2], std::atol(argv[3]));
    }

    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=7";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.2";
    if (!hasFlag(argc, argv, "--benchmark_repetitions"))
        args.push_back(repetitions.data());
    if (!hasFlag(argc, argv, "--benchmark_enable_random_interleaving"))
        args.push_back(interleave.data());
    if (!hasFlag(argc, argv, "--benchmark_min_time"))
        args.push_back(minTime.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto& [name, ns] : reporter.best)
        std::printf("best %s: %.0f ns\n", name.c_str(), ns);
    printSteadyCounts();
    printRatio("picture_copy_vs_memcpy", reporter.ratio("BM_TakePicture/w:800/h:450", "BM_Memcpy/w:800/h:450"), "1.25");
    // Baseline x86-64 (SSE2) has no byte shuffle: the swap takes shifts and
    // masks, about twice the plain copy's work per word, still in one
    // vectorised pass. A copy that gcc does not vectorise lands near 10.
    printRatio("picture_copy_swapped_vs_memcpy",
               reporter.ratio("BM_TakePictureSwapped/w:800/h:450", "BM_Memcpy/w:800/h:450"), "2.5");
    // Transparent pictures and a baked opacity take SSE2's byte min and
    // 16-bit products: a few times the plain copy, where byte-by-byte code
    // that gcc does not vectorise costs twenty.
    printRatio("picture_copy_transparent_vs_memcpy",
               reporter.ratio("BM_TakePictureTransparent/w:800/h:450", "BM_Memcpy/w:800/h:450"), "4");
    printRatio("faded_pixels_vs_memcpy", reporter.ratio("BM_FadedPixels/", "BM_Memcpy/w:800/h:450"), "4");
    // On an sRGB image a baked opacity is four table loads a pixel (SSE2 has
    // no byte gather; the loads set the pace), once per fade step: the worst
    // case, every pixel unlike the one before. Runs of one colour cost no
    // lookup (BM_FadedPixelsLinearLight/runs:1, the pattern: about 2.5).
    printRatio("faded_pixels_srgb_vs_memcpy",
               reporter.ratio("BM_FadedPixelsLinearLight/runs:0", "BM_Memcpy/w:800/h:450"), "16");
    printRatio("picture_copy_rows_vs_memcpy", reporter.ratio("BM_TakePicture/w:796/h:446", "BM_Memcpy/w:796/h:446"),
               "1.4");
    printRatio("test_pattern_vs_fill", reporter.ratio("BM_TestPattern/w:1024/h:1024", "BM_Fill4MiB/"), "1.5");
    printUploadCounts();
    return 0;
}
