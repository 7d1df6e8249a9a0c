// Opacity and transparent pictures under Wine with the real DLL and real
// Direct3D 11. On a runtime without a colour scale: the C sample's
// transparent corner and a panel at opacity 0.5 reach the texture as
// premultiplied pixels, byte for byte, with the alpha bit on the quad (the
// opacity in linear light: the eye view matches a colour scale's). On one
// that lists XR_KHR_composition_layer_color_scale_bias: the layer enables it
// at instance creation, and a gaze fade changes the quad's colour scale
// alone, the texture untouched.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "checks.h"
#include "eye_view.h"
#include "files.h"
#include "panels_story.h"
#include "png_file.h"
#include "story_support.h"

namespace {

// countLines compares this text with whole log lines, so it has to match the layer's wording to
// the last character, full stop included. The count then shows that the way was logged once in a
// session and not at every step.
const char* const kBakedWay =
    "OPACIDAD: el runtime no ofrece escala de color; la imagen se vuelve a subir con la opacidad, en pocos pasos "
    "por fundido.";
const char* const kScaledWay =
    "OPACIDAD: el runtime escala el color del quad (XR_KHR_composition_layer_color_scale_bias); la imagen no se "
    "vuelve a subir.";

// Where the layer first puts panel 1.
const XrVector3f kPanel1{0.3f, -0.12f, -0.55f};

// Counts the lines after the mark that equal the message from end to end; a longer line that
// merely contains it does not count. The scenarios use it where a line has to appear exactly once,
// or not at all.
std::size_t countLines(std::size_t mark, const std::string& message) {
    std::size_t n = 0;
    for (const std::string& line : logSince(mark))
        n += line == message ? 1 : 0;
    return n;
}

// Takes null because the callers build this detail text as an argument of check, which C++
// evaluates whether or not the condition before it already found the quad missing.
std::string flagsText(const SubmittedQuad* quad) {
    if (quad == nullptr)
        return "no quad";
    return "layerFlags " + std::to_string(quad->quad.layerFlags) +
           (quad->colorScaleBias ? ", colour scale " + fixed6(quad->colorScale.a) : ", no colour scale");
}

// The result describes the frame that was last at the moment of the call, so the scenarios ask
// again after running more frames. With a single panel on show, as in both scenarios here, the
// first quad is panel 1's.
const SubmittedQuad* firstQuad() {
    const std::vector<const SubmittedQuad*> quads = lastQuads();
    return quads.empty() ? nullptr : quads.front();
}

// The panel's picture in the last frame, as the quad shows it.
std::string firstQuadDifference(const Picture& expected) {
    // An empty result means equality, and callers test it with empty(). A missing quad or an
    // unreadable image therefore has to come back as text, or it would pass for a match.
    const SubmittedQuad* quad = firstQuad();
    Picture shown;
    std::string error;
    if (quad == nullptr || !quadPicture(*quad, shown, error))
        return error.empty() ? "no quad" : error;
    return pictureDifference(shown, expected);
}

// Steps panel 1's opacity by commands 6 or 7, one a frame, until the log
// says it reached `tenths` / 10.
bool stepOpacityTo(int tenths, uint32_t command, std::size_t mark) {
    // Builds the number from integers so that it matches the log's one decimal: 5 gives "0.5" and
    // 10 gives "1.0".
    const std::string line = "OPACIDAD -> " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    // The log is read before each command, so stepping stops at the target and does not run past
    // it. From 1.0 down to 0.5 takes five commands; ten is the bound if the line does not come.
    // The mark has to be taken just before the call, or an older line with the same value would
    // end the loop at once.
    for (int step = 0; step < 10 && !logHas(mark, line); ++step) {
        sendPanelCommand(1, command);
        // Each command gets two frames before the log is read again and the next command is sent.
        frames(2);
    }
    return logHas(mark, line);
}

// The eye view of the last frame's first quad, whose image has `opacity`
// baked in, against that of the same quad showing `picture` at full strength
// under a colour scale of `opacity`, the way of a runtime that has one
// (written to `fileName`): empty when no pixel differs by more than 2 levels.
std::string bakedAgainstColourScale(const Picture& picture, float opacity, const std::string& fileName) {
    // Both views use the same quad, space and eye, so the place where the opacity is applied is
    // the one difference between them: in the texture's bytes for the first, in the composition
    // for the second.
    const SubmittedQuad* quad = firstQuad();
    Picture baked;
    std::string error;
    if (quad == nullptr || !quadPicture(*quad, baked, error))
        return error.empty() ? "no quad" : error;
    const XrPosef eye = leftEyePose(runtimeKnobs().headPose);
    const XrPosef space = spacePoseInLocal(quad->quad.space);
    const EyeView bakedView = composeEyeView(quad->quad, space, baked, eye);
    // All four factors are equal because the pixels are premultiplied: dimming alpha without the
    // colours would leave the panel too bright.
    const EyeView scaledView = composeEyeView(quad->quad, space, picture, eye, {opacity, opacity, opacity, opacity});
    writePng(outPath(fileName), scaledView.picture.bgra, scaledView.picture.width, scaledView.picture.height);
    int worst = 0;
    std::size_t at = 0;
    // Walks bytes, not pixels, and keeps the largest difference in any channel. Dividing the byte
    // index by 4 gives the pixel, which the message below turns into column and row by kEyeWidth.
    // Both views must have the same size, as one index reads both.
    for (std::size_t i = 0; i < bakedView.picture.bgra.size(); ++i) {
        const int d = std::abs(int(bakedView.picture.bgra[i]) - int(scaledView.picture.bgra[i]));
        if (d > worst) {
            worst = d;
            at = i / 4;
        }
    }
    // The two ways cannot agree exactly: the baked texture was already rounded to whole bytes, and
    // it carries 128/255 (about 0.502) where the colour scale has 0.5.
    if (worst <= 2)
        return {};
    return "pixel " + std::to_string(at % kEyeWidth) + "," + std::to_string(at / kEyeWidth) + " differs by " +
           std::to_string(worst) + " levels";
}

// Splits 0xRRGGBB into BGRA order: 0x2060C0 is stored as C0 60 20 FF. Each cast keeps the low byte
// of the shifted value, and alpha is 255, so the picture also counts as premultiplied.
Picture solid(uint32_t width, uint32_t height, uint32_t rgb) {
    Picture picture{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
        picture.bgra[i] = static_cast<uint8_t>(rgb);
        picture.bgra[i + 1] = static_cast<uint8_t>(rgb >> 8);
        picture.bgra[i + 2] = static_cast<uint8_t>(rgb >> 16);
        picture.bgra[i + 3] = 255;
    }
    return picture;
}

}  // namespace

// Runs one session through a chain of states: the pattern, the sample's transparent picture, the
// pattern again, an opaque picture, that picture at 0.5 and back at 1.0. Each stage starts from
// what the one before left on the panel, so stages cannot be reordered freely.
void scenarioOpacity() {
    heading("Opacity: a transparent picture and a panel at 0.5, on a runtime without a colour scale");
    createLogFolder();
    // Without a saved file, nothing an earlier scenario left behind decides where panel 1 stands
    // or how it fades.
    removeFile(configFilePath());
    if (!startLayer("SI"))
        return;
    // The whole list is compared, so any further extension the layer asked for would fail here.
    check(runtime().enabledExtensions == XR_KHR_D3D11_ENABLE_EXTENSION_NAME,
          "the runtime does not list the colour scale: the instance enables the simulator's extension alone",
          runtime().enabledExtensions);
    resetRuntimeRecords();
    runtimeKnobs().headPose = {{0, 0, 0, 1}, {0, 0, 0}};
    // Kept for the whole scenario, unlike mark, which is taken anew for each stage: the count of
    // the way's log line has to cover the session from its creation.
    const std::size_t sessionMark = logMark();
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds");
    shortcut('V');
    frame();
    const SubmittedQuad* quad = firstQuad();
    check(quad != nullptr && quad->quad.layerFlags == 0 && !quad->colorScaleBias,
          "the test pattern at full opacity: the quad goes out as ever, no flags", flagsText(quad));

    // The C sample: premultiplied pictures with a transparent corner, the
    // flag set before the first one.
    std::size_t mark = logMark();
    const int sample = startProgram(options.tools + "\\..\\examples", "tamsell-sample-companion", "4");
    check(sample >= 0, "tamsell-sample-companion started");
    std::string why;
    // quadShowing gives the index of the quad that shows the panel's published picture. Panel 1 is
    // alone in the frame, so the index has to be 0.
    const bool shown = framesUntil([&] { return quadShowing(1, why) == 0; }, 10000);
    check(shown, "the panel shows the sample's premultiplied picture byte for byte, alpha kept",
          why + "; " + linesText(logSince(mark)));
    quad = firstQuad();
    Picture published;
    publishedPicture(1, published);
    // The flags are compared for equality, not tested for one bit, so a second blend flag beside
    // the source alpha bit would fail as well.
    check(quad != nullptr && quad->quad.layerFlags == XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT &&
              !quad->colorScaleBias,
          "the transparent picture's quad carries the alpha bit alone", flagsText(quad));
    // The size is tested first, so the two reads stay in range if no picture was obtained. The top
    // right pixel is number 639, its alpha at byte 639 * 4 + 3 = 2559; the bottom left one is
    // pixel 359 * 640, its alpha at byte 919043.
    check(published.bgra.size() == std::size_t{640} * 360 * 4 && published.bgra[639 * 4 + 3] == 0 &&
              published.bgra[std::size_t{359} * 640 * 4 + 3] == 255,
          "its top right corner is invisible (alpha 0), its bottom left opaque");
    saveEyeViewOfAll("eye_transparent_corner.png");
    // At its end the sample withdraws and clears the flag, so that an app
    // after it is not taken as transparent.
    const auto withdrawnAndCleared = [] {
        // A section that cannot be read counts as not yet cleared, so the wait goes on until a
        // readable header shows both changes.
        std::vector<uint8_t> header;
        if (!readSection(kCompanionSection, TAMSELL_OVERLAY_HEADER_BYTES, header))
            return false;
        uint32_t active = 1, flags = 1;
        std::memcpy(&active, &header[TAMSELL_OVERLAY_OFFSET_ACTIVE], 4);
        std::memcpy(&flags, &header[TAMSELL_OVERLAY_OFFSET_FLAGS], 4);
        // Both conditions are needed: a withdrawn picture with the flag still set would make the
        // next publisher's opaque picture count as transparent. Other flag bits are left out of
        // the test.
        return active == 0 && (flags & TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA) == 0;
    };
    const bool ended = waitForSection(withdrawnAndCleared, 10000);
    // The pattern is expected at 640x360, the size of the sample's picture, and not at the 800x450
    // of a panel that has had no app.
    const bool patternBack =
        framesUntil([] { return firstQuadDifference(testPattern(640, 360, PatternInterior::World)).empty(); }, 5000);
    quad = firstQuad();
    check(ended && patternBack && quad != nullptr && quad->quad.layerFlags == 0,
          "at its end the sample withdraws and clears the flag: the yellow pattern, opaque, no flags", flagsText(quad));
    stopTool(sample);

    // An opaque picture at opacity 0.5 in the sRGB swapchain the layer chose
    // (91): each colour's decoded light times 128/255, alpha 128.
    mark = logMark();
    // The publisher has to outlive the steps down to 0.5 and back up, since the last check needs
    // its picture still published. It is stopped by hand further down.
    const int publisher = startTool("tamsell-publish", "--color 2060C0 --size 640x360 --seconds 60");
    const Picture blue = solid(640, 360, 0x2060C0);
    const bool blueShown = framesUntil([&] { return firstQuadDifference(blue).empty(); }, 10000);
    check(publisher >= 0 && blueShown, "tamsell-publish --color: an opaque 640x360 picture on the panel",
          linesText(logSince(mark)));
    quad = firstQuad();
    check(quad != nullptr && quad->quad.layerFlags == 0, "an opaque picture at full opacity: no flags",
          flagsText(quad));
    // This zero gives the later count of one its meaning: the line must come from the steps below
    // full opacity and not from the session's start or the transparent sample.
    check(countLines(sessionMark, kBakedWay) == 0, "nothing below full opacity yet: the way is not logged yet");
    mark = logMark();
    const bool half = stepOpacityTo(5, TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN, mark);
    check(half && logHas(mark, "OPACIDAD -> 0.9") && logHas(mark, "OPACIDAD -> 0.6"),
          "commands 7 (opacity down) from the app's control block: 0.9, 0.8 ... 0.5, each logged",
          linesText(logSince(mark)));
    // Leaves a few frames after the last logged step, so that the quad compared below shows the
    // picture made for that step.
    frames(3);
    // The opacity becomes the byte factor 128, as 0.5 * 255 rounds up from 127.5. Scaling the sRGB
    // bytes themselves would give 60 30 10, clearly darker than the 8D 45 15 expected here, so the
    // comparison tells the two methods apart.
    std::string difference = firstQuadDifference(timesOpacityInLinearLight(blue, 0.5));
    check(difference.empty(),
          "at 0.5 the sRGB texture holds the picture's light times 128/255 (C0 60 20 -> 8D 45 15), alpha 128, byte "
          "for byte",
          difference);
    quad = firstQuad();
    check(quad != nullptr && quad->quad.layerFlags == XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT &&
              !quad->colorScaleBias,
          "the quad carries the alpha bit and no colour scale (the runtime has none)", flagsText(quad));
    // Five steps went below full opacity, yet the line may stand in the log once. The other way's
    // line must be absent, since this runtime does not offer the extension.
    check(countLines(sessionMark, kBakedWay) == 1 && countLines(sessionMark, kScaledWay) == 0,
          "the log says once which way opacity takes: re-uploaded pictures", linesText(logSince(sessionMark)));
    saveEyeViewOfAll("eye_opacity_half.png");
    // Passes the undimmed picture, because the helper applies the 0.5 itself; the dimmed one is
    // read from the quad.
    const std::string likeScale = bakedAgainstColourScale(blue, 0.5f, "eye_opacity_half_colour_scale.png");
    check(likeScale.empty(), "eye view at 0.5: the baked panel looks as a runtime's colour scale of 0.5 shows it",
          likeScale);
    const std::string eye = eyeViewDifference("eye_opacity_half_centre.png", kPanel1);
    check(eye.empty(), "eye view at 0.5: the panel's centre where the pose math puts it", eye);
    removeFile(outPath("eye_opacity_half_centre.png"));

    mark = logMark();
    // Needs the fresh mark above. A byte-for-byte match at 1.0 also shows that the layer works
    // from the published picture: brightening the rounded bytes of the 0.5 texture could not be
    // relied on to restore each value.
    const bool full = stepOpacityTo(10, TAMSELL_OVERLAY_COMMAND_OPACITY_UP, mark);
    frames(3);
    quad = firstQuad();
    check(full && firstQuadDifference(blue).empty() && quad != nullptr && quad->quad.layerFlags == 0,
          "commands 6 bring it back to 1.0: the picture as published, no flags", linesText(logSince(mark)));
    stopTool(publisher);
    // The session goes first, because checkTeardown judges what its destruction left in the
    // runtime's records; the layer is ended after that.
    destroySimulatorSession();
    checkTeardown("opacity session");
    stopAllTools();
    endLayer();
    removeFile(configFilePath());
}

// Follows one fade down and back up and judges it from the submitted frames, not just from its end
// state: the recorded colour scales have to form a ramp while the swapchain stays untouched.
void scenarioColourScale() {
    heading("Colour scale: a runtime that lists XR_KHR_composition_layer_color_scale_bias, and a gaze fade");
    createLogFolder();
    // Panel 1 fades to 0.2 while not looked at.
    check(writeWholeFile(configFilePath(), worldConfigText(1.0f, kDefaultPose) + "gaze_fade=0.2\r\n"),
          "panel 1's file asks for a gaze fade to 0.2 (gaze_fade=0.2)");
    // The config file is written before the layer starts so that the session begins with the fade
    // in force. The last argument makes the runtime list the colour scale extension.
    if (!startLayer("SI", true, true))
        return;
    const std::string enabled = runtime().enabledExtensions;
    // Searches for each name separately, so the order in which the layer joins the two does not
    // matter.
    check(enabled.find(XR_KHR_D3D11_ENABLE_EXTENSION_NAME) != std::string::npos &&
              enabled.find(XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME) != std::string::npos,
          "xrCreateInstance reaches the runtime with the simulator's extension and the colour scale added", enabled);
    resetRuntimeRecords();
    // The head already faces panel 1 when the session begins; otherwise the gaze fade could start
    // before full opacity has been seen.
    runtimeKnobs().headPose = lookingAt(kPanel1);
    const std::size_t sessionMark = logMark();
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds");
    shortcut('V');
    const Picture pattern = testPattern(800, 450, PatternInterior::World);
    const bool looked = framesUntil(
        [&] {
            const SubmittedQuad* quad = firstQuad();
            return quad != nullptr && !quad->colorScaleBias && firstQuadDifference(pattern).empty();
        },
        5000);
    check(looked, "looked at, the panel shows its pattern at full opacity, no colour scale",
          flagsText(firstQuad()) + "; " + linesText(logSince(sessionMark)));

    // The head turns to the road: the colour scale falls to 0.2, frame by
    // frame, and the panel's image is neither taken nor written meanwhile.
    runtimeKnobs().headPose = {{0, 0, 0, 1}, {0, 0, 0}};
    // Marks where the fade's frames begin in the runtime's record. Frames from the opening stage,
    // in which the pattern was uploaded, must stay out of the acquire count.
    const std::size_t fadeStart = runtime().frames.size();
    const bool faded = framesUntil(
        [&] {
            const SubmittedQuad* quad = firstQuad();
            return quad != nullptr && quad->colorScaleBias && std::fabs(quad->colorScale.a - 0.2f) < 1e-6f;
        },
        5000, 10);
    check(faded, "looking away, the quad's colour scale comes down to 0.2", flagsText(firstQuad()));
    std::vector<float> scales;
    bool monotonic = true, even = true, flagged = true;
    uint32_t acquires = 0;
    for (std::size_t i = fadeStart; i < runtime().frames.size(); ++i) {
        const SubmittedFrame& frame = runtime().frames[i];
        // Added before frames without quads are skipped, so an upload in such a frame is counted
        // too.
        acquires += frame.acquiresBefore;
        if (frame.quads.empty())
            continue;
        const SubmittedQuad& q = frame.quads.front();
        // A quad without a colour scale is at full strength and enters the series as 1.0, which
        // lets the fade's first frames be compared with the later ones.
        const float a = q.colorScaleBias ? q.colorScale.a : 1.0f;
        // Equal neighbours are allowed, as a value may hold for several frames. The new value is
        // appended at the end of the loop body, so back() is still the previous frame's here.
        monotonic = monotonic && (scales.empty() || a <= scales.back());
        even = even && (!q.colorScaleBias || (q.colorScale.r == a && q.colorScale.g == a && q.colorScale.b == a &&
                                              q.colorBias.r == 0 && q.colorBias.a == 0));
        flagged =
            flagged && (!q.colorScaleBias || q.quad.layerFlags == XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT);
        scales.push_back(a);
    }
    std::string steps;
    for (float a : scales)
        steps += fixed6(a).substr(0, 4) + " ";
    // Counts values strictly between the two ends. A jump such as 1.00 1.00 0.20 gives none and
    // fails, although it is monotonic.
    const auto between = std::count_if(scales.begin(), scales.end(), [](float a) { return a < 0.99f && a > 0.21f; });
    check(monotonic && between >= 2, "the fade goes down over several frames, never back up", steps);
    check(even && flagged, "each step scales colour and alpha alike, no bias, the alpha bit set", steps);
    // OpenXR requires an image to be acquired before it is written, so zero acquires rules out an
    // upload.
    check(acquires == 0, "no swapchain image is acquired during the fade: nothing uploaded",
          std::to_string(acquires) + " acquires");
    // The comparison reads the quad's image without its colour scale, so it has to match the
    // undimmed pattern although the panel is shown at 0.2.
    std::string difference = firstQuadDifference(pattern);
    check(difference.empty(), "the texture still holds the pattern at full strength, byte for byte", difference);
    saveEyeViewOfAll("eye_gaze_faded.png");

    // A glance back brings it to full opacity again, the same way.
    runtimeKnobs().headPose = lookingAt(kPanel1);
    // Full opacity means that the colour scale structure and the alpha bit are both gone; a scale
    // of 1.0 still attached to the quad would not end this wait.
    const bool back = framesUntil(
        [&] {
            const SubmittedQuad* quad = firstQuad();
            return quad != nullptr && !quad->colorScaleBias && quad->quad.layerFlags == 0;
        },
        5000, 10);
    check(back && firstQuadDifference(pattern).empty(), "a glance back: full opacity, no colour scale, no flags",
          flagsText(firstQuad()));
    // Counted from before the session, so the fade down and the fade back together may log the way
    // once.
    check(countLines(sessionMark, kScaledWay) == 1 && countLines(sessionMark, kBakedWay) == 0,
          "the log says once which way opacity takes: the runtime's colour scale", linesText(logSince(sessionMark)));
    destroySimulatorSession();
    checkTeardown("colour scale session");
    stopAllTools();
    endLayer();
    removeFile(configFilePath());
}
