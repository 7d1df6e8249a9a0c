/*
 * Gives the story its steps and checks: it runs simulator frames, presses shortcuts, reads the
 * layer's log, starts helper programs and compares what the runtime was handed with what was
 * expected. Most checks start from the last frame in runtime(), find its quad, read that quad's
 * image back from the swapchain and compare pixels or poses. Functions that return a string give
 * an empty one for success and a description of the trouble otherwise. `options` must be filled
 * before output files are written or tools started. Pointers to frames and quads should be used
 * before the next frame is run.
 */
#include "story_support.h"

#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eye_view.h"
#include "files.h"
#include "png_file.h"
#include "tamsell/overlay_writer.h"
#include "telemetry/telemetry_layout.h"
#include "win_input.h"

Options options;

// The quaternion is a tilt of -8 degrees about X (sin 4° = 0.069756, cos 4° = 0.997564); the
// position is 0.3 m right, 0.12 m below and 0.55 m ahead of the origin.
const XrPosef kDefaultPose{{-0.069756f, 0.0f, 0.0f, 0.997564f}, {0.3f, -0.12f, -0.55f}};

namespace {
// A tool's number is its index in this list, so entries stay in place after a tool is stopped;
// removing one would shift the numbers callers hold.
std::vector<Peer> startedTools;
int toolRuns = 0;
}  // namespace

// Returns the index of the frame just run. If the runtime recorded nothing, a frame without layers
// is added that carries the simulator's result, so a call still yields an entry to check and
// indices keep step with calls.
std::size_t frame() {
    const std::size_t before = runtime().frames.size();
    const XrResult result = runSimulatorFrame();
    if (runtime().frames.size() == before) {
        SubmittedFrame missing;
        missing.result = result;
        runtime().frames.push_back(missing);
    }
    return runtime().frames.size() - 1;
}

void frames(int count) {
    for (int i = 0; i < count; ++i)
        frame();
}

// Runs at least one frame, even with a timeout of 0, and tests `done` after each frame. The
// deadline is checked after the pause, so the wait can overrun by one frame and one pause.
bool framesUntil(const std::function<bool()>& done, uint32_t timeoutMs, uint32_t pauseMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    do {
        frame();
        if (done())
            return true;
        Sleep(pauseMs);
    } while (GetTickCount64() < end);
    return false;
}

// The modifiers get a frame of their own before the letter goes down. `letter` must be a capital,
// since virtual key codes for letters equal the ASCII capitals. Returns the frame in which the
// letter was first down; the release is not followed by a frame, so the caller has to run one for
// it to be noticed.
std::size_t shortcut(char letter) {
    keysDown({VK_CONTROL, VK_SHIFT});
    frame();
    keysDown({static_cast<uint16_t>(letter)});
    const std::size_t fired = frame();
    keysUp({static_cast<uint16_t>(letter), VK_SHIFT, VK_CONTROL});
    return fired;
}

// Compares addresses, not contents: the runtime must have received the simulator's own frame info
// and projection layer.
bool passedUnchanged(const SubmittedFrame& frame) {
    return frame.infoPointer == &simulator.frameInfo && frame.layers.size() == 1 &&
           frame.layers[0].pointer == &simulator.projection;
}

// The frame info must be a different structure, while the projection keeps its address and comes
// first, with the quad after it and so on top.
bool carriesPanel(const SubmittedFrame& frame) {
    return frame.infoPointer != &simulator.frameInfo && frame.layers.size() == 2 &&
           frame.layers[0].pointer == &simulator.projection && frame.layers[1].type == XR_TYPE_COMPOSITION_LAYER_QUAD;
}

// Looks at the last frame alone: null when there is none or it has no quad, even if an earlier
// frame had one. Running another frame may move the vector's storage and leave the pointer
// dangling.
const SubmittedFrame* shownFrame() {
    if (runtime().frames.empty() || runtime().frames.back().quad() == nullptr)
        return nullptr;
    return &runtime().frames.back();
}

// The number of messages so far. Take it before an action and pass it to the functions below to
// see just what the action logged.
std::size_t logMark() {
    return readLayerLog().messages.size();
}

std::vector<std::string> logSince(std::size_t mark) {
    LogFile log = readLayerLog();
    // Also covers a log that has become shorter than the mark, where the iterator range would be
    // invalid.
    if (mark >= log.messages.size())
        return {};
    return {log.messages.begin() + static_cast<std::ptrdiff_t>(mark), log.messages.end()};
}

// The whole message has to match; a part of a line does not count.
bool logHas(std::size_t mark, const std::string& message) {
    for (const std::string& line : logSince(mark)) {
        if (line == message)
            return true;
    }
    return false;
}

bool awaitLogLine(std::size_t mark, const std::string& message) {
    // Up to 1000 looks, 5 ms apart. Just the sleeps are counted, so the time spent reading the log
    // comes on top of the 5 seconds.
    for (int waited = 0; waited < 5000; waited += 5) {
        if (logHas(mark, message))
            return true;
        Sleep(5);
    }
    return false;
}

std::string linesText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n        | " + line;
    return lines.empty() ? " (no lines)" : text;
}

// Checks that the messages occur in this order, with other lines allowed between them. A log of A,
// X, B satisfies {A, B} but not {B, A}.
std::string logOrder(std::size_t mark, const std::vector<std::string>& messages) {
    const std::vector<std::string> lines = logSince(mark);
    std::size_t at = 0;
    for (const std::string& message : messages) {
        while (at < lines.size() && lines[at] != message)
            ++at;
        if (at == lines.size())
            return "missing or out of order: \"" + message + "\"; the log holds:" + linesText(lines);
        // Steps past the matched line, so a message listed twice needs two lines in the log.
        ++at;
    }
    return {};
}

bool quadPicture(const XrCompositionLayerQuad& quad, int64_t imageIndex, Picture& picture, std::string& error) {
    const RuntimeSwapchain* swapchain = findSwapchain(quad.subImage.swapchain);
    // An index of -1 means that no image had been released for the quad, so there is nothing to
    // read.
    if (swapchain == nullptr || swapchain->destroyed || imageIndex < 0 ||
        static_cast<std::size_t>(imageIndex) >= swapchain->imageCount) {
        error = "the quad names no readable image";
        return false;
    }
    Picture image;
    if (!readImage(swapchain->handle, static_cast<uint32_t>(imageIndex), image.bgra, image.width, image.height, error))
        return false;
    // What a viewer sees is the quad's rectangle of the image, from its top
    // left corner; a picture smaller than its swapchain leaves the rest.
    const XrRect2Di& rect = quad.subImage.imageRect;
    // The extents are tested for being positive before the casts; a negative one would otherwise
    // turn into a huge unsigned number.
    if (rect.offset.x != 0 || rect.offset.y != 0 || rect.extent.width <= 0 || rect.extent.height <= 0 ||
        static_cast<uint32_t>(rect.extent.width) > image.width ||
        static_cast<uint32_t>(rect.extent.height) > image.height) {
        error = "the quad's rectangle lies outside its image";
        return false;
    }
    picture.width = static_cast<uint32_t>(rect.extent.width);
    picture.height = static_cast<uint32_t>(rect.extent.height);
    picture.bgra.resize(std::size_t{picture.width} * picture.height * 4);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // Copied row by row because the two pictures have different row lengths. For a rectangle
        // 300 wide in an image 400 wide, row 2 starts at byte 2400 of the picture and at byte 3200
        // of the image.
        std::memcpy(picture.bgra.data() + std::size_t{y} * picture.width * 4,
                    image.bgra.data() + std::size_t{y} * image.width * 4, std::size_t{picture.width} * 4);
    }
    return true;
}

bool shownPicture(Picture& picture, std::string& error) {
    const SubmittedFrame* frame = shownFrame();
    if (frame == nullptr) {
        error = "the last frame did not carry the panel";
        return false;
    }
    // quad() cannot be null here, since shownFrame returns just frames that have one.
    return quadPicture(*frame->quad(), frame->quadImage, picture, error);
}

// A failure to read comes back as the difference, so an empty result means the picture was both
// read and equal.
std::string shownDifference(const Picture& expected) {
    Picture shown;
    std::string error;
    if (!shownPicture(shown, error))
        return error;
    return pictureDifference(shown, expected);
}

// Compares entire images, not a quad's rectangle, so `expected` must have the size of the
// swapchain. Stops at the first image that differs.
std::string allImagesDifference(const Picture& expected) {
    const RuntimeSwapchain* swapchain = currentSwapchain();
    if (swapchain == nullptr)
        return "no swapchain";
    for (uint32_t i = 0; i < swapchain->imageCount; ++i) {
        Picture image;
        std::string error;
        if (!readImage(swapchain->handle, i, image.bgra, image.width, image.height, error))
            return error;
        const std::string difference = pictureDifference(image, expected);
        if (!difference.empty())
            return "image " + std::to_string(i) + ": " + difference;
    }
    return {};
}

std::string outPath(const std::string& fileName) {
    return options.out + "\\" + fileName;
}

// A failure is printed and not returned, so a picture that could not be saved does not fail the
// caller's check.
void saveShownPng(const std::string& fileName) {
    Picture shown;
    std::string error;
    // A blended quad's texture holds premultiplied pixels; a PNG holds
    // straight alpha, so that a viewer shows what the panel lets through.
    const SubmittedFrame* frame = shownFrame();
    const bool blended = frame != nullptr && frame->quad() != nullptr &&
                         (frame->quad()->layerFlags & XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT) != 0;
    const bool read = shownPicture(shown, error);
    if (read && blended)
        shown = straightAlpha(shown);
    if (!read || !writePng(outPath(fileName), shown.bgra, shown.width, shown.height)) {
        std::printf("   (could not write %s: %s)\n", fileName.c_str(), error.c_str());
    }
}

namespace {

// How the runtime reads the quad's swapchain: decoded from sRGB or as linear values.
bool readsSrgb(const XrCompositionLayerQuad& quad) {
    // A swapchain that is not in the records counts as sRGB.
    const RuntimeSwapchain* swapchain = findSwapchain(quad.subImage.swapchain);
    return swapchain == nullptr || srgbFormat(swapchain->info.format);
}

}  // namespace

// Renders the panel as the left eye would see it, saves that picture, then checks that the panel's
// centre landed where the pose says. `expectedCentre` is in LOCAL. The file is written before the
// comparison, so a failed check still leaves a picture to look at.
std::string eyeViewDifference(const std::string& fileName, const XrVector3f& expectedCentre) {
    const SubmittedFrame* frame = shownFrame();
    Picture image;
    std::string error;
    if (frame == nullptr || !shownPicture(image, error))
        return error.empty() ? "the last frame did not carry the panel" : error;
    const XrCompositionLayerQuad& quad = *frame->quad();
    const XrPosef eye = leftEyePose(runtimeKnobs().headPose);
    // The first quad's colour scale, when the runtime recorded one.
    const SubmittedQuad plain;
    // `plain` stands in when the frame lists no quads; its defaults, scale 1 and bias 0, leave
    // colours as they are.
    const SubmittedQuad& first = frame->quads.empty() ? plain : frame->quads.front();
    const EyeView view = composeEyeView(quad, spacePoseInLocal(quad.space), image, eye, first.colorScale,
                                        first.colorBias, readsSrgb(quad));
    if (!writePng(outPath(fileName), view.picture.bgra, view.picture.width, view.picture.height))
        return "could not write " + fileName;

    // Where the pose math puts the panel's centre: into the eye's axes, then
    // through the pinhole.
    const XrVector3f d{expectedCentre.x - eye.position.x, expectedCentre.y - eye.position.y,
                       expectedCentre.z - eye.position.z};
    // The conjugate of a unit quaternion is its inverse, so this turns the offset from LOCAL into
    // the eye's own axes.
    const XrVector3f inEye =
        rotated({-eye.orientation.x, -eye.orientation.y, -eye.orientation.z, eye.orientation.w}, d);
    // The eye looks along -Z. A point with z of 0 or more would divide by zero or be projected
    // mirrored.
    if (inEye.z >= 0)
        return "the expected centre lies behind the eye";
    // Pinhole projection: a point at (0.1, 0, -0.5) in the eye's axes lies 0.2 focal lengths right
    // of the middle. The vertical term is subtracted because rows count downwards while Y points
    // up.
    const double x = kEyeWidth / 2.0 + kEyeFocalPixels * inEye.x / -inEye.z;
    const double y = kEyeHeight / 2.0 - kEyeFocalPixels * inEye.y / -inEye.z;
    char text[200];
    std::snprintf(text, sizeof text, "panel centre expected at (%.1f, %.1f), composited at (%.1f, %.1f)", x, y,
                  view.centreX, view.centreY);
    if (!view.centreSeen)
        return std::string(text) + ": no pixel shows it";
    // One pixel of distance is allowed: an error of (0.6, 0.6) is 0.85 and passes, (0.8, 0.8) is
    // 1.13 and fails.
    if (std::hypot(view.centreX - x, view.centreY - y) > 1.0)
        return text;
    return {};
}

void saveEyeViewPng(const std::string& fileName) {
    const SubmittedFrame* frame = shownFrame();
    if (frame == nullptr) {
        std::printf("   (could not write %s: the last frame did not carry the panel)\n", fileName.c_str());
        return;
    }
    const XrCompositionLayerQuad& quad = *frame->quad();
    const XrPosef space = spacePoseInLocal(quad.space);
    // The quad's position is relative to its space, so it is turned and moved by that space's pose
    // to get the centre in LOCAL. As the expectation comes from the quad itself, this call tests
    // the compositing and not where the layer put the panel.
    const XrVector3f offset = rotated(space.orientation, quad.pose.position);
    const std::string problem = eyeViewDifference(
        fileName, {space.position.x + offset.x, space.position.y + offset.y, space.position.z + offset.z});
    if (!problem.empty())
        std::printf("   (%s: %s)\n", fileName.c_str(), problem.c_str());
}

std::string fixed6(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string poseText(const XrPosef& pose) {
    char text[200];
    std::snprintf(text, sizeof text, "orientation (%.7g, %.7g, %.7g, %.7g) position (%.7g, %.7g, %.7g)",
                  pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w, pose.position.x,
                  pose.position.y, pose.position.z);
    return text;
}

double distance(const XrVector3f& a, const XrVector3f& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compares the seven components one by one with the same tolerance for rotation and metres. Since
// q and -q are not matched up, the same rotation with opposite signs counts as different.
bool poseNear(const XrPosef& a, const XrPosef& b, double tolerance) {
    const float pa[7] = {a.orientation.x, a.orientation.y, a.orientation.z, a.orientation.w,
                         a.position.x,    a.position.y,    a.position.z};
    const float pb[7] = {b.orientation.x, b.orientation.y, b.orientation.z, b.orientation.w,
                         b.position.x,    b.position.y,    b.position.z};
    for (int i = 0; i < 7; ++i) {
        // Written as "not within" so that a NaN, for which comparisons are false, fails the test
        // instead of passing it.
        if (!(std::fabs(static_cast<double>(pa[i]) - pb[i]) <= tolerance))
            return false;
    }
    return true;
}

// The rotation a * b applies b first, then a. The sums run in double and are rounded to float once
// at the end.
XrQuaternionf quatProduct(const XrQuaternionf& a, const XrQuaternionf& b) {
    const double ax = a.x, ay = a.y, az = a.z, aw = a.w, bx = b.x, by = b.y, bz = b.z, bw = b.w;
    return {static_cast<float>(aw * bx + ax * bw + ay * bz - az * by),
            static_cast<float>(aw * by - ax * bz + ay * bw + az * bx),
            static_cast<float>(aw * bz + ax * by - ay * bx + az * bw),
            static_cast<float>(aw * bw - ax * bx - ay * by - az * bz)};
}

// Computes q v q*, with v as a quaternion of zero w. q must have unit length, or the vector is
// scaled by the square of its length.
XrVector3f rotated(const XrQuaternionf& q, const XrVector3f& v) {
    const XrQuaternionf p{v.x, v.y, v.z, 0.0f};
    const XrQuaternionf conjugate{-q.x, -q.y, -q.z, q.w};
    const XrQuaternionf r = quatProduct(quatProduct(q, p), conjugate);
    return {r.x, r.y, r.z};
}

// A quaternion holds half the angle, hence 360 and not 180. A positive angle turns the view to the
// left: aboutY(90) is (0, 0.7071, 0, 0.7071) and takes (0, 0, -1) to (-1, 0, 0).
XrQuaternionf aboutY(double degrees) {
    const double half = degrees * 3.14159265358979323846 / 360.0;
    return {0.0f, static_cast<float>(std::sin(half)), 0.0f, static_cast<float>(std::cos(half))};
}

// A positive angle raises the view: the forward direction -Z tips towards +Y.
XrQuaternionf aboutX(double degrees) {
    const double half = degrees * 3.14159265358979323846 / 360.0;
    return {static_cast<float>(std::sin(half)), 0.0f, 0.0f, static_cast<float>(std::cos(half))};
}

// Collects the mismatches instead of stopping at the first, joined by "; ", so one report shows
// them together. Empty means that the quad is as expected.
std::string quadDifference(const XrCompositionLayerQuad& quad, const QuadExpectation& expected) {
    std::string problems;
    auto problem = [&](const std::string& text) { problems += (problems.empty() ? "" : "; ") + text; };
    if (quad.type != XR_TYPE_COMPOSITION_LAYER_QUAD)
        problem("type " + std::to_string(quad.type));
    // Bears on a quad taken from SubmittedFrame::quad(); for those in a frame's `quads` it cannot
    // fail, since the copy nulls that pointer.
    if (quad.next != nullptr)
        problem("next is not null");
    if (quad.layerFlags != expected.layerFlags)
        problem("layerFlags " + std::to_string(quad.layerFlags));
    if (quad.eyeVisibility != XR_EYE_VISIBILITY_BOTH)
        problem("eyeVisibility " + std::to_string(quad.eyeVisibility));
    if (quad.space != expected.space)
        problem("not in the expected space");
    if (quad.subImage.swapchain != expected.swapchain)
        problem("names another swapchain");
    const XrRect2Di& rect = quad.subImage.imageRect;
    if (rect.offset.x != 0 || rect.offset.y != 0 || rect.extent.width != expected.width ||
        rect.extent.height != expected.height) {
        problem("imageRect " + std::to_string(rect.offset.x) + "," + std::to_string(rect.offset.y) + "," +
                std::to_string(rect.extent.width) + "," + std::to_string(rect.extent.height));
    }
    if (quad.subImage.imageArrayIndex != 0)
        problem("imageArrayIndex " + std::to_string(quad.subImage.imageArrayIndex));
    if (!poseNear(quad.pose, expected.pose, expected.poseTolerance)) {
        problem("pose " + poseText(quad.pose) + ", expected " + poseText(expected.pose));
    }
    // A micrometre of slack absorbs float rounding in the computed size.
    if (std::fabs(quad.size.width - expected.size.width) > 1e-6f ||
        std::fabs(quad.size.height - expected.size.height) > 1e-6f) {
        char text[96];
        std::snprintf(text, sizeof text, "size %.7g x %.7g, expected %.7g x %.7g", quad.size.width, quad.size.height,
                      expected.size.width, expected.size.height);
        problem(text);
    }
    return problems;
}

// Six significant digits as with %g, but independent of the locale, so the decimal sign stays a
// point. 0.3f, which is 0.300000012 as a double, becomes "0.3". to_chars writes no terminator, so
// the string is built from the end pointer.
std::string numberG(float value) {
    char text[32];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 6);
    return std::string(text, result.ptr);
}

// The keys come in a fixed order with CRLF line ends, for comparison with a whole file; changing
// either changes the text.
std::string worldConfigText(float scale, const XrPosef& pose) {
    const std::pair<const char*, float> lines[] = {
        {"scale=", scale},           {"px=", pose.position.x},    {"py=", pose.position.y},
        {"pz=", pose.position.z},    {"qx=", pose.orientation.x}, {"qy=", pose.orientation.y},
        {"qz=", pose.orientation.z}, {"qw=", pose.orientation.w},
    };
    std::string text = "mode=world\r\n";
    for (const auto& [key, value] : lines)
        text += key + numberG(value) + "\r\n";
    return text;
}

// The keys keep their equals sign: "scale=0.8" is stored under "scale=". Lines without one and the
// mode line are left out, a value that is no number reads as 0, and a repeated key keeps its last
// value.
std::map<std::string, float> configValues(const std::string& text) {
    std::map<std::string, float> values;
    for (const std::string& line : splitLines(text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || line.compare(0, equals, "mode") == 0)
            continue;
        values[line.substr(0, equals + 1)] = std::strtof(line.c_str() + equals + 1, nullptr);
    }
    return values;
}

int startTool(const std::string& exeName, const std::string& arguments) {
    return startProgram(options.tools, exeName, arguments);
}

// Returns the tool's number for stopTool, or -1 if it did not start. `exeName` comes without its
// extension, which is added here.
int startProgram(const std::string& folder, const std::string& exeName, const std::string& arguments) {
    char number[8];
    // Counted before the start, so a failed attempt uses up its number too and output files of
    // repeated runs do not overwrite one another. The first is named peer-01- plus the program's
    // name.
    std::snprintf(number, sizeof number, "%02d", ++toolRuns);
    const std::string output = outPath(std::string("peer-") + number + "-" + exeName + ".txt");
    std::string error;
    Peer peer;
    if (!startPeer(folder + "\\" + exeName + ".exe", arguments, output, peer, error)) {
        std::printf("   (%s)\n", error.c_str());
        return -1;
    }
    startedTools.push_back(peer);
    return static_cast<int>(startedTools.size()) - 1;
}

// Accepts the -1 of a failed start and does nothing. The entry stays in the list, so stopAllTools
// calls stopPeer on it once more; stopPeer has to bear that.
void stopTool(int tool) {
    if (tool >= 0 && static_cast<std::size_t>(tool) < startedTools.size())
        stopPeer(startedTools[tool]);
}

void stopAllTools() {
    for (Peer& peer : startedTools)
        stopPeer(peer);
}

// Takes the fields out of one copy of the section by their byte offsets. `header` is left
// untouched when the section cannot be read.
bool readCompanionHeader(CompanionHeader& header) {
    std::vector<uint8_t> bytes;
    if (!readSection(kCompanionSection, sizeof(TamsellOverlayHeader), bytes))
        return false;
    auto word = [&](std::size_t offset) {
        uint32_t value = 0;
        // memcpy, because the byte buffer holds no uint32_t objects that a pointer cast could
        // lawfully read.
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    };
    header.magic = word(TAMSELL_OVERLAY_OFFSET_MAGIC);
    header.active = word(TAMSELL_OVERLAY_OFFSET_ACTIVE);
    header.frameSeq = word(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ);
    header.width = word(TAMSELL_OVERLAY_OFFSET_WIDTH);
    header.height = word(TAMSELL_OVERLAY_OFFSET_HEIGHT);
    header.recenterSeq = word(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ);
    return true;
}

// Unlike framesUntil this runs no frames, so it suits conditions that other processes bring about.
// `done` is tested first and again after the last sleep, before giving up.
bool waitForSection(const std::function<bool()>& done, uint32_t timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
    return true;
}

bool telemetryTicking() {
    // The header's buffer count and the tick counts of its buffer descriptors.
    std::vector<uint8_t> bytes;
    // Reads enough for the largest number of descriptors, so the offsets in the loop stay inside
    // `bytes`.
    if (!readSection(kTelemetrySection, irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * irsdk::kMaxBuffers,
                     bytes))
        return false;
    int32_t count = 0;
    std::memcpy(&count, &bytes[irsdk::kBufferCount], 4);
    // The count comes from another program's memory, so it is capped at the number of descriptors
    // read; a negative one skips the loop.
    for (int32_t i = 0; i < count && i < irsdk::kMaxBuffers; ++i) {
        int32_t tick = 0;
        std::memcpy(&tick,
                    &bytes[irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * static_cast<std::size_t>(i) +
                           irsdk::kDescriptorTick],
                    4);
        // One buffer with a positive tick count is enough; the others may still be unused.
        if (tick > 0)
            return true;
    }
    return false;
}

// ---- Several quads, the apps' sections

std::vector<const SubmittedQuad*> lastQuads() {
    // The quads in the order they were submitted. The pointers lead into the last recorded frame,
    // so use them before running another frame or resetting the records.
    std::vector<const SubmittedQuad*> quads;
    const RuntimeRecords& records = runtime();
    if (records.frames.empty())
        return quads;
    for (const SubmittedQuad& quad : records.frames.back().quads)
        quads.push_back(&quad);
    return quads;
}

// Uses the image recorded with this very quad, where shownPicture takes the one recorded for the
// frame's single quad.
bool quadPicture(const SubmittedQuad& layer, Picture& picture, std::string& error) {
    return quadPicture(layer.quad, layer.image, picture, error);
}

// Reads the section twice: the header first to learn the size, then the header and pixels
// together. Size and flag come from the first read and pixels from the second, so the app must not
// publish another picture in between.
bool publishedPicture(unsigned panel, Picture& picture, bool* premultipliedFlag) {
    std::vector<uint8_t> header;
    if (!readSection(tamsell_overlay_section_name(panel), TAMSELL_OVERLAY_HEADER_BYTES, header))
        return false;
    TamsellOverlayHeader h;
    std::memcpy(&h, header.data(), sizeof h);
    // A section that exists but is inactive or has no size counts as nothing published.
    if (h.magic != TAMSELL_OVERLAY_MAGIC || h.active == 0 || h.width == 0 || h.height == 0)
        return false;
    std::vector<uint8_t> bytes;
    const std::size_t size = TAMSELL_OVERLAY_OFFSET_PIXELS + std::size_t{h.width} * h.height * 4;
    if (!readSection(tamsell_overlay_section_name(panel), size, bytes))
        return false;
    picture.width = h.width;
    picture.height = h.height;
    picture.bgra.assign(bytes.begin() + TAMSELL_OVERLAY_OFFSET_PIXELS, bytes.end());
    if (premultipliedFlag != nullptr)
        *premultipliedFlag = tamsell_overlay_premultiplied(header.data()) != 0;
    return true;
}

// Finds the quad by its pixels, as the records do not say which panel a quad belongs to. Returns
// its index in lastQuads(), the lowest if two panels show the same picture, or -1 with the reason
// in `why`.
int quadShowing(unsigned panel, std::string& why) {
    Picture published;
    bool premultipliedFlag = false;
    if (!publishedPicture(panel, published, &premultipliedFlag)) {
        why = "panel " + std::to_string(panel) + "'s app has published nothing";
        return -1;
    }
    // With the flag the layer keeps the app's (premultiplied) alpha.
    const Picture expected = premultipliedFlag ? published : opaque(published);
    const std::vector<const SubmittedQuad*> quads = lastQuads();
    for (std::size_t i = 0; i < quads.size(); ++i) {
        Picture shown;
        std::string error;
        // Quads that cannot be read or have another size are passed over, since they may belong to
        // other panels.
        if (!quadPicture(*quads[i], shown, error) || shown.width != published.width || shown.height != published.height)
            continue;
        if (pictureDifference(shown, expected).empty())
            return static_cast<int>(i);
    }
    why = "no quad of the last frame shows panel " + std::to_string(panel) + "'s " + std::to_string(published.width) +
          "x" + std::to_string(published.height) + " picture";
    return -1;
}

XrPosef lookingAt(const XrVector3f& target) {
    // Yaw and pitch from the origin to the target: (-1, 0, -1) gives a yaw of 45, to the left; (0,
    // 1, -1) gives a pitch of 45, upwards.
    const double yaw = std::atan2(-target.x, -target.z) * 180.0 / 3.14159265358979;
    const double pitch =
        std::atan2(target.y, std::sqrt(target.x * target.x + target.z * target.z)) * 180.0 / 3.14159265358979;
    // The pitch acts first and the yaw second, about the upright axis, so the head turns without
    // rolling.
    return {quatProduct(aboutY(yaw), aboutX(pitch)), {0, 0, 0}};
}

void saveEyeViewOfAll(const std::string& fileName) {
    std::vector<Picture> pictures;
    std::vector<EyeLayer> layers;
    const std::vector<const SubmittedQuad*> quads = lastQuads();
    // The layers keep pointers to elements of `pictures`. Without this reservation a push_back
    // could move the pictures and leave those pointers dangling.
    pictures.reserve(quads.size());
    for (const SubmittedQuad* quad : quads) {
        Picture picture;
        std::string error;
        // A quad whose image cannot be read is left out of the view without a message.
        if (!quadPicture(*quad, picture, error))
            continue;
        pictures.push_back(std::move(picture));
        layers.push_back({&quad->quad, spacePoseInLocal(quad->quad.space), &pictures.back(), quad->colorScale,
                          quad->colorBias, readsSrgb(quad->quad)});
    }
    const EyeView view = composeEyeView(layers, leftEyePose(runtimeKnobs().headPose));
    if (!writePng(outPath(fileName), view.picture.bgra, view.picture.width, view.picture.height))
        std::printf("   (could not write %s)\n", fileName.c_str());
}

// Writes a command into the panel's section and returns the sequence number it got, or 0 if the
// section could not be opened or mapped. It opens an existing section and does not create one, so
// the app must have made it first.
uint32_t sendPanelCommand(unsigned panel, uint32_t command) {
    HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, tamsell_overlay_section_name(panel));
    void* view = section ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, TAMSELL_OVERLAY_HEADER_BYTES) : nullptr;
    uint32_t seq = 0;
    if (view != nullptr) {
        seq = tamsell_overlay_send_command(view, command);
        UnmapViewOfFile(view);
    }
    if (section != nullptr)
        CloseHandle(section);
    return seq;
}
