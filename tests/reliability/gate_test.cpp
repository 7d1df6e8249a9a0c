// The process gate seen from outside: in a process that is not iRacing, with
// the companion app and iRacing's telemetry published, a configuration file
// in place and the user pressing every shortcut, the layer creates or
// changes no file but its log, and every frame reaches the runtime exactly
// as the application sent it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "layer_harness.h"
#include "reliability_support.h"
#include "xr_compare.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    bool folder = false;
    std::string bytes;
    fs::file_time_type written;
    bool operator==(const Entry&) const = default;
};

// Every file and folder under the simulated machine's root, with contents.
std::map<std::string, Entry> snapshot() {
    std::map<std::string, Entry> entries;
    for (const fs::directory_entry& item : fs::recursive_directory_iterator(hostctl::root())) {
        Entry entry;
        entry.folder = item.is_directory();
        // A folder's own time moves with any file created in it (the log):
        // folders are compared by their existence.
        if (!entry.folder) {
            entry.written = item.last_write_time();
            std::ifstream file(item.path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        entries[item.path().string()] = entry;
    }
    return entries;
}

template <typename T>
T xrStruct(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

struct GateCase {
    const char* name;
    bool logFolder;  // whether Documents\iRacing\TamsellOverlays exists beforehand
};

void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class GateTest : public ::testing::TestWithParam<GateCase> {
protected:
    LayerHarness harness{"C:\\Program Files\\Simulator\\sim64.exe", GetParam().logFolder};
    CompanionApp app;
    TelemetrySim telemetry;
    std::size_t framesSent = 0;

    FakeRuntime& rt() { return fakeRuntime(); }

    void SetUp() override {
        ASSERT_TRUE(app.create());
        app.publish(640, 360, 0x33);
        ASSERT_TRUE(telemetry.create());
        if (GetParam().logFolder) {
            std::ofstream config(harness.configPath(), std::ios::binary);
            config << "mode=car\r\nscale=2\r\n";
        }
    }

    // A frame of `count` application layers, checked as the runtime got it.
    void frame(uint32_t count, bool withInfo = true) {
        std::vector<XrCompositionLayerQuad> layers(count);
        std::vector<const XrCompositionLayerBaseHeader*> pointers(count);
        for (uint32_t i = 0; i < count; ++i) {
            layers[i] = xrStruct<XrCompositionLayerQuad>(XR_TYPE_COMPOSITION_LAYER_QUAD);
            layers[i].space = reinterpret_cast<XrSpace>(uint64_t{0x7000} + i);
            layers[i].size = {1.0f + static_cast<float>(i), 0.5f};
            pointers[i] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]);
        }
        const std::vector<XrCompositionLayerQuad> sent = layers;
        auto info = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        info.displayTime = 4242 + static_cast<XrTime>(framesSent);
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND;
        info.layerCount = count;
        info.layers = count > 0 ? pointers.data() : nullptr;
        const XrFrameEndInfo infoSent = info;

        EXPECT_EQ(harness.waitFrame(), XR_SUCCESS);
        EXPECT_EQ(harness.endFrame(withInfo ? &info : nullptr), XR_SUCCESS);
        ++framesSent;
        ASSERT_EQ(rt().frames.size(), framesSent);
        const SubmittedFrame& got = rt().frames.back();
        EXPECT_EQ(got.received, withInfo ? &info : nullptr) << "the application's own frame end info is passed on";
        if (!withInfo)
            return;
        EXPECT_TRUE(sameFrameEndInfo(got.info, infoSent));
        EXPECT_TRUE(sameFrameEndInfo(info, infoSent));
        ASSERT_EQ(got.layerPointers.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(got.layerPointers[i], pointers[i]);
            EXPECT_TRUE(sameQuadLayer(layers[i], sent[i]));
        }
    }

    void chordFrame(int letter) {
        pressChord(letter);
        frame(1);
        releaseKeys();
    }
};

TEST_P(GateTest, NoFileButTheLogAndEveryFrameUnchanged) {
    const auto before = snapshot();
    // File times have a coarse clock; a write right after the snapshot must
    // still show as a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t lookupsBefore = hostctl::callCount(hostctl::Call::DocumentsFolder);

    harness.start();
    ASSERT_EQ(harness.createSession(), XR_SUCCESS);
    for (uint32_t count : {1u, 3u, 0u, 17u})
        frame(count);
    frame(2, false);
    for (int letter : {vk::V, vk::E, vk::M, vk::F, vk::R, vk::S, vk::E, vk::V, vk::S})
        chordFrame(letter);
    // Mouse gestures while edit mode may be on.
    pressChord(vk::E);
    frame(1);
    releaseKeys();
    hostctl::setKey(vk::LButton, true);
    for (int x = 0; x < 200; x += 20) {
        hostctl::setCursor(x, x / 2);
        frame(1);
    }
    hostctl::setKey(vk::LButton, false);
    frame(1);
    app.recenter();
    app.publish(800, 450, 0x44);
    for (int i = 0; i < 5; ++i) {
        hostctl::advanceTick(2500);
        frame(2);
    }
    EXPECT_EQ(harness.destroySession(), XR_SUCCESS);
    harness.detach();

    std::set<std::string> calls;
    for (const std::string& name : rt().callNames())
        calls.insert(name);
    EXPECT_EQ(calls, (std::set<std::string>{"xrCreateApiLayerInstance", "xrCreateSession", "xrWaitFrame", "xrEndFrame",
                                            "xrDestroySession"}))
        << "only the application's own calls reach the runtime";
    EXPECT_TRUE(harness.device.context.updates.empty());
    EXPECT_EQ(harness.device.immediateContextCalls, 0);
    for (hostctl::Call call : {hostctl::Call::OpenSection, hostctl::Call::MapSection, hostctl::Call::ReadFile,
                               hostctl::Call::ReplaceFileOpen, hostctl::Call::CreateFolder}) {
        EXPECT_EQ(hostctl::callCount(call), 0u) << "platform call " << static_cast<int>(call);
    }
    // Asked once, for the log, at the loader's first call.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::DocumentsFolder) - lookupsBefore, 1u);
    EXPECT_EQ(hostctl::folderLookupsInLoaderLock(), 0u);

    const auto after = snapshot();
    const std::string log = fs::path(harness.logPath()).lexically_normal().string();
    std::set<std::string> changed;
    for (const auto& [path, entry] : after) {
        const auto found = before.find(path);
        if (found == before.end() || !(found->second == entry))
            changed.insert(path);
    }
    for (const auto& [path, entry] : before) {
        if (after.count(path) == 0)
            changed.insert(path);
    }
    const bool logged = GetParam().logFolder;
    EXPECT_EQ(changed, logged ? std::set<std::string>{log} : std::set<std::string>{});
    if (logged) {
        EXPECT_NE(harness.logBytes().find("iRacing=NO"), std::string::npos);
        EXPECT_NE(harness.logBytes().find("Proceso no-iRacing: overlay desactivado (fail-closed)."), std::string::npos);
    }
}

const GateCase kGateCases[] = {
    {"WithTheLogFolder", true},
    {"WithoutAnyFolder", false},
};

INSTANTIATE_TEST_SUITE_P(Gate, GateTest, ::testing::ValuesIn(kGateCases),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return info.param.name; });

}  // namespace
