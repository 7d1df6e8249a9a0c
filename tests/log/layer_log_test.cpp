// The log file as the user finds it on disk.
#include "log/layer_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "layer/lifecycle.h"
#include "layer_harness.h"
#include "platform/host/host_control.h"
#include "tamsell_version.h"

// Drives the layer through a harness with a controllable clock, folders and failures, then reads
// back the log bytes or lines written under a temporary root. Most of it concerns where the log
// goes: the folder is looked up at the loader's first call, the shell's answer comes before the
// user profile, and a line with no usable folder is dropped rather than kept for later. Host
// settings must therefore be in place before the lookup runs. The last tests call the number
// formatters directly, without a harness.
TEST(LayerLog, WritesTheTimeInBracketsAndCrLf) {
    LayerHarness harness;
    hostctl::setLocalTime(9, 5, 3, 7);
    logLine("hola");
    logLine("");
    hostctl::setLocalTime(23, 59, 59, 999);
    logLine("Overlay LISTO. Swapchain=800x450 imagenes=3");
    EXPECT_EQ(harness.logBytes(),
              "[09:05:03.007] hola\r\n"
              "[09:05:03.007] \r\n"
              "[23:59:59.999] Overlay LISTO. Swapchain=800x450 imagenes=3\r\n");
}

TEST(LayerLog, FormatsTheTimeZeroPadded) {
    struct Case {
        platform::LocalTime time;
        const char* text;
    } cases[] = {
        {{0, 0, 0, 0}, "00:00:00.000"},
        {{9, 5, 3, 7}, "09:05:03.007"},
        {{10, 20, 30, 45}, "10:20:30.045"},
        {{23, 59, 59, 999}, "23:59:59.999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatLogTime(c.time), c.text);
}

// Outside the simulator the log goes only where the simulator made its
// folder: every OpenXR game loads the layer.
TEST(LayerLog, OtherProgramsLogOnlyIntoAFolderThatExists) {
    LayerHarness harness("C:\\Games\\Other\\game.exe", /*logFolder=*/false);
    // Runs the first calls while the log folder is missing, so the next line has nowhere to go and
    // the layer must not make a place for it.
    harness.start();
    logLine("lost");
    const std::string documents = hostctl::hostPath(hostctl::root() + "\\user\\Documents");
    EXPECT_FALSE(std::filesystem::exists(documents + "/iRacing"));
    // Checking the disk alone would miss an attempt that failed; the call count shows that no
    // folder was even asked for.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CreateFolder), 0u);

    // The log path names the file, so only its parent is made here.
    std::filesystem::create_directories(std::filesystem::path(harness.logPath()).parent_path());
    logLine("kept");
    // Exactly one line: the earlier one was not held back and written late, and the folder is
    // noticed without restarting the layer.
    EXPECT_EQ(harness.logMessages(), std::vector<std::string>{"kept"});
}

// A first run of the simulator: the folder is made at the loader's first
// call, so the log starts with what support needs, not at the first load.
TEST(LayerLog, TheSimulatorsFirstRunKeepsEveryLineFromTheBanner) {
    LayerHarness harness("C:\\iRacing\\iRacingSim64DX11.exe", /*logFolder=*/false);
    // Documents itself exists, as on a real machine; the two folders below it are left for the
    // layer to make.
    std::filesystem::create_directories(hostctl::hostPath(hostctl::root() + "\\user\\Documents"));
    harness.startSession();
    const std::vector<std::string> log = harness.logMessages();
    // Stops the test before the fixed indexes 0 to 4 below could read past the end of a short log.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    EXPECT_EQ(log[1], "Version: " TAMSELL_VERSION);
    EXPECT_EQ(log[2], "Fecha: 2026-03-07");  // the host machine's date after a reset
    EXPECT_EQ(log[3], "Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI");
    EXPECT_EQ(log[4], "xrNegotiateLoaderApiLayerInterface OK (layer=XR_APILAYER_TAMSELL_overlay)");
    // Searched for rather than indexed, because its position depends on how many lines session
    // setup writes before it.
    EXPECT_NE(std::find(log.begin(), log.end(), "LOAD: sin config previa, uso defaults."), log.end());
}

// The log and the configuration file share one folder, wherever Documents is.
TEST(LayerLog, LogAndConfigurationLiveInTheSameDocumentsFolder) {
    struct Case {
        const char* name;
        bool shellAnswers;
    } cases[] = {{"known folder moved", true}, {"shell fails: profile", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayerHarness harness("C:\\iRacing\\iRacingSim64DX11.exe", /*logFolder=*/false);
        const std::string moved = hostctl::root() + "\\D\\Documents";
        std::filesystem::create_directories(hostctl::hostPath(moved));
        hostctl::setDocumentsFolder(moved);
        // The second argument turns the failure on or off: in the first case it is false and the
        // shell answers with the moved folder, in the second the lookup fails and the profile's
        // Documents is used.
        hostctl::failCall(hostctl::Call::DocumentsFolder, !c.shellAnswers);
        const std::string documents = c.shellAnswers ? moved : hostctl::root() + "\\user\\Documents";
        const std::string other = c.shellAnswers ? hostctl::root() + "\\user\\Documents" : moved;
        std::filesystem::create_directories(hostctl::hostPath(documents));
        // Both candidates exist before the session starts, so the layer's choice cannot depend on
        // which one is present, and the emptiness check at the end has a folder to open.
        std::filesystem::create_directories(hostctl::hostPath(other));

        harness.startSession();
        ASSERT_TRUE(layerState.overlayReady);
        // The files are checked only after the session has ended, when both the log and the
        // configuration must be on disk.
        ASSERT_EQ(harness.destroySession(), XR_SUCCESS);

        const std::string folder = hostctl::hostPath(documents + "\\iRacing\\TamsellOverlays");
        EXPECT_TRUE(std::filesystem::exists(folder + "/tamsell.log"));
        EXPECT_TRUE(std::filesystem::exists(folder + "/vr_panel_config.txt"));
        EXPECT_TRUE(std::filesystem::is_empty(hostctl::hostPath(other)));
    }
}

TEST(LayerLog, LinesThatCannotBeWrittenAreLostSilently) {
    {
        LayerHarness harness;
        hostctl::failCall(hostctl::Call::AppendFile);
        logLine("file cannot be written");
        EXPECT_FALSE(std::filesystem::exists(harness.logPath()));
    }
    // No Documents folder to be found: neither lookup answers, or the
    // profile variable is unknown and would name a folder below the
    // working folder.
    for (const bool expansionFails : {true, false}) {
        LayerHarness harness("C:\\iRacing\\iRacingSim64DX11.exe", false);
        // With the shell lookup failing, only the profile variable is left; the two branches below
        // take that away in different ways.
        hostctl::failCall(hostctl::Call::DocumentsFolder);
        if (expansionFails)
            hostctl::failCall(hostctl::Call::ExpandEnvironment);
        else
            hostctl::clearEnvironment("USERPROFILE");
        harness.start();
        logLine("nowhere to go");
        EXPECT_EQ(hostctl::callCount(hostctl::Call::AppendFile), 0u);
        EXPECT_EQ(hostctl::callCount(hostctl::Call::CreateFolder), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(hostctl::root()));
    }
    {
        // 260 characters are the most a path may have, terminator included.
        LayerHarness harness;
        // 37 is the joining backslash plus the 36 characters of the folders and file name added
        // below. Documents is thus 223 + 1 = 224 characters long and the full path 260, one too
        // many once the terminator is counted.
        const std::string documents = hostctl::root() + "\\" + std::string(260 - 37 - hostctl::root().size(), 'u');
        ASSERT_EQ((documents + "\\iRacing\\TamsellOverlays\\tamsell.log").size(), 260u);
        // The folder really exists, so only the length of the path can be what stops the write.
        std::filesystem::create_directories(hostctl::hostPath(documents + "\\iRacing\\TamsellOverlays"));
        hostctl::setDocumentsFolder(documents);
        // The lookup has to be repeated here, since a folder found earlier is kept even when
        // Documents moves.
        harness.locateFolders();
        logLine("path too long");
        EXPECT_EQ(hostctl::callCount(hostctl::Call::AppendFile), 0u);
    }
}

TEST(LayerLog, KeepsTheFolderFoundAtTheLoadersFirstCall) {
    LayerHarness harness;
    logLine("first home");
    const std::string otherHome = hostctl::root() + "\\other";
    // The second home gets a complete log folder, so a new lookup would succeed and write there;
    // otherwise the test could pass for the wrong reason.
    std::filesystem::create_directories(hostctl::hostPath(otherHome + "\\Documents\\iRacing\\TamsellOverlays"));
    hostctl::setEnvironment("USERPROFILE", otherHome);
    hostctl::setDocumentsFolder(otherHome + "\\Documents");
    logLine("still the first home");

    EXPECT_EQ(harness.logMessages(), (std::vector<std::string>{"first home", "still the first home"}));
    EXPECT_FALSE(
        std::filesystem::exists(hostctl::hostPath(otherHome + "\\Documents\\iRacing\\TamsellOverlays\\tamsell.log")));
}

TEST(LayerLog, TwoRunsAppendToOneFile) {
    LayerHarness harness;
    hostctl::setLocalTime(8, 0, 0, 0);
    harness.attach();
    harness.negotiate();
    logLine("first run");
    harness.detach();

    // A second start of the simulator: a new process, the same file.
    resetLayerState();
    // A different hour for the second run makes its lines recognisable by their time alone.
    hostctl::setLocalTime(20, 0, 0, 0);
    harness.attach();
    harness.negotiate();
    logLine("second run");

    const std::vector<std::string> lines = harness.logLines();
    // Seven lines from the first run (five at start, its own line, the unload line) and six from
    // the second, which has not been detached yet: 7 + 6 = 13.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "[08:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    EXPECT_EQ(lines[1], "[08:00:00.000] Version: " TAMSELL_VERSION);
    EXPECT_EQ(lines[2], "[08:00:00.000] Fecha: 2026-03-07");
    EXPECT_EQ(lines[5], "[08:00:00.000] first run");
    EXPECT_EQ(lines[6], "[08:00:00.000] === Tamsell_Overlay.dll DESCARGANDOSE ===");
    EXPECT_EQ(lines[7], "[20:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    EXPECT_EQ(lines[12], "[20:00:00.000] second run");
}

TEST(LogNumbers, SixDecimalsLikePercentF) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.3, "0.300000"},
        {-0.55, "-0.550000"},
        {0.0, "0.000000"},
        {-0.0, "-0.000000"},
        {1.0, "1.000000"},
        {-0.12f, "-0.120000"},
        {0.0000004, "0.000000"},
        {0.0000006, "0.000001"},
        {2.5e-7, "0.000000"},
        {123456789.125, "123456789.125000"},
        {1e20, "100000000000000000000.000000"},
    };
    // The cases cover a kept sign on negative zero, rounding on either side of half a millionth,
    // and 1e20, which is too large for a 64-bit integer.
    for (const Case& c : cases)
        EXPECT_EQ(fixed6(c.value), c.text) << c.value;

    // Against the C library on the host, over values a pose takes.
    for (int i = -2000; i <= 2000; ++i) {
        // Steps through about -2.74 to 2.74 in float precision, then widens to double, so the
        // digits beyond float accuracy must round as the C library rounds them.
        const double value = static_cast<float>(i * 0.00137f);
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%f", value);
        ASSERT_EQ(fixed6(value), expected);
    }
}

TEST(LogNumbers, PlainDecimalIntegers) {
    EXPECT_EQ(decimal(-8), "-8");
    EXPECT_EQ(decimal(0), "0");
    EXPECT_EQ(decimal(-1000012001), "-1000012001");
    // The magnitude of the smallest value is one more than int64_t can hold, so simply negating it
    // before printing would overflow.
    EXPECT_EQ(decimal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(decimalUnsigned(0), "0");
    EXPECT_EQ(decimalUnsigned(1800), "1800");
    EXPECT_EQ(decimalUnsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}
