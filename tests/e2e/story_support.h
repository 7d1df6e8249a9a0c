// Helpers the scenarios share: frames, shortcuts, the log, the panel's
// pictures, quads and poses, the peer tools.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app.h"
#include "peers.h"
#include "pictures.h"
#include "tamsell/overlay_writer.h"
#include "telemetry/telemetry_layout.h"

struct Options {
    std::string dll;
    std::string tools;
    std::string out;
    std::string scenario = "story";
};
extern Options options;

// ---- Frames and keys
// Index of the frame in runtime().frames; a frame the layer did not hand on is
// recorded empty, with the result the simulator got.
std::size_t frame();
void frames(int count);
// Frames until `done` holds (checked after each frame) or the time is up.
bool framesUntil(const std::function<bool()>& done, uint32_t timeoutMs, uint32_t pauseMs = 15);
// Ctrl and Shift in one frame, the letter in the next (returned), then all
// released: fires whatever the latches held before.
std::size_t shortcut(char letter);
bool passedUnchanged(const SubmittedFrame& frame);
bool carriesPanel(const SubmittedFrame& frame);
// The last frame, when it carried the panel.
const SubmittedFrame* shownFrame();

// ---- The layer's log
std::size_t logMark();
std::vector<std::string> logSince(std::size_t mark);
bool logHas(std::size_t mark, const std::string& message);
// The layer writes its saves on a pool thread, after the frame that asked:
// waits up to five seconds for the line, true when it came.
bool awaitLogLine(std::size_t mark, const std::string& message);
// Empty when every message appears after `mark` in this order (others may
// come between); otherwise what is missing, with the lines seen.
std::string logOrder(std::size_t mark, const std::vector<std::string>& messages);
std::string linesText(const std::vector<std::string>& lines);

// ---- Pictures
// The image the last frame's quad named, read back from the device.
bool shownPicture(Picture& picture, std::string& error);
// The picture a quad shows: the quad's rectangle of its swapchain's image
// `imageIndex`.
bool quadPicture(const XrCompositionLayerQuad& quad, int64_t imageIndex, Picture& picture, std::string& error);
std::string shownDifference(const Picture& expected);
// Every image of the current swapchain.
std::string allImagesDifference(const Picture& expected);
void saveShownPng(const std::string& fileName);
// Composites the last frame's quad into the left eye's view (eye_view.h),
// writes it as a PNG, and checks that the panel's centre lands on the pixel
// where the pose math puts `expectedCentre` (LOCAL). Empty when it does.
std::string eyeViewDifference(const std::string& fileName, const XrVector3f& expectedCentre);
// The same picture without a check (the demo's).
void saveEyeViewPng(const std::string& fileName);
std::string outPath(const std::string& fileName);

// ---- Several quads, the apps' sections
// The quads of the last frame, in submission order.
std::vector<const SubmittedQuad*> lastQuads();
// The picture a quad shows: its rectangle of its swapchain's image last
// released.
bool quadPicture(const SubmittedQuad& layer, Picture& picture, std::string& error);
// What panel k's app has published, as its section holds it, and whether its
// control block carries the premultiplied-alpha flag.
bool publishedPicture(unsigned panel, Picture& picture, bool* premultipliedFlag = nullptr);
// The quad of the last frame whose image shows panel k's published picture
// byte for byte, as the layer takes it (alpha 255 unless the app set the
// flag): its index in lastQuads(), or -1 with the reason in `why`.
int quadShowing(unsigned panel, std::string& why);
// The head at the origin looking at `target` (LOCAL).
XrPosef lookingAt(const XrVector3f& target);
// Composites every quad of the last frame, with its flags and colour scale,
// into the left eye's view and writes it as a PNG.
void saveEyeViewOfAll(const std::string& fileName);
// The control block of panel k's section, written as an app does, from here.
// Returns the command_seq written (0 without a section).
uint32_t sendPanelCommand(unsigned panel, uint32_t command);

// ---- Quads and poses
struct QuadExpectation {
    XrSpace space = XR_NULL_HANDLE;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    int32_t width = 0;
    int32_t height = 0;
    XrPosef pose{};
    float poseTolerance = 0;
    XrExtent2Df size{};
    XrCompositionLayerFlags layerFlags = 0;
};
std::string quadDifference(const XrCompositionLayerQuad& quad, const QuadExpectation& expected);
extern const XrPosef kDefaultPose;
std::string poseText(const XrPosef& pose);
double distance(const XrVector3f& a, const XrVector3f& b);
bool poseNear(const XrPosef& a, const XrPosef& b, double tolerance);
XrQuaternionf quatProduct(const XrQuaternionf& a, const XrQuaternionf& b);
XrVector3f rotated(const XrQuaternionf& q, const XrVector3f& v);
XrQuaternionf aboutY(double degrees);
XrQuaternionf aboutX(double degrees);
std::string fixed6(double value);

// ---- The configuration file
std::string numberG(float value);
std::string worldConfigText(float scale, const XrPosef& pose);
std::map<std::string, float> configValues(const std::string& text);

// ---- Peer tools
// Returns the tool's number for stopTool, or -1 when it did not start.
int startTool(const std::string& exeName, const std::string& arguments);
// The same for a program in another folder (the sample companion app).
int startProgram(const std::string& folder, const std::string& exeName, const std::string& arguments);
void stopTool(int tool);
void stopAllTools();
inline constexpr wchar_t kCompanionSection[] = TAMSELL_OVERLAY_SECTION_NAME;
inline constexpr const wchar_t* kTelemetrySection = irsdk::kSectionName;
struct CompanionHeader {
    uint32_t magic = 0, active = 0, frameSeq = 0, width = 0, height = 0, recenterSeq = 0;
};
bool readCompanionHeader(CompanionHeader& header);
// Waits (without frames) until the condition on the section holds.
bool waitForSection(const std::function<bool()>& done, uint32_t timeoutMs);
// The telemetry tool has written at least one value buffer.
bool telemetryTicking();
