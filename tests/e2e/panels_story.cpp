// Several panels under Wine with the real DLL and real Direct3D 11: panel 1
// with its pattern, two mirrored desktop windows on panels 2 and 3
// (tamsell-publish --panel K as separate processes), the choice by gaze, the
// edit mark, a command through the control block, and the C sample on panel 4.
#include "panels_story.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "checks.h"
#include "eye_view.h"
#include "files.h"
#include "mirror_window.h"
#include "png_file.h"
#include "story_support.h"

namespace {

// Where the layer first puts panels 1, 2 and 3.
const XrVector3f kPanel1{0.3f, -0.12f, -0.55f};
// Mirrors panel 1 across the middle. These positions serve twice: to check the submitted poses and
// to aim the head in the gaze tests.
const XrVector3f kPanel2{-0.3f, -0.12f, -0.55f};
// Straight above panel 1: the same x and z, 0.32 m higher.
const XrVector3f kPanel3{0.3f, 0.2f, -0.55f};

}  // namespace

// One session carries all the stages, each building on the last: the gaze choice of panel 2
// decides which panel edit mode marks, and the quad counts of 3, 2, 3, 4 and 3 assume that the
// earlier panels are still on show.
void scenarioPanels() {
    heading("Panels: three panels, two of them mirrored windows (tamsell-publish --panel 2 and 3)");
    createLogFolder();
    removeFile(configFilePath());
    // Panel 1 has its own path, removed above; panels 2 to 8 have numbered files. Any left over
    // could move a panel away from the first positions checked below.
    for (unsigned k = 2; k <= 8; ++k)
        removeFile(panelConfigFilePath(k));
    if (!startLayer("SI"))
        return;
    resetRuntimeRecords();
    runtimeKnobs().headPose = {{0, 0, 0, 1}, {0, 0, 0}};
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds");
    shortcut('V');
    frame();
    // Opened ahead of the two publishers, which are told to find it by its title.
    check(openMirrorWindow(1280, 720), "a 1280x720 window of four coloured quarters is open");
    std::size_t mark = logMark();
    const int whole = startTool("tamsell-publish", std::string("--panel 2 --window \"") + kMirrorTitle + "\" --fps 30");
    const int strip = startTool(
        "tamsell-publish", std::string("--panel 3 --window \"") + kMirrorTitle + "\" --crop 0,0,1280,360 --fps 30");
    check(whole >= 0 && strip >= 0, "two tamsell-publish processes: the whole window on panel 2, its top strip on 3");

    std::string why2, why3;
    // The count is tested along with both pictures, since a quad may be present before it shows
    // the right image. Any index will do here; the drawing order is checked separately.
    const bool three = framesUntil(
        [&] { return lastQuads().size() == 3 && quadShowing(2, why2) >= 0 && quadShowing(3, why3) >= 0; }, 20000);
    check(three, "the frames carry three quads: panel 1's pattern and both windows, each byte for byte",
          why2 + "; " + why3 + "; " + linesText(logSince(mark)));
    // The figures belong together: 800 * 450 is 360000 pixels, at 4 bytes each 1440000, and 4096
    // bytes more make 1444096. A change to the largest image or to the section's layout has to be
    // followed here.
    check(logHas(mark, "App del panel 2 conectada (retry).") && logHas(mark, "App del panel 3 conectada (retry).") &&
              logHas(mark,
                     "Memoria de la app del panel 2: vista mapeada de 1444096 bytes, imagen maxima 360000 pixeles "
                     "(800x450)."),
          "the log names each panel's app and what was mapped", linesText(logSince(mark)));
    const std::vector<const SubmittedQuad*> quads = lastQuads();
    // A failed check does not stop the scenario, so the count is tested again before quads are
    // taken by position.
    if (quads.size() == 3) {
        Picture first;
        std::string error;
        check(quadPicture(*quads.back(), first, error) &&
                  pictureDifference(first, testPattern(800, 450, PatternInterior::World)).empty(),
              "panel 1, selected, is drawn last: the yellow pattern", error);
        // Looks up each quad by the picture it shows, so the result does not depend on which of
        // panels 2 and 3 is drawn first.
        const XrVector3f p2 = quads[static_cast<std::size_t>(quadShowing(2, why2))]->quad.pose.position;
        const XrVector3f p3 = quads[static_cast<std::size_t>(quadShowing(3, why3))]->quad.pose.position;
        check(distance(p2, kPanel2) < 1e-5 && distance(p3, kPanel3) < 1e-5,
              "panel 2 left of panel 1, panel 3 above it, at the same distance", fixed6(p2.x) + " " + fixed6(p3.y));
    }
    saveEyeViewOfAll("eye_three_panels.png");

    heading("Panels: Ctrl+Shift+R while looking at panel 2 recenters panel 2 only");
    runtimeKnobs().headPose = lookingAt(kPanel2);
    mark = logMark();
    // Taken before the shortcut, so that the check below can see a new head location made after
    // it.
    const std::size_t locates = runtime().locates.size();
    shortcut('R');
    frames(2);
    // The order matters: the selection has to come before the recenter, or the recenter would have
    // gone to the panel selected earlier. The second condition rules out the line without a panel
    // number, which would mean that another panel was recentered.
    check(logOrder(mark, {"PANEL -> 2 (mirada)", "RECENTER -> panel 2: posicion persistida restaurada."}).empty() &&
              !logHas(mark, "RECENTER -> posicion persistida restaurada."),
          "the view turned toward panel 2 selects it, and the recenter is panel 2's alone", linesText(logSince(mark)));
    check(runtime().locates.size() >= locates + 1, "the head was located for the choice");
    const std::vector<const SubmittedQuad*> after = lastQuads();
    std::string why;
    // Index 2 is the last of three quads; panel 1 held that place until the gaze moved the
    // selection.
    check(after.size() == 3 && quadShowing(2, why) == 2, "panel 2, now selected, is drawn last", why);

    heading("Panels: edit mode marks its panel and keeps it while the head turns");
    mark = logMark();
    shortcut('E');
    std::string markWhy;
    const bool marked = framesUntil(
        [&] {
            // Panel 2 is selected and so the last quad. Width 800 is what its 1280x720 window
            // comes to within the 360000 pixel limit. The first pixel is enough to see the frame:
            // 10 80 F0 is orange in BGRA order.
            const std::vector<const SubmittedQuad*> now = lastQuads();
            Picture shown;
            std::string error;
            if (now.size() != 3 || !quadPicture(*now.back(), shown, error) || shown.width != 800)
                return false;
            const uint8_t* corner = shown.bgra.data();
            return corner[0] == 0x10 && corner[1] == 0x80 && corner[2] == 0xF0;
        },
        3000);
    check(marked && logHas(mark, "EDIT -> ON (raton)."), "Ctrl+Shift+E: panel 2 is framed in orange",
          linesText(logSince(mark)));
    saveEyeViewOfAll("eye_edit_panel_2.png");
    // The head turns to panel 1 before the shortcut on purpose: if edit mode followed the gaze,
    // the selection would move and panel 2 would not be the one saved.
    runtimeKnobs().headPose = lookingAt(kPanel1);
    mark = logMark();
    shortcut('E');
    frames(3);
    // The save's line comes from the pool's thread once the file is written.
    const bool savedPanel2 = awaitLogLine(mark, "SAVE: configuracion del panel 2 guardada (modo world)");
    check(savedPanel2 && !logHas(mark, "PANEL -> 1 (mirada)"),
          "looking at panel 1, Ctrl+Shift+E ends edit mode on panel 2 and saves panel 2's own file",
          linesText(logSince(mark)));
    std::string saved;
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // file begins with the mode line.
    check(readWholeFile(panelConfigFilePath(2), saved) && saved.rfind("mode=world\r\n", 0) == 0,
          "vr_panel_config_2.txt is written", saved);
    // The comparison covers the whole published picture, so orange pixels left at the edge would
    // make it fail.
    check(quadShowing(2, why) >= 0, "the mark is gone: panel 2 shows its window again byte for byte", why);

    heading("Panels: a command through the control block hides panel 3 and shows it again");
    mark = logMark();
    sendPanelCommand(3, TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
    const bool hidden = framesUntil([] { return lastQuads().size() == 2; }, 3000);
    // The log must show the command's arrival before its effect, which ties the hiding to panel
    // 3's control block.
    check(hidden && logOrder(mark, {"ORDEN 4 de la app del panel 3.", "PANEL 3 -> OCULTO"}).empty(),
          "command 4: panel 3 leaves the frames", linesText(logSince(mark)));
    sendPanelCommand(3, TAMSELL_OVERLAY_COMMAND_HIDE_SHOW);
    // Waits for the picture as well as the count, since a returned quad showing something else
    // would not prove that the panel kept its app.
    const bool back = framesUntil([&] { return lastQuads().size() == 3 && quadShowing(3, why) >= 0; }, 3000);
    check(back && logHas(mark, "PANEL 3 -> VISIBLE"), "command 4 again: panel 3 is back, its picture unchanged", why);

    heading("Panels: the C sample on panel 4");
    mark = logMark();
    const int sample = startProgram(options.tools + "\\..\\examples", "tamsell-sample-companion", "6 4");
    check(sample >= 0, "tamsell-sample-companion 6 4 started");
    const bool four = framesUntil([&] { return lastQuads().size() == 4 && quadShowing(4, why) >= 0; }, 15000);
    check(four, "a fourth quad shows the sample's 640x360 picture byte for byte",
          why + "; " + linesText(logSince(mark)));
    saveEyeViewOfAll("eye_four_panels.png");
    // Nothing here stops the sample; the wait relies on it withdrawing its picture by itself.
    const bool gone = framesUntil([] { return lastQuads().size() == 3; }, 12000);
    check(gone, "when the sample withdraws its picture, panel 4 leaves the frames");

    closeMirrorWindow();
    stopTool(whole);
    stopTool(strip);
    // The mark comes before the session is destroyed because the save lines looked for are written
    // during the teardown.
    mark = logMark();
    destroySimulatorSession();
    // Reads as an implication: if panel 4's file exists, the log must hold the line that reports
    // its saving. The file was removed at the start, so one found here comes from this run.
    check(!fileExists(panelConfigFilePath(4)) || logHas(mark, "SAVE: configuracion del panel 4 guardada (modo world)"),
          "the teardown saves the panels that were shown");
    checkTeardown("panels session");
    stopAllTools();
    endLayer();
    removeFile(configFilePath());
    // The teardown may have written these files, and a later scenario would start from them.
    for (unsigned k = 2; k <= 8; ++k)
        removeFile(panelConfigFilePath(k));
}
