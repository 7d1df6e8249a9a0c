// The Status page's reading of the layer's log.
#include "log_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// An iRacing run with CRLF line ends and no unload line, so it counts as still running. "App
// conectada" without a number stands for panel 1, while the later lines name panel 2. The AVISO
// line is the single problem in it.
const std::string kHealthyRun =
    "[20:01:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\r\n"
    "[20:01:00.001] Version: 1.0.0\r\n"
    "[20:01:00.002] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI\r\n"
    "[20:01:00.100] Runtime: SteamVR/OpenXR 2.7.4\r\n"
    "[20:01:00.200] xrCreateSession OK. Inicializando overlay.\r\n"
    "[20:01:00.300] FORMATOS del runtime: 29, 91, 28, 87\r\n"
    "[20:01:00.301] FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)\r\n"
    "[20:01:00.400] App conectada: memoria compartida del overlay OK.\r\n"
    "[20:01:00.401] App del panel 2 conectada (retry).\r\n"
    "[20:01:00.500] Overlay LISTO. Swapchain=800x450 imagenes=3\r\n"
    "[20:01:05.000] TOGGLE -> ON\r\n"
    "[20:01:06.000] AVISO: limite de capas del runtime (16) alcanzado: frame sin panel.\r\n"
    "[20:01:07.000] PANEL 2 -> OCULTO\r\n";

// This run ends with an unload line, has plain LF line ends and no TOGGLE line. Its ERROR line is
// what must set formatRefused.
const std::string kRefusedRun =
    "[21:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\n"
    "[21:00:00.002] Proceso: C:\\iRacing\\iRacingSim64DX11.exe | iRacing=SI\n"
    "[21:00:00.100] Runtime: Odd runtime 0.1.0\n"
    "[21:00:00.200] xrCreateSession OK. Inicializando overlay.\n"
    "[21:00:00.300] FORMATOS del runtime: 2, 10\n"
    "[21:00:00.301] ERROR: el runtime no ofrece ningun formato compatible (91, 87, 29, 28).\n"
    "[21:30:00.000] === Tamsell_Overlay.dll DESCARGANDOSE ===\n";

// The same layer loaded by a program marked iRacing=NO. Its ERROR line is there to show that
// problems of such a run are not reported as iRacing's.
const std::string kOtherProgram =
    "[22:00:00.000] === Tamsell_Overlay.dll CARGADA (FASE 2) ===\n"
    "[22:00:00.002] Proceso: C:\\Games\\other.exe | iRacing=NO\n"
    "[22:00:00.003] Proceso no-iRacing: la capa solo pasa las llamadas.\n"
    "[22:00:00.004] ERROR: something of the other game\n"
    "[22:00:01.000] === Tamsell_Overlay.dll DESCARGANDOSE ===\n";

TEST(LogStatus, AHealthyRun) {
    app::LogStatus status = app::readLogStatus(kHealthyRun.data(), kHealthyRun.size());
    EXPECT_TRUE(status.found);
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.runtime, "SteamVR/OpenXR 2.7.4");
    EXPECT_EQ(status.format, "91 (B8G8R8A8_UNORM_SRGB)");
    EXPECT_FALSE(status.formatRefused);
    EXPECT_EQ(status.overlayOn, true);
    // The arrays count from 0 and the log's panel numbers from 1: "panel 2" sets connected[1], and
    // "PANEL 2 -> OCULTO" sets hidden[1].
    EXPECT_TRUE(status.connected[0]);
    EXPECT_TRUE(status.connected[1]);
    EXPECT_FALSE(status.connected[2]);
    EXPECT_EQ(status.hidden[1], true);
    ASSERT_EQ(status.problems.size(), 1u);
    // The problem is kept as logged but without its time stamp.
    EXPECT_EQ(status.problems[0], "AVISO: limite de capas del runtime (16) alcanzado: frame sin panel.");

    // Sentence and logged line are joined with " | ", so one search can check that a sentence
    // stands beside the right log line, as with "The overlay is switched on. | TOGGLE -> ON".
    std::string page;
    for (const app::StatusLine& line : app::describeStatus(status))
        page += line.english + " | " + line.logged + "\n";
    for (const char* text : {"The overlay is loaded in iRacing", "OpenXR runtime: SteamVR/OpenXR 2.7.4.",
                             "The overlay is switched on. | TOGGLE -> ON", "Panels the layer found pictures for: 1, 2.",
                             "Panel 2 is hidden.", "A warning the layer logged: | AVISO: limite de capas"})
        EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
}

TEST(LogStatus, ARefusedFormat) {
    app::LogStatus status = app::readLogStatus(kRefusedRun.data(), kRefusedRun.size());
    EXPECT_TRUE(status.found);
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.formatRefused);
    // Nothing in this run switches the overlay on or off, and the value must still compare equal
    // to false.
    EXPECT_EQ(status.overlayOn, false);
    std::string page;
    for (const app::StatusLine& line : app::describeStatus(status))
        page += line.english + " | " + line.logged + "\n";
    EXPECT_NE(page.find("no picture format the panel can use"), std::string::npos) << page;
    EXPECT_NE(page.find("has ended"), std::string::npos) << page;
}

TEST(LogStatus, AnotherProgramAfterIRacingLeavesIRacingsRun) {
    // The added unload line ends the iRacing run before the other program starts, which is why
    // `running` is false below although kHealthyRun alone gives true.
    const std::string log =
        kHealthyRun + "[20:30:00.000] === Tamsell_Overlay.dll DESCARGANDOSE ===\r\n" + kOtherProgram;
    app::LogStatus status = app::readLogStatus(log.data(), log.size());
    EXPECT_TRUE(status.found);
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.runtime, "SteamVR/OpenXR 2.7.4");
    // The other program's run is counted but does not replace the iRacing run: runtime, problems
    // and connected panels must still be those of iRacing.
    EXPECT_EQ(status.laterOtherRuns, 1);
    for (const std::string& problem : status.problems)
        EXPECT_EQ(problem.find("other game"), std::string::npos);
    EXPECT_TRUE(status.connected[1]);

    // Only the other program in the log: no iRacing run to tell about.
    app::LogStatus none = app::readLogStatus(kOtherProgram.data(), kOtherProgram.size());
    EXPECT_FALSE(none.found);
    // describeStatus must give at least one line even when nothing was found, since front() is
    // taken without a check.
    EXPECT_NE(app::describeStatus(none).front().english.find("has not loaded"), std::string::npos);
    // An iRacing run after a refused one: the newer counts.
    const std::string two = kRefusedRun + kHealthyRun;
    // The state belongs to one run and does not add up over the log: the refusal in the first run
    // must not survive into the second, which chose format 91.
    EXPECT_FALSE(app::readLogStatus(two.data(), two.size()).formatRefused);
}

}  // namespace
