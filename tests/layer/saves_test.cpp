// Saves asked for in the simulator's frame are written on the pool's threads:
// the frame never waits for the disk, saves in a row coalesce to the last
// placement, and session teardown and unload never lose one nor leave the
// module under a running write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "layer/lifecycle.h"
#include "layer_harness.h"
#include "panel/input.h"
#include "platform/host/host_control.h"

namespace {

constexpr const char* kSaved = "SAVE: configuracion guardada (modo world)";
constexpr const char* kUnloadBanner = "=== Tamsell_Overlay.dll DESCARGANDOSE ===";

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int indexOf(const std::vector<std::string>& lines, const std::string& line, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == line)
            return static_cast<int>(i);
    }
    return -1;
}

// A session with the panel on, past its transition frame.
void startPanel(LayerHarness& harness) {
    harness.startSession();
    harness.switchOn();
    harness.endFrame();
    ASSERT_EQ(harness.endFrame(), XR_SUCCESS);
}

// Moves the panel as a gesture would.
void movePanel(float x) {
    std::lock_guard<HookMutex> lock(layerState.hookMutex);
    layerState.panels[0].placement.worldPose.position.x = x;
}

PanelState placement() {
    std::lock_guard<HookMutex> lock(layerState.hookMutex);
    return layerState.panels[0].placement;
}

// Ctrl+Shift+S in one frame, S let go in the next, then the chord. The
// save's frame carries the panel: it never waits for the disk.
void pressSave(LayerHarness& harness) {
    const std::size_t frames = fakeRuntime().frames.size();
    harness.pressShortcut(vk::S);
    ASSERT_EQ(fakeRuntime().frames.size(), frames + 3);
    EXPECT_EQ(fakeRuntime().frames[frames].quads.size(), 1u) << "the save's frame went out without the panel";
}

class SavesTest : public ::testing::Test {
protected:
    void SetUp() override { startPanel(harness); }
    void TearDown() override { hostctl::holdWrites(false); }
    void pressSave() { ::pressSave(harness); }

    LayerHarness harness;
};

// While the first save is being written, further saves only replace the
// placement that waits: one more write, of the last placement.
TEST_F(SavesTest, SavesInARowCoalesceToTheLastPlacement) {
    struct Case {
        int savesWhileWriting;
        uint64_t writes;
    } cases[] = {{0, 1}, {1, 2}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.savesWhileWriting);
        const std::size_t mark = harness.logMark();
        const uint64_t writesBefore = hostctl::callCount(hostctl::Call::ReplaceFileOpen);
        hostctl::holdWrites(true);
        movePanel(0.5f);
        pressSave();
        hostctl::waitForHeldWrites(1);
        for (int i = 1; i <= c.savesWhileWriting; ++i) {
            movePanel(0.5f + 0.25f * static_cast<float>(i));
            pressSave();
        }
        const PanelState last = placement();
        hostctl::holdWrites(false);
        LayerHarness::settleSaves();

        EXPECT_EQ(hostctl::callCount(hostctl::Call::ReplaceFileOpen) - writesBefore, c.writes);
        EXPECT_EQ(fileBytes(harness.configPath()), formatPanelConfig(last));
        const std::vector<std::string> lines = harness.logMessages(mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), static_cast<int>(c.writes));
        const PanelState now = placement();
        EXPECT_EQ(now.savedPose.position.x, last.worldPose.position.x) << "a recenter restores the last write";
    }
}

// xrDestroySession while a save is being written: the teardown waits for it,
// then saves the placement of the session's end, which is the file's last word.
TEST_F(SavesTest, ASaveUnderWayIsFinishedBeforeTheTeardownGoesOn) {
    const std::size_t mark = harness.logMark();
    hostctl::holdWrites(true);
    movePanel(0.7f);
    pressSave();
    hostctl::waitForHeldWrites(1);
    movePanel(0.9f);
    const PanelState last = placement();

    EXPECT_TRUE(harness.teardownWaitsForHeldWrites()) << "the teardown went on under a running write";

    EXPECT_EQ(fakeRuntime().count("xrDestroySwapchain"), 1);
    const std::vector<std::string> lines = harness.logMessages(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), 2);
    EXPECT_EQ(fileBytes(harness.configPath()), formatPanelConfig(last));
    EXPECT_EQ(hostctl::threadCallsInLoaderLock(), 0u);
}

// A save under way holds a reference on the module, so the library's unload
// (and its detach handler, under the loader lock) comes only after it; the
// detach itself never waits on a thread and never queues one.
TEST(SavesAtUnload, UnloadComesAfterASaveUnderWayAndWaitsOnNothing) {
    for (const bool inFlight : {true, false}) {
        SCOPED_TRACE(inFlight);
        LayerHarness harness;
        startPanel(harness);
        const std::size_t mark = harness.logMark();
        movePanel(0.3f);
        hostctl::holdWrites(inFlight);
        pressSave(harness);
        if (inFlight) {
            hostctl::waitForHeldWrites(1);
            EXPECT_EQ(hostctl::moduleReferences(), 1u) << "a FreeLibrary now would unmap the write's code";
            hostctl::holdWrites(false);
        }
        hostctl::waitForIdleWork();
        EXPECT_EQ(hostctl::moduleReferences(), 0u);
        movePanel(1.1f);
        const PanelState last = placement();

        harness.detach();
        const std::vector<std::string> lines = harness.logMessages(mark);
        const int banner = indexOf(lines, kUnloadBanner);
        ASSERT_GE(banner, 0);
        EXPECT_GE(indexOf(lines, kSaved), 0);
        EXPECT_LT(indexOf(lines, kSaved), banner) << "the frame's save lands before the unload";
        EXPECT_GT(indexOf(lines, kSaved, static_cast<std::size_t>(banner)), banner) << "the unload saves last";
        EXPECT_EQ(fileBytes(harness.configPath()), formatPanelConfig(last));
        EXPECT_EQ(hostctl::threadCallsInLoaderLock(), 0u);
    }
}

// A failed write says so once, when it has failed, and leaves the placement a
// recenter restores as the file still has it.
TEST_F(SavesTest, AFailedSaveReportsItOnce) {
    struct Case {
        hostctl::Call failing;
        std::string line;
    } cases[] = {
        {hostctl::Call::ReplaceFileOpen, "SAVE: no se pudo abrir "},
        {hostctl::Call::ReplaceFileWrite, "SAVE: error al escribir "},
        {hostctl::Call::FlushFile, "SAVE: error al escribir "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const PanelState before = placement();
        const std::string fileBefore = fileBytes(harness.configPath());
        const std::size_t mark = harness.logMark();
        hostctl::failCall(c.failing);
        movePanel(before.worldPose.position.x + 0.1f);
        pressSave();
        for (int i = 0; i < 5; ++i)
            harness.endFrame();
        hostctl::failCall(c.failing, false);

        int reports = 0;
        for (const std::string& line : harness.logMessages(mark))
            reports += line.rfind(c.line, 0) == 0 ? 1 : 0;
        EXPECT_EQ(reports, 1);
        const std::vector<std::string> lines = harness.logMessages(mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), 0);
        EXPECT_EQ(fileBytes(harness.configPath()), fileBefore);
        EXPECT_EQ(placement().savedPose.position.x, before.savedPose.position.x);
    }
}

// A pool that refuses the work item: the save is written in the frame, as
// before, and nothing is lost.
TEST_F(SavesTest, WithoutThePoolTheFrameWritesItself) {
    hostctl::failCall(hostctl::Call::SubmitWork);
    hostctl::holdWrites(false);
    movePanel(0.2f);
    const PanelState last = placement();
    pressSave();
    EXPECT_EQ(hostctl::moduleReferences(), 0u);
    EXPECT_EQ(fileBytes(harness.configPath()), formatPanelConfig(last));
    const std::vector<std::string> lines = harness.logMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), 1);
}

}  // namespace

namespace {

// Ctrl+Shift and a letter in one frame, the letter let go in the next, then
// the chord.
bool saveUnderWay() {
    std::lock_guard<HookMutex> lock(layerState.hookMutex);
    return layerState.panels[0].saves.working;
}

struct SaveTrigger {
    const char* name;
    void (*before)(LayerHarness&);  // untimed frames that lead up to it
    void (*trigger)(LayerHarness&);
    const char* frameLine;  // the trigger's own line, written in its frame
};

const SaveTrigger kSaveTriggers[] = {
    {"Ctrl+Shift+S", [](LayerHarness&) {}, [](LayerHarness& h) { pressSave(h); }, nullptr},
    {"leaving edit mode", [](LayerHarness& h) { h.pressShortcut(vk::E); },
     [](LayerHarness& h) { h.pressShortcut(vk::E); }, "EDIT -> OFF (guardado)."},
    {"a left drag let go",
     [](LayerHarness& h) {
         hostctl::setCursor(500, 500);
         h.pressShortcut(vk::E);
         hostctl::setKey(vk::LButton, true);
         h.endFrame();
         hostctl::setCursor(540, 500);
         h.endFrame();
     },
     [](LayerHarness& h) {
         hostctl::setKey(vk::LButton, false);
         h.endFrame();
     },
     "LMB soltado: posicion guardada."},
};

}  // namespace

// Every save a frame asks for, by whichever trigger, is written off the
// frame: with the disk held, the trigger's frames still return, and the
// write waits on another thread; once the disk goes on, the file holds the
// placement the trigger saved.
TEST_F(SavesTest, EveryTriggerLeavesTheWriteToThePool) {
    for (const SaveTrigger& t : kSaveTriggers) {
        SCOPED_TRACE(t.name);
        t.before(harness);
        LayerHarness::settleSaves();
        const std::size_t mark = harness.logMark();
        const uint64_t writesBefore = hostctl::callCount(hostctl::Call::ReplaceFileOpen);
        hostctl::holdWrites(true);
        std::promise<void> framesDone;
        std::future<void> framesReturned = framesDone.get_future();
        std::thread frames([&] {
            t.trigger(harness);
            framesDone.set_value();
        });
        // A trigger that writes in its frame waits on the held disk: the
        // generous bound only tells that apart from a frame that returned.
        const bool returned = framesReturned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the frame waited for the disk";
        const bool asked = returned && saveUnderWay();
        if (asked)
            hostctl::waitForHeldWrites(1);
        const PanelState saved = placement();
        hostctl::holdWrites(false);
        frames.join();
        ASSERT_TRUE(asked || !returned) << "the trigger asked for no save";
        LayerHarness::settleSaves();
        EXPECT_EQ(hostctl::callCount(hostctl::Call::ReplaceFileOpen) - writesBefore, 1u);
        EXPECT_EQ(fileBytes(harness.configPath()), formatPanelConfig(saved));
        const std::vector<std::string> lines = harness.logMessages(mark);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), 1);
        if (t.frameLine != nullptr) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), t.frameLine), 1);
        }
    }
}
