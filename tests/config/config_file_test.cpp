// Loading and saving through the simulated machine: the file's bytes, the
// log's lines and the placement they leave.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "layer_harness.h"
#include "platform/host/host_control.h"
#include "platform/platform.h"
#include "platform/windows_rules.h"
#include "xr_compare.h"

namespace {

using Lines = std::vector<std::string>;

// The nine lines a save writes for the default placement when no car anchor is held. The last line
// ends in CRLF too, so tests can append a line such as "car_px=1\r\n" directly, and lineCount
// gives 9.
const char* const kDefaultFile =
    "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n";

std::string readHostFile(const std::string& hostFile) {
    // Binary mode keeps each CR as stored, which the byte comparisons rely on. A file that cannot
    // be opened reads as an empty string, so absence has to be checked with exists.
    std::ifstream in(hostFile, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeHostFile(const std::string& hostFile, const std::string& bytes) {
    // Whatever the file held before is dropped, and the stream is flushed and closed on return, so
    // the code under test sees the complete bytes.
    std::ofstream out(hostFile, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Counts CRLF pairs, so a last line without its terminator is not counted: "a\r\nb" gives 1.
std::size_t lineCount(const std::string& bytes) {
    std::size_t count = 0;
    // The next search starts two bytes on, past the pair just found; starting at the same place
    // would find it again and loop forever.
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
        ++count;
    return count;
}

// Every file under the simulated machine's root, for "nothing was written".
std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> files;
    // With an error code the iterator starts out at its end when the folder cannot be opened, so a
    // missing root gives an empty list instead of an exception.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting lets a listing taken before an action be compared
    // with one taken after it.
    std::sort(files.begin(), files.end());
    return files;
}

// Gives each test its own harness with a placement prepared for loading. Two forms of the path are
// in use: harness.configPath() is what the standard library opens, while configFilePath gives the
// path as the log lines print it.
class ConfigFileTest : public ::testing::Test {
protected:
    LayerHarness harness;

    void SetUp() override {
        // A session is up inside iRacing, as when the layer saves for real.
        layerState.hostIsIRacing = true;
        // Tests pass the conjunction of these two flags to savePanelConfig as its permission to
        // save; with one of them false nothing is written or logged.
        layerState.overlayReady = true;
        prepareAsSetupDoes();
    }

    // What setupOverlay sets right before it loads.
    static void prepareAsSetupDoes() {
        // Resets just three fields. The mode, savedPose, savedScale and fileUnread keep what an
        // earlier case left, so a test that depends on them has to set them itself.
        PanelState& panel = layerState.panels[0].placement;
        panel.worldPose = kDefaultWorldPose;
        panel.scale = 1.0f;
        panel.carAnchored = false;
    }

    std::string fileBytes() const { return readHostFile(harness.configPath()); }
    bool fileExists() const { return std::filesystem::exists(harness.configPath()); }
    void writeFile(const std::string& bytes) const { writeHostFile(harness.configPath(), bytes); }
    // Take the mark right before the call being tested; the result is then compared whole, so an
    // extra or missing log line fails the test too.
    Lines logSince(std::size_t mark) const { return harness.logMessages(mark); }
};

// Absent, or a folder where the file should be: nothing to lose, the
// defaults as always. A file that is there but cannot be read (read refused,
// held without read sharing) is told apart, and this session does not write
// over it when it closes.
TEST_F(ConfigFileTest, AFileThatCannotBeReadLeavesThePlacementAsPrepared) {
    // The line names the path as the layer builds it, so it is composed at run time and not
    // written out as a literal.
    const std::string unreadLine = "LOAD: no se pudo leer " + configFilePath(layerState.folders) +
                                   "; uso defaults en esta sesion y no se sobrescribe al cerrar (Ctrl+Shift+S guarda).";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string line;
        bool unread;
    } cases[] = {
        {"Absent", [] {}, "LOAD: sin config previa, uso defaults.", false},
        {"AFolderInItsPlace", [&] { std::filesystem::create_directory(harness.configPath()); },
         "LOAD: sin config previa, uso defaults.", false},
        {"ReadRefused",
         [&] {
             // Scale 2 and car mode both differ from the prepared scale 1 and head mode, so
             // content that was used in spite of the refusal would show in the checks below.
             writeFile("scale=2\nmode=car\ncar_qw=1\n");
             hostctl::failCall(hostctl::Call::ReadFile);
         },
         unreadLine, true},
        {"HeldWithoutReadSharing",
         [&] {
             writeFile("scale=2\nmode=car\ncar_qw=1\n");
             // The last argument takes away read sharing as well. Calls that leave it out describe
             // a holder that still lets others read.
             hostctl::holdFile(harness.configPath(), false, false, false);
         },
         unreadLine, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Runs before the case is arranged and removes a file as well as a folder, since the
        // folder case leaves a directory at this path and the next case needs to write a file
        // there.
        std::filesystem::remove_all(harness.configPath(), ignored);
        c.arrange();
        PanelState& panel = layerState.panels[0].placement;
        panel.mode = PanelMode::Head;
        // A pose no default would produce. If the load touched savedPose without having read a
        // file, the comparison with the copy would fail.
        panel.savedPose = {{0, 0, 0, 1}, {5, 6, 7}};
        panel.savedScale = 2.0f;
        // Starts as the opposite of the expected value, so the load has to write the flag in both
        // directions: set it when the read is refused, and clear it when there is no file.
        panel.fileUnread = !c.unread;
        // A copy, because panel is a reference into layerState and changes along with the load.
        const PanelState before = panel;
        const std::size_t mark = harness.logMark();

        loadPanelConfig(layerState.folders, layerState.panels[0].placement);
        // Both are undone whichever the case planted, so that neither a refused read nor a held
        // file carries over into the next case.
        hostctl::failCall(hostctl::Call::ReadFile, false);
        hostctl::releaseFile(harness.configPath());

        EXPECT_EQ(logSince(mark), Lines{c.line});
        EXPECT_EQ(panel.fileUnread, c.unread);
        // Head mode survives because no content was parsed. A file that is present but empty would
        // have turned it into world mode.
        EXPECT_EQ(panel.mode, PanelMode::Head);
        EXPECT_EQ(panel.scale, 1.0f);
        EXPECT_FALSE(panel.carAnchored);
        EXPECT_TRUE(samePose(panel.worldPose, before.worldPose));
        EXPECT_TRUE(samePose(panel.savedPose, before.savedPose));
        EXPECT_EQ(panel.savedScale, 2.0f);
    }
}

// The placement in a file that could not be read at load survives every way
// a session and the library close; a save the driver asks for still writes,
// and from then on the file holds this session's placement, saved as usual.
TEST_F(ConfigFileTest, AFileThatCouldNotBeReadIsNotWrittenOverAtClose) {
    // Scale 2.5 is neither the default 1 nor the 1.5 set later, so any write at close would change
    // these bytes.
    const std::string kept = "mode=world\r\nscale=2.5\r\npx=1\r\n";
    const std::string skipped = "SAVE: omitido al cerrar: el archivo no se pudo leer al cargar y se conserva.";
    const struct {
        const char* name;
        std::function<void(LayerHarness&)> close;
    } closings[] = {
        {"SessionDestroyed", [](LayerHarness& h) { EXPECT_EQ(h.destroySession(), XR_SUCCESS); }},
        {"FreeLibrary", [](LayerHarness& h) { h.detach(); }},
        {"ProcessExit", [](LayerHarness& h) { h.detach(/*processTerminating=*/true); }},
    };
    for (const auto& closing : closings) {
        SCOPED_TRACE(closing.name);
        // Each way of closing gets a harness of its own, because it ends the session or unloads
        // the library.
        LayerHarness session;
        writeHostFile(session.configPath(), kept);
        // Has to be planted before startSession, which does the loading. It is lifted again before
        // the close, so the file is readable by then and the skip can rest only on what the load
        // recorded.
        hostctl::failCall(hostctl::Call::ReadFile);  // a cloud file that cannot be fetched offline
        session.startSession();
        hostctl::failCall(hostctl::Call::ReadFile, false);
        // Without a ready overlay a close would save nothing in any case, and the kept file would
        // prove nothing about the unread flag.
        ASSERT_TRUE(layerState.overlayReady);
        // Gives the close a placement that differs from the loaded one, so there is something to
        // save.
        layerState.panels[0].placement.scale = 1.5f;
        const std::size_t mark = session.logMark();

        closing.close(session);

        EXPECT_EQ(readHostFile(session.configPath()), kept);
        const Lines lines = session.logMessages(mark);
        // Counted among the lines instead of compared whole, since closing may log lines of its
        // own. Exactly one also rules out that two steps of the close both report the skip.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), skipped), 1) << ::testing::PrintToString(lines);
        // The skip comes before the replacement file is opened, so this is stronger than finding
        // the old bytes intact afterwards.
        EXPECT_EQ(hostctl::callCount(hostctl::Call::ReplaceFileOpen), 0u);
    }

    LayerHarness session;
    writeHostFile(session.configPath(), kept);
    hostctl::failCall(hostctl::Call::ReadFile);
    session.startSession();
    hostctl::failCall(hostctl::Call::ReadFile, false);
    layerState.panels[0].placement.scale = 1.5f;
    const std::size_t mark = session.logMark();
    // SaveReason::Asked is what gets past the unread flag here. The read failure is already
    // lifted, but the load that met it still counts.
    savePanelConfig(layerState.folders, layerState.panels[0].placement, true, SaveReason::Asked);
    EXPECT_EQ(session.logMessages(mark), Lines{"SAVE: configuracion guardada (modo world)"});
    // The line breaks on both sides make this match a whole line, so "scale=1.55" or a longer key
    // ending in "scale" would not pass.
    EXPECT_NE(readHostFile(session.configPath()).find("\r\nscale=1.5\r\n"), std::string::npos);
    // A second change after the asked save. That it reaches the file at close shows that the asked
    // save also ended the protection, and did not just write once.
    layerState.panels[0].placement.scale = 1.25f;
    EXPECT_EQ(session.destroySession(), XR_SUCCESS);
    EXPECT_NE(readHostFile(session.configPath()).find("\r\nscale=1.25\r\n"), std::string::npos)
        << "saved at close once the file holds this session's placement";
}

// What MoveFileEx answers when the old file cannot be replaced. Access
// denied and a sharing violation both mean a holder without delete sharing
// (Wine only ever says 5; Windows says 32 for some holders): the file is
// rewritten in place and the placement saved. Any other error keeps the
// old file and says so.
TEST_F(ConfigFileTest, TheReplaceErrorDecidesBetweenARewriteAndAFailedSave) {
    // Ten lines, one more than the save produces, so a rewrite in place that failed to shorten the
    // file would leave a visible tail.
    const std::string old = std::string(kDefaultFile) + "car_px=1\r\n";
    const struct {
        uint32_t error;
        bool saved;
    } cases[] = {
        {5, true},      // ERROR_ACCESS_DENIED
        {32, true},     // ERROR_SHARING_VIOLATION
        {2, false},     // ERROR_FILE_NOT_FOUND: the new file vanished
        {112, false},   // ERROR_DISK_FULL
        {87, false},    // ERROR_INVALID_PARAMETER
        {1224, false},  // ERROR_USER_MAPPED_FILE
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The mapping from error to result is checked by itself first, then through a whole save,
        // so a failure tells which of the two went wrong.
        EXPECT_EQ(platform::rules::replaceFailure(c.error),
                  c.saved ? platform::WriteResult::ReplaceRefused : platform::WriteResult::WriteFailed);
        writeFile(old);
        prepareAsSetupDoes();
        layerState.panels[0].placement.scale = 2.0f;
        hostctl::failReplaceWith(c.error);
        const std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement, true);
        // Zero means no planted error; the next case then starts with a replace that works.
        hostctl::failReplaceWith(0);

        const std::string path = configFilePath(layerState.folders);
        EXPECT_EQ(logSince(mark),
                  Lines{c.saved ? std::string("SAVE: configuracion guardada (modo world)")
                                : "SAVE: error al escribir " + path + "; se conserva el archivo anterior."});
        std::string saved = kDefaultFile;
        // "scale=1" is seven characters, and only the digit changes. The car_px line of the old
        // file is not expected either, because no anchor is held.
        saved.replace(saved.find("scale=1"), 7, "scale=2");
        EXPECT_EQ(fileBytes(), c.saved ? saved : old);
        // The temporary file must be gone after a rewrite as well as after a failed save.
        EXPECT_FALSE(std::filesystem::exists(harness.configPath() + ".tmp"));
    }
}

// The log line shows the text after "mode=" untouched, while the mode itself needs exactly "car"
// and a usable car orientation. So "car " with a trailing space is echoed but loads as world, and
// so does car with car_qw=0. A byte order mark becomes part of the first key, so that mode line is
// not recognised and the text stays at "world".
TEST_F(ConfigFileTest, TheLoadLineRepeatsTheModeTextAsRead) {
    struct Case {
        const char* file;
        const char* line;
        PanelMode mode;
    } cases[] = {
        {"", "LOAD: config cargada (modo world)", PanelMode::World},
        {"mode=car\r\ncar_qw=1\r\n", "LOAD: config cargada (modo car, ancla auto restaurada)", PanelMode::Car},
        {"mode=car\r\ncar_qw=0\r\n", "LOAD: config cargada (modo car)", PanelMode::World},
        {"mode=car \r\ncar_qw=1\r\n", "LOAD: config cargada (modo car )", PanelMode::World},
        {"mode=CAR\r\ncar_qw=1\r\n", "LOAD: config cargada (modo CAR)", PanelMode::World},
        {"mode=head\r\n", "LOAD: config cargada (modo head)", PanelMode::World},
        {"\xEF\xBB\xBFmode=car\r\ncar_qw=1\r\n", "LOAD: config cargada (modo world)", PanelMode::World},
    };
    for (const Case& c : cases) {
        prepareAsSetupDoes();
        writeFile(c.file);
        const std::size_t mark = harness.logMark();
        loadPanelConfig(layerState.folders, layerState.panels[0].placement);
        EXPECT_EQ(logSince(mark), Lines{c.line}) << '"' << c.file << '"';
        EXPECT_EQ(layerState.panels[0].placement.mode, c.mode) << '"' << c.file << '"';
        // The anchor goes with the mode that results and not with the text: "modo car" in the log
        // can still mean world mode with no anchor.
        EXPECT_EQ(layerState.panels[0].placement.carAnchored, c.mode == PanelMode::Car);
    }
}

TEST_F(ConfigFileTest, AnEmptyFileGivesWorldModeAndTheDefaultSavedPose) {
    writeFile("");
    // Car mode and an odd saved pose are planted first, so the expected values can come only from
    // the load. This is the difference from an absent file, which leaves both as they were.
    layerState.panels[0].placement.mode = PanelMode::Car;
    layerState.panels[0].placement.savedPose = {{0, 0, 0, 1}, {5, 6, 7}};
    loadPanelConfig(layerState.folders, layerState.panels[0].placement);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::World);
    EXPECT_FALSE(layerState.panels[0].placement.carAnchored);
    EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, kDefaultWorldPose));
    EXPECT_EQ(layerState.panels[0].placement.savedScale, 1.0f);
}

// The three combinations in which at least one condition is missing. The refusal is silent: no
// file, no log line and no change to what counts as saved.
TEST_F(ConfigFileTest, SaveNeedsAReadyOverlayInsideIRacing) {
    const struct {
        bool ready;
        bool iracing;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        layerState.overlayReady = c.ready;
        layerState.hostIsIRacing = c.iracing;
        layerState.panels[0].placement.scale = 2.0f;
        const std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement,
                        layerState.overlayReady && layerState.hostIsIRacing);
        EXPECT_FALSE(fileExists());
        EXPECT_TRUE(logSince(mark).empty());
        // The scale in use is 2 by now, but savedScale stays at 1 because nothing reached the
        // disk.
        EXPECT_EQ(layerState.panels[0].placement.savedScale, 1.0f);
    }
}

// The orientation cases include one that is close to zero but not zero: 0.0316 squared is about
// 0.000999. The scale cases end just under the limit, at 0.0999, with a valid orientation so that
// the scale alone is the reason.
TEST_F(ConfigFileTest, AnInvalidPoseOrScaleIsNotSaved) {
    writeFile("scale=2\r\n");
    const struct {
        XrQuaternionf orientation;
        float scale;
    } cases[] = {
        {{0, 0, 0, 0}, 1.0f},
        {{0, 0, 0.0316f, 0}, 1.0f},
        {kDefaultWorldPose.orientation, 0.05f},
        {kDefaultWorldPose.orientation, 0.0999f},
    };
    for (const auto& c : cases) {
        layerState.panels[0].placement.worldPose.orientation = c.orientation;
        layerState.panels[0].placement.scale = c.scale;
        const std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement,
                        layerState.overlayReady && layerState.hostIsIRacing);
        EXPECT_EQ(logSince(mark), Lines{"SAVE: ignorado porque la pose o escala es invalida."});
        // The earlier file must stay as it is; validation comes before anything is written.
        EXPECT_EQ(fileBytes(), "scale=2\r\n");
        EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, kDefaultWorldPose));
        EXPECT_EQ(layerState.panels[0].placement.savedScale, 1.0f);
    }
    // The lowest scale that may be saved.
    layerState.panels[0].placement.worldPose = kDefaultWorldPose;
    // The lower bound is inclusive. The value is accepted although a load would raise it, because
    // loading clamps to 0.3.
    layerState.panels[0].placement.scale = 0.1f;
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    EXPECT_NE(fileBytes().find("\r\nscale=0.1\r\n"), std::string::npos);
}

TEST_F(ConfigFileTest, TheDefaultPlacementIsSavedAsNineExactLines) {
    // Odd saved values, so the checks at the end show that a successful save copies the placement
    // in use into savedPose and savedScale.
    layerState.panels[0].placement.savedPose = {{0, 0, 0, 1}, {5, 6, 7}};
    layerState.panels[0].placement.savedScale = 2.0f;
    const std::size_t mark = harness.logMark();
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    EXPECT_EQ(fileBytes(), kDefaultFile);
    EXPECT_EQ(logSince(mark), Lines{"SAVE: configuracion guardada (modo world)"});
    EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, kDefaultWorldPose));
    EXPECT_EQ(layerState.panels[0].placement.savedScale, 1.0f);
}

// An anchor adds two poses of seven numbers each, position and orientation, to the nine basic
// lines: 9 + 7 + 7 = 23. The mode plays no part in that count, and the next load needs both the
// car mode text and the anchor lines to return to car mode.
TEST_F(ConfigFileTest, TheAnchorDecidesTheLineCountAndTheNextLoadTheMode) {
    // A unit quaternion, as 0.36 + 0.64 = 1, with few enough digits for the six-digit text to
    // carry it through a save and a load.
    const XrPosef carRel{{0, 0.6f, 0, 0.8f}, {0.1f, 0.2f, -0.3f}};
    const XrPosef fixCar{{0, 0, 0, 1}, {1, 2, 3}};
    struct Case {
        PanelMode mode;
        bool anchored;
        std::size_t lines;
        const char* saveLine;
        PanelMode loaded;
        const char* loadLine;
    } cases[] = {
        {PanelMode::Car, true, 23, "SAVE: configuracion guardada (modo car)", PanelMode::Car,
         "LOAD: config cargada (modo car, ancla auto restaurada)"},
        // Left car mode by the mode shortcut, anchor not cleared.
        {PanelMode::World, true, 23, "SAVE: configuracion guardada (modo world)", PanelMode::World,
         "LOAD: config cargada (modo world)"},
        {PanelMode::Head, false, 9, "SAVE: configuracion guardada (modo world)", PanelMode::World,
         "LOAD: config cargada (modo world)"},
        {PanelMode::Car, false, 9, "SAVE: configuracion guardada (modo car)", PanelMode::World,
         "LOAD: config cargada (modo car)"},
    };
    for (const Case& c : cases) {
        // Whatever the file held before is replaced, car and fix lines included.
        writeFile(std::string(kDefaultFile) + "car_px=9\r\ncar_qw=1\r\nfix_px=9\r\n");
        PanelState& panel = layerState.panels[0].placement;
        // Assigned through the reference, so the layer's own panel is wiped and nothing from the
        // previous case can reach the file.
        panel = PanelState{};
        panel.mode = c.mode;
        panel.carAnchored = c.anchored;
        panel.carRelPose = carRel;
        panel.fixCarPose = fixCar;
        panel.scale = 1.5f;
        std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement,
                        layerState.overlayReady && layerState.hostIsIRacing);
        const std::string bytes = fileBytes();
        EXPECT_EQ(lineCount(bytes), c.lines) << bytes;
        // The file is the formatter's output and nothing else, so tests of the format hold for the
        // saved file too.
        EXPECT_EQ(bytes, formatPanelConfig(panel));
        EXPECT_EQ(logSince(mark), Lines{c.saveLine});

        // The next session.
        panel = PanelState{};
        // After the wipe this restores the starting point of a load, so the scale of 1.5 and the
        // car poses found below must have come from the file.
        prepareAsSetupDoes();
        mark = harness.logMark();
        loadPanelConfig(layerState.folders, layerState.panels[0].placement);
        EXPECT_EQ(logSince(mark), Lines{c.loadLine});
        EXPECT_EQ(panel.mode, c.loaded);
        EXPECT_EQ(panel.carAnchored, c.loaded == PanelMode::Car);
        EXPECT_EQ(panel.scale, 1.5f);
        // Holds for world mode too: the anchor is off after that load, yet both car poses are read
        // back.
        if (c.anchored) {
            EXPECT_TRUE(samePose(panel.carRelPose, carRel));
            EXPECT_TRUE(samePose(panel.fixCarPose, fixCar));
        }
    }
}

// Six significant digits, not six decimals: 1.23456789 becomes 1.23457. The scale shows that the
// two limits differ: 0.2 is above the 0.1 a save demands, so it is written as it is, but a load
// raises it to 0.3.
TEST_F(ConfigFileTest, ValuesAreWrittenWithSixDigitsAndReadBackClamped) {
    layerState.panels[0].placement.worldPose.position.x = 1.23456789f;
    layerState.panels[0].placement.scale = 0.2f;
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    const std::string bytes = fileBytes();
    EXPECT_NE(bytes.find("\r\npx=1.23457\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\r\nscale=0.2\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(layerState.panels[0].placement.savedScale, 0.2f);

    prepareAsSetupDoes();
    loadPanelConfig(layerState.folders, layerState.panels[0].placement);
    EXPECT_EQ(layerState.panels[0].placement.scale, 0.3f);
    EXPECT_EQ(layerState.panels[0].placement.worldPose.position.x, 1.23457f);
    // savedScale follows the clamped value and not the 0.2 still in the file, so it matches the
    // scale in use.
    EXPECT_EQ(layerState.panels[0].placement.savedScale, 0.3f);
}

// Writing and flushing fail after the new file was opened, so the log speaks of a write error; a
// failed open has a line of its own. In all three cases the old file has not been touched yet.
TEST_F(ConfigFileTest, AFailedWriteKeepsTheOldFileByteForByte) {
    const std::string old = std::string(kDefaultFile) + "car_px=1\r\n";
    const struct {
        hostctl::Call call;
        bool opened;
    } cases[] = {{hostctl::Call::ReplaceFileWrite, true},
                 {hostctl::Call::FlushFile, true},
                 {hostctl::Call::ReplaceFileOpen, false}};
    for (const auto& c : cases) {
        writeFile(old);
        hostctl::failCall(c.call);
        layerState.panels[0].placement.scale = 2.0f;
        const std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement,
                        layerState.overlayReady && layerState.hostIsIRacing);
        hostctl::failCall(c.call, false);

        const std::string path = configFilePath(layerState.folders);
        const Lines expected{c.opened ? "SAVE: error al escribir " + path + "; se conserva el archivo anterior."
                                      : "SAVE: no se pudo abrir " + path};
        EXPECT_EQ(logSince(mark), expected);
        EXPECT_EQ(fileBytes(), old);
        EXPECT_FALSE(std::filesystem::exists(harness.configPath() + ".tmp"));
        EXPECT_TRUE(samePose(layerState.panels[0].placement.savedPose, kDefaultWorldPose));
        // savedScale stays at 1 while the scale in use is 2, so a failed save is not mistaken for
        // a stored placement.
        EXPECT_EQ(layerState.panels[0].placement.savedScale, 1.0f);
    }
}

// The file open in another program (an editor, a sync client) with read and
// write sharing but no delete sharing: the replace cannot happen, the save
// rewrites the file in place and the placement is kept. Only when that
// fails too is the save reported as failed.
TEST_F(ConfigFileTest, AFileHeldWithoutDeleteSharingIsRewrittenInPlace) {
    const std::string old = std::string(kDefaultFile) + "car_px=1\r\n";
    const struct {
        const char* name;
        bool holderSharesWrite;
        bool rewriteFails;
        const char* lineEnd;  // after "SAVE: error al escribir <path>"; null for the success line
        bool oldKept;
    } cases[] = {
        {"Rewritten", true, false, nullptr, false},
        {"NotWritableEither", false, false, "; se conserva el archivo anterior.", true},
        {"RewriteBreaks", true, true, "; el archivo puede quedar incompleto.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(old);
        prepareAsSetupDoes();
        // The first case saves successfully and leaves savedScale at 2. Without this reset the
        // failing cases could not show that it stays unchanged.
        layerState.panels[0].placement.savedScale = 1.0f;
        // The third argument is delete sharing, refused in each case, so the replace fails and the
        // outcome rests on whether the file can be rewritten.
        hostctl::holdFile(harness.configPath(), c.holderSharesWrite, false);
        hostctl::failCall(hostctl::Call::RewriteFile, c.rewriteFails);
        layerState.panels[0].placement.scale = 2.0f;
        const std::size_t mark = harness.logMark();
        savePanelConfig(layerState.folders, layerState.panels[0].placement,
                        layerState.overlayReady && layerState.hostIsIRacing);
        hostctl::failCall(hostctl::Call::RewriteFile, false);
        hostctl::releaseFile(harness.configPath());

        const std::string path = configFilePath(layerState.folders);
        const Lines expected{c.lineEnd == nullptr ? std::string("SAVE: configuracion guardada (modo world)")
                                                  : "SAVE: error al escribir " + path + c.lineEnd};
        EXPECT_EQ(logSince(mark), expected);
        if (c.lineEnd == nullptr) {
            std::string saved = kDefaultFile;
            saved.replace(saved.find("scale=1"), 7, "scale=2");
            EXPECT_EQ(fileBytes(), saved) << "nine lines, nothing of the longer old file left";
        }
        // The interrupted rewrite makes no claim about the bytes, since part of the old content
        // may already be gone; this is also why its log line warns of an incomplete file.
        if (c.oldKept) {
            EXPECT_EQ(fileBytes(), old);
        }
        EXPECT_FALSE(std::filesystem::exists(harness.configPath() + ".tmp"));
        EXPECT_EQ(layerState.panels[0].placement.savedScale, c.lineEnd == nullptr ? 2.0f : 1.0f);
    }
}

TEST(ConfigFilePath, IsBuiltUnderDocumentsAndCreatesItsTwoFolders) {
    LayerHarness harness("C:\\iRacing\\iRacingSim64DX11.exe", false);
    const std::string documents = hostctl::root() + "\\docs";
    // The documents folder exists beforehand, so the two folder creations counted below are the
    // iRacing folder and the one inside it.
    std::filesystem::create_directories(hostctl::hostPath(documents));
    hostctl::setDocumentsFolder(documents);
    harness.locateFolders();

    EXPECT_EQ(configFilePath(layerState.folders), documents + "\\iRacing\\TamsellOverlays\\vr_panel_config.txt");
    EXPECT_TRUE(std::filesystem::is_directory(hostctl::hostPath(documents + "\\iRacing\\TamsellOverlays")));
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CreateFolder), 2u);

    // Built anew at every call: a folder removed meanwhile comes back, also by a load.
    std::filesystem::remove_all(hostctl::hostPath(documents + "\\iRacing"));
    // There is no file to load here; building the path is enough to bring the folders back.
    loadPanelConfig(layerState.folders, layerState.panels[0].placement);
    EXPECT_TRUE(std::filesystem::is_directory(hostctl::hostPath(documents + "\\iRacing\\TamsellOverlays")));
}

TEST(ConfigFilePath, FallsBackToTheProfileWhenTheShellFails) {
    LayerHarness harness;
    const std::string profile = hostctl::root() + "\\profile";
    const std::string expected = profile + "\\Documents\\iRacing\\TamsellOverlays\\vr_panel_config.txt";
    hostctl::setEnvironment("USERPROFILE", profile);
    // With the shell's answer refused, the documents folder has to come from USERPROFILE, which is
    // why the variable is set before locateFolders runs.
    hostctl::failCall(hostctl::Call::DocumentsFolder);
    std::filesystem::create_directories(hostctl::hostPath(profile + "\\Documents"));
    harness.locateFolders();

    // The same route as the log's, with the same folders made.
    EXPECT_EQ(configFilePath(layerState.folders), expected);
    EXPECT_TRUE(std::filesystem::is_directory(hostctl::hostPath(profile + "\\Documents\\iRacing\\TamsellOverlays")));

    layerState.hostIsIRacing = true;
    layerState.overlayReady = true;
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    // The placement was never prepared in this test, so the match also shows that a fresh panel
    // starts at the default placement.
    EXPECT_EQ(readHostFile(hostctl::hostPath(expected)), kDefaultFile);
}

TEST(ConfigFilePath, IsEmptyWhenTheFallbackCannotBeExpanded) {
    LayerHarness harness;
    hostctl::failCall(hostctl::Call::DocumentsFolder);
    // Both routes to the documents folder are closed now, so no path can be built and the result
    // is empty instead of a partial path.
    hostctl::failCall(hostctl::Call::ExpandEnvironment);
    harness.locateFolders();
    EXPECT_EQ(configFilePath(layerState.folders), "");

    // 210 characters of profile: the configuration path needs 265 with its
    // terminator, the log's 257, so the log still tells what happened.
    hostctl::failCall(hostctl::Call::ExpandEnvironment, false);
    const std::string root = hostctl::root();
    // Root, one backslash and the filler add up to 210. The root itself must be shorter than that,
    // or the unsigned subtraction wraps round. The folders then add 34 characters, and the names
    // with their backslash 20 for the configuration and 12 for the log.
    const std::string profile = root + "\\" + std::string(210 - root.size() - 1, 'p');
    ASSERT_EQ(profile.size(), 210u);
    hostctl::setEnvironment("USERPROFILE", profile);
    std::filesystem::create_directories(hostctl::hostPath(profile + "\\Documents\\iRacing\\TamsellOverlays"));
    harness.locateFolders();
    EXPECT_EQ(configFilePath(layerState.folders), "");

    layerState.hostIsIRacing = true;
    layerState.overlayReady = true;
    // Neither the default nor what an empty file would give, so it shows that the load parsed
    // nothing.
    layerState.panels[0].placement.mode = PanelMode::Head;
    const std::vector<std::string> filesBefore = filesUnder(root);
    loadPanelConfig(layerState.folders, layerState.panels[0].placement);
    savePanelConfig(layerState.folders, layerState.panels[0].placement,
                    layerState.overlayReady && layerState.hostIsIRacing);
    EXPECT_EQ(layerState.panels[0].placement.mode, PanelMode::Head);
    // The log follows the profile too.
    const std::string log =
        readHostFile(hostctl::hostPath(profile + "\\Documents\\iRacing\\TamsellOverlays\\tamsell.log"));
    EXPECT_NE(log.find("] LOAD: sin config previa, uso defaults.\r\n["), std::string::npos) << log;
    // The line ends in a space because the path printed after it is empty.
    EXPECT_TRUE(log.ends_with("] SAVE: no se pudo abrir \r\n")) << log;
    std::vector<std::string> filesAfter = filesUnder(root);
    // Only the later listing is stripped of the log, the one file the load and the save may add.
    std::erase_if(filesAfter, [](const std::string& f) { return f.ends_with("tamsell.log"); });
    EXPECT_EQ(filesAfter, filesBefore);
    // An empty path with ".tmp" appended would be a relative name, landing in the working
    // directory and outside the listing above.
    EXPECT_FALSE(std::filesystem::exists(".tmp"));
}

// The empty path stands for "no file" only because both operations refuse it.
TEST(ConfigFilePath, TheEmptyPathOpensNothing) {
    LayerHarness harness;
    std::string contents = "untouched";
    EXPECT_FALSE(platform::readFile("", contents));
    EXPECT_EQ(contents, "untouched");

    // Where a relative name would land.
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory belongs to the whole process. It moves into the simulated root so that
    // a stray file would not land in the tree the tests run from.
    std::filesystem::current_path(hostctl::root());
    EXPECT_NE(platform::replaceFile("", "x", 1), platform::WriteResult::Ok);
    // Looked up while the working directory is still the root, because the name is relative, and
    // kept in a variable so that the directory is restored before the check.
    const bool strayFile = std::filesystem::exists(".tmp");
    std::filesystem::current_path(before);
    EXPECT_FALSE(strayFile);
}

}  // namespace
