#include "panel_fixture.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/panel_config.h"
#include "log/layer_log.h"
#include "platform/host/host_control.h"
#include "platform/platform.h"

namespace {

// Where the value buffer starts in the view, which must reach at least 12 bytes further to hold
// the three head floats.
constexpr std::size_t kBufferOffset = 0x10000;

XrResult XRAPI_CALL locateSpaceStandIn(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    LocateStandIn& s = locateStandIn();
    ++s.calls;
    s.space = space;
    s.baseSpace = baseSpace;
    s.time = time;
    // Copied before the answer is written, so a test can check what the caller had filled in.
    s.received = *location;
    // On a failure result the caller's location stays untouched.
    if (XR_SUCCEEDED(s.result)) {
        location->locationFlags = s.flags;
        location->pose = s.headPose;
    }
    return s.result;
}

// Binary mode keeps the \r\n line ends. A file that cannot be opened gives an empty string.
std::string readWhole(const std::string& hostFile) {
    std::ifstream in(hostFile, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string hostFileFor(const char* windowsTemplate) {
    std::string expanded;
    platform::expandEnvironment(windowsTemplate, expanded);
    return hostctl::hostPath(expanded);
}

}  // namespace

// One shared object, because xrLocateSpace is a plain function pointer and carries no test
// instance. SetUp must reset it for that reason.
LocateStandIn& locateStandIn() {
    static LocateStandIn standIn;
    return standIn;
}

// The link keeps raw pointers into view, so view must not be resized afterwards. A repeated
// install sets them again.
void TelemetryStandIn::install(float x, float y, float z) {
    view.assign(kTelemetryViewSize, 0);
    const int32_t bufferCount = 1, tick = 1, offset = static_cast<int32_t>(kBufferOffset);
    std::memcpy(view.data() + 32, &bufferCount, 4);
    std::memcpy(view.data() + 48, &tick, 4);
    std::memcpy(view.data() + 52, &offset, 4);
    setHead(x, y, z);
    TelemetryLink& link = layerState.telemetry;
    link.section.view = view.data();
    link.section.size = view.size();
    link.telemetryHeader = view.data();
    // The offsets 0, 4 and 8 match the places where setHead writes x, y and z.
    link.driverHeadPosX = {0, 1, true};
    link.driverHeadPosY = {4, 1, true};
    link.driverHeadPosZ = {8, 1, true};
    link.telemetryReady = true;
}

// Overwrites the floats in place, so the link stays valid. Needs install first, as an empty view
// has no room for them.
void TelemetryStandIn::setHead(float x, float y, float z) {
    std::memcpy(view.data() + kBufferOffset + 0, &x, 4);
    std::memcpy(view.data() + kBufferOffset + 4, &y, 4);
    std::memcpy(view.data() + kBufferOffset + 8, &z, 4);
}

// The order matters: the machine is reset first, then the folder is created on it, then the layer
// looks up its folders.
void PanelTest::SetUp() {
    hostctl::reset();
    resetLayerState();
    locateStandIn() = LocateStandIn{};
    std::error_code ignored;
    std::filesystem::create_directories(hostFileFor("%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays"), ignored);
    // As after the loader's first call: the log and the file have their folder.
    resolveUserFolders(false);
    // A session is up inside iRacing, so saves reach the file.
    layerState.hostIsIRacing = true;
    layerState.overlayReady = true;
    // Far from zero: a first click must not pair with the cleared click time.
    hostctl::setTick(1000000);
    logMark_ = 0;
}

// Sets up no telemetry, so a test can have a head pose without a car.
void PanelTest::installHeadTracking(const XrPosef& headPose) {
    locateStandIn().headPose = headPose;
    layerState.next.xrLocateSpace = locateSpaceStandIn;
    layerState.panels[0].overlay.viewSpace = kViewSpace;
    layerState.panels[0].overlay.localSpace = kLocalSpace;
    layerState.predictedDisplayTime = kDisplayTime;
}

void PanelTest::installCar(const XrPosef& headPose, float headX, float headY, float headZ) {
    installHeadTracking(headPose);
    telemetry.install(headX, headY, headZ);
}

std::vector<std::string> PanelTest::logMessages() const {
    std::vector<std::string> messages;
    std::istringstream lines(readWhole(hostFileFor("%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays\\tamsell.log")));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "[hh:mm:ss.mmm] " comes before every message.
        messages.push_back(line.size() >= 15 ? line.substr(15) : line);
    }
    return messages;
}

std::vector<std::string> PanelTest::newLogMessages() const {
    std::vector<std::string> all = logMessages();
    // Without this check the start iterator could lie beyond the end.
    if (logMark_ >= all.size())
        return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(logMark_), all.end()};
}

std::string PanelTest::configFileBytes() const {
    return readWhole(hostctl::hostPath(configFilePath(layerState.folders)));
}

// Tells a missing file from an empty one, which configFileBytes cannot.
bool PanelTest::configFileExists() const {
    return std::filesystem::exists(hostctl::hostPath(configFilePath(layerState.folders)));
}

std::vector<uint8_t> PanelTest::patternInterior() const {
    const OverlaySession& o = layerState.panels[0].overlay;
    // Byte index of the centre pixel at 4 bytes each: a 4 x 4 panel gives (2 * 4 + 2) * 4 = 40.
    const std::size_t at = (static_cast<std::size_t>(o.panelHeight / 2) * o.panelWidth + o.panelWidth / 2) * 4;
    const std::vector<uint8_t>& p = layerState.panels[0].image.pixels;
    // An image too small to hold that pixel gives an empty vector, which equals none of the
    // colours.
    if (p.size() < at + 4)
        return {};
    return {p[at], p[at + 1], p[at + 2]};
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool samePose(const XrPosef& a, const XrPosef& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares field by field, so a new PanelState field goes unnoticed until it is added here.
bool samePanel(const PanelState& a, const PanelState& b) {
    return a.mode == b.mode && samePose(a.worldPose, b.worldPose) && samePose(a.carRelPose, b.carRelPose) &&
           samePose(a.fixCarPose, b.fixCarPose) && a.carAnchored == b.carAnchored && sameBits(a.scale, b.scale) &&
           samePose(a.savedPose, b.savedPose) && sameBits(a.savedScale, b.savedScale);
}

// Degrees * pi / 360 is half the angle in radians. The axis need not have unit length, but must
// not be zero, as n divides. 90 degrees about Y give (0, 0.7071, 0, 0.7071).
XrQuaternionf axisAngle(double ax, double ay, double az, double degrees) {
    const double half = degrees * 3.14159265358979323846 / 360.0;
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(half) / n;
    return {static_cast<float>(ax * s), static_cast<float>(ay * s), static_cast<float>(az * s),
            static_cast<float>(std::cos(half))};
}

XrPosef makePose(const XrQuaternionf& q, float x, float y, float z) {
    return {q, {x, y, z}};
}

::testing::AssertionResult vecNear(const XrVector3f& a, const XrVector3f& e, double tol) {
    // Each axis is checked alone, and tolerance 0 asks for equal values. A NaN fails the
    // comparison.
    if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not within " << tol
                                         << " of (" << e.x << ", " << e.y << ", " << e.z << ")";
}

::testing::AssertionResult quatNear(const XrQuaternionf& a, const XrQuaternionf& e, double tol) {
    // Compares components, so q and -q differ here although they are the same rotation.
    if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol &&
        std::fabs(a.w - e.w) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w
                                         << ") is not within " << tol << " of (" << e.x << ", " << e.y << ", " << e.z
                                         << ", " << e.w << ")";
}

::testing::AssertionResult poseNear(const XrPosef& a, const XrPosef& e, double tol) {
    ::testing::AssertionResult q = quatNear(a.orientation, e.orientation, tol);
    // A wrong orientation is reported first, and the position is then not checked.
    if (!q)
        return q;
    return vecNear(a.position, e.position, tol);
}
