// frame-tail: the real Tamsell_Overlay.dll's own share of each xrEndFrame,
// with a real Direct3D 11 device under Wine. This program is the OpenXR
// loader and the simulator (the end-to-end test's, in front of the test
// runtime DLL); a second process plays the companion app. Each frame is timed with
// QueryPerformanceCounter around the layer's xrEndFrame, less the time the
// runtime's xrEndFrame took inside it: what remains is the layer's polling,
// picture copy, upload, image calls, placement and log line, if any.
//
//   frame-tail.exe --dll DLL [--frames N] [--slow-frames N] [--rounds R]
//                  [--colour-scale] [--fade-only]
//
// Kinds are measured in R interleaved rounds, so that a slow spell of a
// shared machine falls on every kind alike. Prints one row per kind (p50, p99
// and max in microseconds) and the ratios bench/run.sh checks.
//
// The fade: panel 1 with gaze_fade=0.2 in its file, the head turned to it
// and away again; the frames of each fade are one kind, and the images the
// layer takes during a fade (each one upload) are counted. With
// --colour-scale the runtime lists XR_KHR_composition_layer_color_scale_bias
// (the layer enables it at instance creation); --fade-only measures the
// steady and fade kinds alone.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "companion.h"
#include "files.h"
#include "runtime_client.h"
#include "tamsell/overlay_writer.h"
#include "test_runtime.h"
#include "win_input.h"

namespace {

namespace tov = tamsell_overlay;

constexpr uint32_t kPanelWidth = 800, kPanelHeight = 450;
constexpr uint32_t kLargeSide = 1024;
// Pictures of a window resized step by step inside the 800 x 450 swapchain.
constexpr uint32_t kShrinkSizes[][2] = {{790, 444}, {760, 428}, {720, 405}, {680, 383}, {640, 360},
                                        {600, 338}, {660, 371}, {700, 394}, {740, 416}, {780, 439}};
// Pictures that each grow past the swapchain the one before got (sides in
// multiples of 128): seven new swapchains per session, from 800 x 450 up.
constexpr uint32_t kGrowthSizes[][2] = {{850, 450}, {900, 450}, {900, 500}, {900, 600},
                                        {900, 700}, {900, 800}, {900, 900}};

struct Options {
    std::string dll;
    int frames = 3000;      // per kind
    int slowFrames = 1000;  // recreate and save: each makes textures or writes a file
    int rounds = 10;
    bool colourScale = false;
    bool fadeOnly = false;
};

enum Kind {
    Passthrough,
    CopyUpload,
    CopyUpload1024,
    Steady,
    Log,
    Change800,
    Change1024,
    Shrink,
    Recreate,
    ChordKeys,
    Save,
    Change4Panels,
    Fade,
    KindCount
};
const char* kKindNames[KindCount] = {"passthrough",    "copy_upload",      "copy_upload_1024", "steady",   "log",
                                     "change_800x450", "change_1024x1024", "shrink",           "recreate", "chord",
                                     "save",           "change_4_panels",  "fade_upload"};

std::vector<int64_t> samples[KindCount];
int excluded = 0;  // frames that fit no kind (a heartbeat in a change frame, ...)
// Frames of a kind that must always carry the panel and did not.
int withoutPanel[KindCount] = {};
std::string failure;
LARGE_INTEGER frequency;

int64_t now() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

// ---- The runtime's xrEndFrame, timed from the inside

PFN_xrEndFrame runtimeEndFrame = nullptr;
int64_t runtimeTicks = 0;

XrResult XRAPI_CALL timedRuntimeEndFrame(XrSession session, const XrFrameEndInfo* info) {
    const int64_t start = now();
    const XrResult result = runtimeEndFrame(session, info);
    runtimeTicks = now() - start;
    return result;
}

XrResult XRAPI_CALL benchGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    if (name != nullptr && function != nullptr && std::strcmp(name, "xrEndFrame") == 0) {
        *function = reinterpret_cast<PFN_xrVoidFunction>(timedRuntimeEndFrame);
        return XR_SUCCESS;
    }
    return runtimeGetInstanceProcAddr()(instance, name, function);
}

// ---- Frames

std::string logPath;

uint64_t logBytes() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(logPath.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

struct FrameResult {
    int64_t layerTicks = 0;
    bool panel = false;     // the frame went out with the quad
    std::size_t quads = 0;  // the frame's quads, one per panel shown
    bool logged = false;    // the layer wrote to its log during the frame
};

FrameResult timedFrame() {
    // The runtime's record of every frame is not needed here; keeping it
    // short keeps its growth out of the memory the layer works in. Forgotten
    // before a frame, so that the frame just made is always there to read.
    if (runtime().frames.size() > 256)
        resetRuntimeRecords(true);
    prepareSimulatorFrame();
    const uint64_t logBefore = logBytes();
    const std::size_t recorded = runtime().frames.size();
    runtimeTicks = 0;
    const int64_t start = now();
    const XrResult result = simulator.endFrame(simulator.session, &simulator.frameInfo);
    const int64_t total = now() - start;

    FrameResult frame;
    frame.layerTicks = total - runtimeTicks;
    const RuntimeRecords& records = runtime();
    frame.panel = XR_SUCCEEDED(result) && records.frames.size() > recorded && records.frames.back().quad() != nullptr;
    if (records.frames.size() > recorded)
        frame.quads = records.frames.back().quads.size();
    frame.logged = logBytes() != logBefore;
    if (!records.errors.empty() && failure.empty())
        failure = "the runtime refused a frame: " + records.errors.front();
    return frame;
}

void plainFrames(int count) {
    for (int i = 0; i < count; ++i)
        timedFrame();
}

// Wine asks its server for the key state at the first read after the input
// changed, some 25 us for the layer's eight keys; Windows reads it from
// memory it shares with the process. One untimed read of each key here, on
// the frames' thread, takes that out of the frame that follows.
void settleKeyState() {
    for (const int key : {int{VK_CONTROL}, int{VK_SHIFT}, int{'V'}, int{'E'}, int{'F'}, int{'S'}, int{'R'}, int{'M'}})
        GetAsyncKeyState(key);
}

// Ctrl and Shift in one frame, the letter in the next, then all released.
void chord(char letter) {
    keysDown({VK_CONTROL, VK_SHIFT});
    settleKeyState();
    timedFrame();
    keysDown({static_cast<uint16_t>(letter)});
    settleKeyState();
    timedFrame();
    keysUp({static_cast<uint16_t>(letter), VK_SHIFT, VK_CONTROL});
}

// A frame of a kind that always carries the panel, whatever it logs (a save's
// lines come from the pool's thread, during this frame or after it).
void recordWithPanel(Kind kind, const FrameResult& frame) {
    if (frame.panel)
        samples[kind].push_back(frame.layerTicks);
    else
        ++withoutPanel[kind];
}

void record(Kind kind, const FrameResult& frame, bool wantPanel, bool wantLog) {
    if (frame.panel == wantPanel && frame.logged == wantLog)
        samples[kind].push_back(frame.layerTicks);
    else if (kind == Steady && frame.panel && frame.logged)
        samples[Log].push_back(frame.layerTicks);  // a heartbeat
    else
        ++excluded;
}

// ---- The kinds, one block each per round

CompanionLink companion;

bool publish(uint32_t width, uint32_t height) {
    if (publishNext(companion, width, height))
        return true;
    if (failure.empty())
        failure = "the companion process stopped answering";
    return false;
}

void steadyBlock(int count) {
    for (int i = 0; i < count; ++i)
        record(Steady, timedFrame(), true, false);
}

void changeBlock(Kind kind, uint32_t width, uint32_t height, int count) {
    // The first pictures of a new size recreate the swapchain: not counted.
    for (int i = 0; i < 3 && publish(width, height); ++i)
        timedFrame();
    for (int i = 0; i < count && publish(width, height); ++i) {
        record(kind, timedFrame(), true, false);
    }
    for (int i = 0; i < 3 && publish(kPanelWidth, kPanelHeight); ++i)
        timedFrame();
}

// Panels 2 to 4: three more apps, played by this process between the timed
// frames, each publishing a new 800x450 picture before every frame of the
// four-panel block and withdrawn otherwise, so that every other kind is
// measured with panel 1 alone.
struct ExtraApp {
    HANDLE section = nullptr;
    uint8_t* view = nullptr;
    std::vector<uint8_t> picture;
    uint32_t salt = 0;
};
ExtraApp extraApps[3];

bool startExtraApps(std::string& error) {
    for (uint32_t i = 0; i < 3; ++i) {
        ExtraApp& app = extraApps[i];
        app.section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, tov::kSectionBytes,
                                         tov::sectionName(i + 2));
        app.view =
            app.section ? static_cast<uint8_t*>(MapViewOfFile(app.section, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        if (app.view == nullptr) {
            error = "cannot create the section of panel " + std::to_string(i + 2);
            return false;
        }
        tov::initSection(app.view, tov::kSectionBytes);
        app.picture.assign(std::size_t{kPanelWidth} * kPanelHeight * 4, static_cast<uint8_t>(0x30 * (i + 1)));
    }
    return true;
}

void publishExtraApps() {
    for (ExtraApp& app : extraApps) {
        std::memcpy(app.picture.data(), &++app.salt, 4);
        tov::publishPicture(app.view, tov::kSectionBytes, app.picture.data(), kPanelWidth, kPanelHeight);
    }
}

void withdrawExtraApps() {
    for (ExtraApp& app : extraApps) {
        if (app.view != nullptr)
            tov::withdrawPicture(app.view);
    }
}

void stopExtraApps() {
    for (ExtraApp& app : extraApps) {
        if (app.view != nullptr)
            UnmapViewOfFile(app.view);
        if (app.section != nullptr)
            CloseHandle(app.section);
        app = ExtraApp{};
    }
}

// Four apps with a new picture each in every frame: the layer takes one of
// them per frame, so no frame costs more than one picture's copy and upload.
bool fourPanelsShown();

void change4Block(int count) {
    // A round's recreate block starts new sessions, whose panels 2-4 are
    // found again on their cadence only.
    if (!fourPanelsShown()) {
        failure = "the layer does not show the panels of three more apps again";
        return;
    }
    for (int i = 0; i < 8 && publish(kPanelWidth, kPanelHeight); ++i) {
        publishExtraApps();
        timedFrame();
    }
    for (int i = 0; i < count && publish(kPanelWidth, kPanelHeight); ++i) {
        publishExtraApps();
        const FrameResult frame = timedFrame();
        if (frame.quads == 4)
            record(Change4Panels, frame, true, false);
        else
            ++excluded;
    }
    withdrawExtraApps();
    plainFrames(3);
}

// Waits, in frames, until the layer shows the four panels (it looks for the
// sections of panels 2-8 on a cadence of two seconds).
bool fourPanelsShown() {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
        publishExtraApps();
        if (timedFrame().quads == 4)
            return true;
        Sleep(5);
    }
    return false;
}

// The copy and upload the layer makes for a new picture, done here on the
// same device and context, paced like the change frames (one picture
// published by the companion before each).
// The same for 1024 x 1024, without a goal of its own: it shows how much
// of the large change frame's cost is the device's upload.
struct Baseline {
    uint32_t width, height;
    ID3D11Texture2D* texture = nullptr;
    std::vector<uint8_t> picture;
};
Baseline baselines[2] = {{kPanelWidth, kPanelHeight, nullptr, {}}, {kLargeSide, kLargeSide, nullptr, {}}};

// In the format the layer chose from the runtime's list, as its own
// uploads are.
bool makeBaseline(std::string& error) {
    const RuntimeSwapchain* panel = currentSwapchain();
    if (panel == nullptr) {
        error = "no panel swapchain to take the baseline's format from";
        return false;
    }
    for (Baseline& baseline : baselines) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = baseline.width;
        desc.Height = baseline.height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = static_cast<DXGI_FORMAT>(panel->info.format);
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        if (FAILED(simulator.device->CreateTexture2D(&desc, nullptr, &baseline.texture))) {
            error = "cannot create the baseline's texture";
            return false;
        }
        baseline.picture.resize(std::size_t{baseline.width} * baseline.height * 4);
    }
    return true;
}

void copyUploadBlock(Kind kind, Baseline& baseline, int count) {
    for (int i = 0; i < count && publish(baseline.width, baseline.height); ++i) {
        const int64_t start = now();
        std::memcpy(baseline.picture.data(), companion.pixels, baseline.picture.size());
        simulator.context->UpdateSubresource(baseline.texture, 0, nullptr, baseline.picture.data(), baseline.width * 4,
                                             0);
        samples[kind].push_back(now() - start);
        // The layer's frame takes the same new picture and uploads it too:
        // each timed upload here follows another upload, as each change
        // frame's does, and the device may still be finishing that one.
        timedFrame();
    }
}

// Pictures of another size within the swapchain, each frame a new one, as
// a mirrored window being resized gives them.
void shrinkBlock(int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t* size = kShrinkSizes[i % std::size(kShrinkSizes)];
        if (!publish(size[0], size[1]))
            return;
        const FrameResult frame = timedFrame();
        if (frame.logged)
            ++excluded;  // a heartbeat
        else
            recordWithPanel(Shrink, frame);
    }
    for (int i = 0; i < 3 && publish(kPanelWidth, kPanelHeight); ++i)
        timedFrame();
}

// A fresh session with the panel on and the 800 x 450 swapchain of setup.
bool restartSession() {
    if (XR_FAILED(destroySimulatorSession()) || XR_FAILED(createSimulatorSession())) {
        failure = "the session could not be made again";
        return false;
    }
    chord('V');
    plainFrames(2);  // the setup's transition frame
    for (int i = 0; i < 3 && publish(kPanelWidth, kPanelHeight); ++i)
        timedFrame();
    // Past the switch-on's detailed lines, as the other kinds are.
    plainFrames(8);
    return failure.empty();
}

// Pictures that grow past the swapchain: each frame makes a new one, fills
// it and shows it. The swapchain never shrinks, so a session gives a few;
// the next one starts again from 800 x 450, and so do the other kinds.
void recreateBlock(int count) {
    int taken = 0;
    while (taken < count && failure.empty()) {
        for (const auto& size : kGrowthSizes) {
            if (taken == count || !publish(size[0], size[1]))
                break;
            // The frame logs the new swapchain.
            const FrameResult frame = timedFrame();
            recordWithPanel(Recreate, frame);
            ++taken;
            plainFrames(1);
        }
        if (!restartSession())
            return;
    }
}

// Each save's frame (Ctrl+Shift+S), and a frame that reads the same held
// keys and asks for nothing: the same chord, still held once the save is
// written (its latch is set). Under Wine every read of a held key asks the
// Wine server (some 70 us each, three here), which Windows does not; the
// second frame shows that cost apart from the save's own.
void saveBlock(int count) {
    for (int i = 0; i < count; ++i) {
        keysDown({VK_CONTROL, VK_SHIFT});
        settleKeyState();
        timedFrame();
        keysDown({static_cast<uint16_t>('S')});
        const uint64_t logBefore = logBytes();
        Sleep(2);
        settleKeyState();
        recordWithPanel(Save, timedFrame());
        // The save's line comes from the pool's thread when its file is
        // written; the held frame goes after it, so that the write does not
        // share the Wine server with it.
        for (int wait = 0; wait < 100 && logBytes() == logBefore; ++wait)
            Sleep(2);
        Sleep(2);
        settleKeyState();
        recordWithPanel(ChordKeys, timedFrame());
        keysUp({static_cast<uint16_t>('S'), VK_SHIFT, VK_CONTROL});
        plainFrames(1);
    }
}

// Off, passthrough frames, on again, then the switch-on's detailed lines.
void switchBlock(int passthroughFrames, int cycles) {
    for (int cycle = 0; cycle < cycles; ++cycle) {
        chord('V');
        plainFrames(1);
        for (int i = 0; i < (cycle == 0 ? passthroughFrames : 0); ++i)
            record(Passthrough, timedFrame(), false, false);
        chord('V');
        plainFrames(1);  // keys released
        // The INJECT lines: the first frames with the panel after switch-on
        // (the chord's frame and the one after made two of the eight).
        for (int i = 0; i < 6; ++i)
            record(Log, timedFrame(), true, true);
        plainFrames(1);
    }
}

// A change frame's picture is in the image its quad names: the frames timed
// as changes did the copy and the upload. A new size takes a few frames to
// get its swapchain first.
bool pictureArrives(uint32_t pictureWidth, uint32_t pictureHeight, std::string& error) {
    for (int i = 0; i < 3 && publish(pictureWidth, pictureHeight); ++i)
        timedFrame();
    if (!publish(pictureWidth, pictureHeight))
        return false;
    timedFrame();
    const SubmittedFrame& frame = runtime().frames.back();
    const XrCompositionLayerQuad* quad = frame.quad();
    const RuntimeSwapchain* swapchain = quad ? findSwapchain(quad->subImage.swapchain) : nullptr;
    if (swapchain == nullptr || frame.quadImage < 0) {
        error = "the last change frame carried no panel";
        return false;
    }
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    if (!readImage(swapchain->handle, static_cast<uint32_t>(frame.quadImage), pixels, width, height, error))
        return false;
    // The picture fills the quad's rectangle from the image's top left corner.
    const XrExtent2Di& rect = quad->subImage.imageRect.extent;
    uint32_t shown = 0, published = 0;
    const std::size_t middleRow = pictureHeight / 2, middleColumn = pictureWidth / 2;
    const bool fits = width >= pictureWidth && height >= pictureHeight;
    if (fits) {
        std::memcpy(&shown, pixels.data() + (middleRow * width + middleColumn) * 4, 4);
        std::memcpy(&published, companion.pixels + (middleRow * pictureWidth + middleColumn) * 4, 4);
    }
    if (!fits || rect.width != static_cast<int32_t>(pictureWidth) ||
        rect.height != static_cast<int32_t>(pictureHeight) || shown != (published | 0xFF000000u)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the panel shows %08X in a %dx%d rectangle of a %ux%u image where the app published %08X",
                      static_cast<unsigned>(shown), rect.width, rect.height, width, height,
                      static_cast<unsigned>(published));
        error = text;
        return false;
    }
    return true;
}

// ---- The fade

// Panel 1 where a file without one puts it, fading to 0.2 when not looked at.
const char* const kFadeConfig =
    "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n";
// A fade takes 0.25 s of display time: 23 frames at the runtime's 90 Hz.
constexpr int kFadeFrames = 23;

XrPosef headYaw(float degrees) {
    const float half = degrees * 3.14159265f / 360.0f;
    return {{0.0f, std::sin(half), 0.0f, std::cos(half)}, {0.0f, 0.0f, 0.0f}};
}

int fades = 0;
uint64_t fadeImages = 0;  // images taken in the frames of the fades
int colourScaledFrames = 0;

// A new session that reads `file` as panel 1's placement: the teardown of
// the old one saves its placement first, so the file is written in between.
bool sessionWithConfig(const std::string& file) {
    if (XR_FAILED(destroySimulatorSession())) {
        failure = "the session could not be ended";
        return false;
    }
    const std::string path = configFilePath();
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok = handle != INVALID_HANDLE_VALUE &&
                    WriteFile(handle, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) &&
                    written == file.size();
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!ok || XR_FAILED(createSimulatorSession())) {
        failure = "the session could not be made again with the fade's file";
        return false;
    }
    chord('V');
    plainFrames(2);
    for (int i = 0; i < 3 && publish(kPanelWidth, kPanelHeight); ++i)
        timedFrame();
    plainFrames(8);
    return failure.empty();
}

// Turns the head to the panel and away, `count` fades in all, each one's
// frames timed; then the panel without a fade again, as every other kind
// measures it.
void fadeBlock(int count) {
    constexpr float kAway = 0.0f;
    constexpr float kAtPanel = -28.6f;
    runtimeKnobs().headPose = headYaw(kAway);
    if (!sessionWithConfig(std::string(kFadeConfig) + "gaze_fade=0.2\r\n"))
        return;
    plainFrames(kFadeFrames + 2);
    int taken = 0;
    for (int fade = 0; taken < count && failure.empty(); ++fade) {
        runtimeKnobs().headPose = headYaw(fade % 2 == 0 ? kAtPanel : kAway);
        // The runtime's count of acquires outlives its frames' records,
        // which the frames forget now and then.
        const uint32_t acquiresBefore = runtime().acquireCalls;
        for (int i = 0; i < kFadeFrames + 2; ++i) {
            const FrameResult frame = timedFrame();
            if (frame.quads > 0 && runtime().frames.back().quads[0].colorScaleBias)
                ++colourScaledFrames;
            if (i < kFadeFrames && taken < count) {
                record(Fade, frame, true, false);
                ++taken;
            }
        }
        ++fades;
        fadeImages += runtime().acquireCalls - acquiresBefore;
    }
    runtimeKnobs().headPose = headYaw(kAway);
    sessionWithConfig(kFadeConfig);
}

// ---- Report

double micros(int64_t ticks) {
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency.QuadPart);
}

struct Summary {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t count = 0;
};

Summary summarise(std::vector<int64_t> values) {
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto rank = [&values](double fraction) {
        const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
        return micros(values[index]);
    };
    s.p50 = rank(0.50);
    s.p99 = rank(0.99);
    s.max = micros(values.back());
    return s;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--dll" && hasValue)
            options.dll = argv[++i];
        else if (arg == "--frames" && hasValue)
            options.frames = std::atoi(argv[++i]);
        else if (arg == "--slow-frames" && hasValue)
            options.slowFrames = std::atoi(argv[++i]);
        else if (arg == "--rounds" && hasValue)
            options.rounds = std::atoi(argv[++i]);
        else if (arg == "--colour-scale")
            options.colourScale = true;
        else if (arg == "--fade-only")
            options.fadeOnly = true;
        else
            return false;
    }
    return !options.dll.empty() && options.frames > 0 && options.slowFrames > 0 && options.rounds > 0;
}

// The companion, the extra apps and the baselines' textures let go of, then
// the simulator, whose device should go with its last reference.
int finish() {
    stopCompanion(companion);
    stopExtraApps();
    for (Baseline& baseline : baselines) {
        if (baseline.texture != nullptr)
            baseline.texture->Release();
        baseline.texture = nullptr;
    }
    if (!closeSimulator())
        std::printf("frame-tail: the device outlived its last reference\n");
    return 0;
}

int fail(const std::string& what) {
    std::printf("frame-tail: FAIL: %s\n", what.c_str());
    stopCompanion(companion);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--companion") == 0)
        return companionMain();
    Options options;
    if (!parse(argc, argv, options)) {
        std::printf(
            "usage: frame-tail.exe --dll DLL [--frames N] [--slow-frames N] [--rounds R] [--colour-scale] "
            "[--fade-only]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QueryPerformanceFrequency(&frequency);

    // The runtime reads its knobs from the environment when it is loaded.
    if (options.colourScale) {
        SetEnvironmentVariableA("TAMSELL_TEST_RUNTIME_COLOR_SCALE", "1");
        kKindNames[Fade] = "fade_colour_scale";
    }
    createLogFolder();
    logPath = layerLogPath();
    char error[160] = {};
    if (!startCompanion(companion, error, sizeof error))
        return fail(error);
    if (!publish(kPanelWidth, kPanelHeight))
        return fail(failure);

    // The timed xrEndFrame stands in the runtime's place.
    std::string description, why;
    if (!openSimulator(options.dll, description, why, benchGetInstanceProcAddr))
        return fail(why);
    runtimeEndFrame = reinterpret_cast<PFN_xrEndFrame>(runtimeFunction("xrEndFrame"));
    if (XR_FAILED(createSimulatorSession()))
        return fail("session creation failed");
    // Switched on; the first frame with a swapchain is a transition frame.
    chord('V');
    plainFrames(3);
    if (!publish(kPanelWidth, kPanelHeight))
        return fail(failure);
    plainFrames(900);  // past the first detailed lines and a heartbeat
    if (!timedFrame().panel)
        return fail("the panel is not on after Ctrl+Shift+V");
    std::string baselineError;
    if (!makeBaseline(baselineError))
        return fail(baselineError);
    if (!startExtraApps(baselineError))
        return fail(baselineError);
    if (!fourPanelsShown())
        return fail("the layer does not show the panels of three more apps");
    withdrawExtraApps();
    plainFrames(3);

    const int per = std::max(1, options.frames / options.rounds);
    const int slowPer = std::max(1, options.slowFrames / options.rounds);
    // Six detailed lines per switch cycle.
    const int cyclesPer = std::max(1, (per + 5) / 6);
    const int64_t started = now();
    for (int round = 0; round < options.rounds && failure.empty(); ++round) {
        if (options.fadeOnly) {
            steadyBlock(per);
            fadeBlock(per);
            continue;
        }
        switchBlock(per, cyclesPer);
        plainFrames(10);
        steadyBlock(per);
        fadeBlock(per);
        changeBlock(Change800, kPanelWidth, kPanelHeight, per);
        copyUploadBlock(CopyUpload, baselines[0], per);
        changeBlock(Change1024, kLargeSide, kLargeSide, per);
        copyUploadBlock(CopyUpload1024, baselines[1], per);
        shrinkBlock(per);
        recreateBlock(slowPer);
        saveBlock(slowPer);
        change4Block(per);
    }
    const double seconds = micros(now() - started) / 1e6;
    if (!failure.empty())
        return fail(failure);
    std::string pictureError;
    if (!pictureArrives(kLargeSide, kLargeSide, pictureError) ||
        !pictureArrives(kPanelWidth, kPanelHeight, pictureError))
        return fail(pictureError);

    std::printf("frame-tail: %s; %d rounds in %.1f s; %d frames fitted no kind\n", description.c_str(), options.rounds,
                seconds, excluded);
    std::printf("%-18s %7s %10s %10s %10s\n", "kind", "frames", "p50 us", "p99 us", "max us");
    Summary summaries[KindCount];
    for (int kind = 0; kind < KindCount; ++kind) {
        summaries[kind] = summarise(samples[kind]);
        const Summary& s = summaries[kind];
        std::printf("%-18s %7zu %10.1f %10.1f %10.1f\n", kKindNames[kind], s.count, s.p50, s.p99, s.max);
    }
    for (int kind = 0; kind < KindCount; ++kind)
        std::printf("frame_tail %s: p50 %.1f p99 %.1f max %.1f us (%zu frames)\n", kKindNames[kind],
                    summaries[kind].p50, summaries[kind].p99, summaries[kind].max, summaries[kind].count);

    // A ratio of a kind that got no frame is no figure: it says so, and
    // bench/run.sh counts a line without a number as a missed goal.
    auto ratioLine = [&summaries](const char* name, Kind a, Kind b, double valueA, double valueB, const char* goal) {
        if (summaries[a].count == 0 || summaries[b].count == 0 || valueB <= 0) {
            std::printf("%s: no samples (%s)\n", name, goal);
            return;
        }
        std::printf("%s: %.3f (%s)\n", name, valueA / valueB, goal);
    };
    // The same for the counts of frames without the panel, whose zero says
    // nothing when the kind had no frame at all.
    auto countLine = [&summaries](const char* name, Kind kind) {
        if (summaries[kind].count == 0 && withoutPanel[kind] == 0)
            std::printf("%s: no samples (goal 0)\n", name);
        else
            std::printf("%s: %d (goal 0)\n", name, withoutPanel[kind]);
    };
    const Summary& steady = summaries[Steady];
    // Every image a fading panel takes is an upload: it takes one only for
    // a new version of its picture.
    const char* const uploadsName = options.colourScale ? "uploads_per_fade_colour_scale" : "uploads_per_fade";
    const char* const uploadsGoal = options.colourScale ? "goal 0" : "goal <= 4";
    if (fades == 0)
        std::printf("%s: no samples (%s)\n", uploadsName, uploadsGoal);
    else
        std::printf("%s: %g (%s)\n", uploadsName, static_cast<double>(fadeImages) / fades, uploadsGoal);
    if (options.colourScale) {
        if (colourScaledFrames == 0)
            return fail("no fade frame carried a colour scale");
        ratioLine("fade_frame_vs_steady", Fade, Steady, summaries[Fade].p50, steady.p50, "goal <= 1.2");
    } else {
        if (colourScaledFrames != 0)
            return fail("a fade frame carried a colour scale the runtime does not offer");
        ratioLine("fade_upload_vs_steady", Fade, Steady, summaries[Fade].p50, steady.p50, "no goal");
    }
    if (options.fadeOnly)
        return finish();
    const Summary& copy = summaries[CopyUpload];
    const Summary& change800 = summaries[Change800];
    const Summary& change1024 = summaries[Change1024];
    const Summary& save = summaries[Save];
    const Summary& recreate = summaries[Recreate];
    const Summary& keys = summaries[ChordKeys];
    if (summaries[Log].count == 0 || steady.count == 0 || copy.p50 <= 0)
        std::printf("log_line_extra_vs_copy_upload: no samples (goal <= 0.5)\n");
    else
        std::printf("log_line_extra_vs_copy_upload: %.3f (goal <= 0.5)\n",
                    (summaries[Log].p50 - steady.p50) / copy.p50);
    ratioLine("change_frame_vs_copy_upload", Change800, CopyUpload, change800.p50, copy.p50, "goal <= 1.3");
    ratioLine("change_1024_vs_800", Change1024, Change800, change1024.p50, change800.p50, "goal <= 3.2");
    ratioLine("change_4_panels_vs_copy_upload", Change4Panels, CopyUpload, summaries[Change4Panels].p50, copy.p50,
              "goal <= 1.4");
    ratioLine("copy_upload_1024_vs_800", CopyUpload1024, CopyUpload, summaries[CopyUpload1024].p50, copy.p50,
              "the device's own growth, no goal");
    ratioLine("save_vs_steady_p50", Save, Steady, save.p50, steady.p50, "goal <= 1.5");
    ratioLine("save_vs_steady_p99", Save, Steady, save.p99, steady.p99, "goal <= 2.0");
    ratioLine("shrink_vs_change", Shrink, Change800, summaries[Shrink].p50, change800.p50, "goal <= 1.1");
    countLine("shrink_frames_without_panel", Shrink);
    ratioLine("recreate_vs_steady_p99", Recreate, Steady, recreate.p99, steady.p99, "goal <= 40");
    countLine("recreate_frames_without_panel", Recreate);
    ratioLine("recreate_vs_steady_p50", Recreate, Steady, recreate.p50, steady.p50, "no goal");
    ratioLine("change_vs_steady_p99", Change800, Steady, change800.p99, steady.p99,
              "a new picture of the same size, the floor of recreate_vs_steady_p99; no goal");
    ratioLine("chord_vs_steady_p50", ChordKeys, Steady, keys.p50, steady.p50,
              "Ctrl+Shift+S held, nothing asked: the floor of save_vs_steady_p50 here; no goal");
    ratioLine("chord_vs_steady_p99", ChordKeys, Steady, keys.p99, steady.p99,
              "Ctrl+Shift+S held, nothing asked: the floor of save_vs_steady_p99 here; no goal");
    ratioLine("save_vs_chord_p50", Save, ChordKeys, save.p50, keys.p50, "the same keys held without a save; no goal");
    ratioLine("save_vs_chord_p99", Save, ChordKeys, save.p99, keys.p99, "the same keys held without a save; no goal");
    return finish();
}
