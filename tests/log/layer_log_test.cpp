// The log file as the user finds it on disk.
#include "log/layer_log.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "layer/lifecycle.h"
#include "layer_harness.h"
#include "platform/host/host_control.h"
#include "tamsell_version.h"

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

TEST(LayerLog, AMissingFolderDropsLinesUntilItExists) {
    LayerHarness harness("C:\\iRacing\\iRacingSim64DX11.exe", /*logFolder=*/false);
    harness.attach();
    logLine("lost");
    EXPECT_FALSE(std::filesystem::exists(harness.logPath()));

    std::filesystem::create_directories(std::filesystem::path(harness.logPath()).parent_path());
    logLine("kept");
    EXPECT_EQ(harness.logMessages(), std::vector<std::string>{"kept"});
}

TEST(LayerLog, LinesThatCannotBeWrittenAreLostSilently) {
    LayerHarness harness;
    hostctl::failCall(hostctl::Call::ExpandEnvironment);
    logLine("expansion fails");
    hostctl::failCall(hostctl::Call::ExpandEnvironment, false);

    hostctl::failCall(hostctl::Call::AppendFile);
    logLine("file cannot be written");
    hostctl::failCall(hostctl::Call::AppendFile, false);

    // 260 characters are the most the expansion may give, terminator included.
    hostctl::setEnvironment("USERPROFILE", hostctl::root() + "\\" + std::string(260, 'u'));
    logLine("path too long");

    EXPECT_FALSE(std::filesystem::exists(harness.logPath()));
}

TEST(LayerLog, ExpandsThePathAgainForEveryLine) {
    LayerHarness harness;
    logLine("first home");
    const std::string otherHome = hostctl::root() + "\\other";
    std::filesystem::create_directories(hostctl::hostPath(otherHome + "\\Documents\\iRacing\\TamsellOverlays"));
    hostctl::setEnvironment("USERPROFILE", otherHome);
    logLine("second home");

    EXPECT_EQ(harness.logMessages(), std::vector<std::string>{"first home"});
    std::FILE* file =
        std::fopen(hostctl::hostPath(otherHome + "\\Documents\\iRacing\\TamsellOverlays\\tamsell.log").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[64] = {};
    const std::size_t size = std::fread(buffer, 1, sizeof(buffer), file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, size), "[00:00:00.000] second home\r\n");
}

TEST(LayerLog, TwoRunsAppendToOneFile) {
    LayerHarness harness;
    hostctl::setLocalTime(8, 0, 0, 0);
    layerProcessAttach();
    logLine("first run");
    layerProcessDetach();

    // A second start of the simulator: a new process, the same file.
    resetLayerState();
    hostctl::setLocalTime(20, 0, 0, 0);
    layerProcessAttach();
    logLine("second run");

    const std::vector<std::string> lines = harness.logLines();
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "[08:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    EXPECT_EQ(lines[1], "[08:00:00.000] Version: " TAMSELL_VERSION);
    EXPECT_EQ(lines[3], "[08:00:00.000] first run");
    EXPECT_EQ(lines[4], "[08:00:00.000] === Tamsell_Overlay.dll DESCARGANDOSE ===");
    EXPECT_EQ(lines[5], "[20:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===");
    EXPECT_EQ(lines[8], "[20:00:00.000] second run");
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
    for (const Case& c : cases)
        EXPECT_EQ(fixed6(c.value), c.text) << c.value;

    // Against the C library on the host, over values a pose takes.
    for (int i = -2000; i <= 2000; ++i) {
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
    EXPECT_EQ(decimal(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(decimalUnsigned(0), "0");
    EXPECT_EQ(decimalUnsigned(1800), "1800");
    EXPECT_EQ(decimalUnsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}
