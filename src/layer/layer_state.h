// LayerState: the one process-wide record of the layer. Every subsystem keeps
// its state here as a plain record; the free functions of each folder work on
// it. Members follow the order in which the library's lifecycle introduces
// them; each record's comment names the folder that owns it.
//
// Locking: everything below except `folders`, `next` and `hostIsIRacing` is
// read and written under `hookMutex` (see layer/session_hooks.cpp). Those
// three are written before any session exists and read without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "layer/next_dispatch.h"
#include "layer/thread_annotations.h"
#include "platform/lock.h"
#include "platform/platform.h"
#include "platform/xr.h"
#include "platform/loader_interface.h"
#include "tamsell_overlay_writer.h"
#include "telemetry/telemetry_layout.h"

// log/: a line logged before the folders are known, with its own time.
struct PendingLogLine {
    platform::LocalTime time;
    std::string message;
};

// A path held in LayerState, which is initialised at compile time: not every
// compiler can do that for a std::string member. Room for more than any path
// the layer builds (Windows paths stop at kMaxPath).
struct PathText {
    static constexpr std::size_t kCapacity = 2 * platform::kMaxPath;
    char text[kCapacity] = {};
    std::size_t size = 0;

    bool empty() const { return size == 0; }
    std::string str() const { return std::string(text, size); }
    void clear() { size = 0; }
    // Left empty when `value` does not fit.
    void assign(const std::string& value) {
        size = value.size() <= kCapacity ? value.size() : 0;
        value.copy(text, size);
    }
};

// log/: the user's Documents folder and the files the layer keeps there,
// found once, outside the loader lock, and used as found until unload.
// Written before any session exists; read without the lock afterwards.
struct UserFolders {
    // The lookup has run, whether or not it found a folder.
    bool resolved = false;
    PathText documentsFolder;  // empty when neither lookup gave one
    PathText overlayFolder;    // <Documents>\iRacing\TamsellOverlays
    PathText logPath;          // empty when it would not fit a Windows path
    // Lines logged before the lookup (the load banner and the process line),
    // written in order once it has run.
    std::vector<PendingLogLine> pendingLines;
};

// overlay/: the OpenXR and Direct3D 11 objects of the current session.
struct OverlaySession {
    XrSession session = XR_NULL_HANDLE;
    XrSpace viewSpace = XR_NULL_HANDLE;
    XrSpace localSpace = XR_NULL_HANDLE;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    XrSwapchain previousSwapchain = XR_NULL_HANDLE;
    XrSwapchain oldestSwapchain = XR_NULL_HANDLE;
    std::vector<XrSwapchainImageD3D11KHR> swapchainImages;
    // Which PanelImage::version each image of `swapchain` holds (0: none),
    // parallel to swapchainImages. A swapchain cycles through several images,
    // so one pending flag cannot tell which of them still hold an old picture.
    std::vector<uint64_t> imageVersions;
    ID3D11Device* device = nullptr;                 // borrowed from the simulator
    ID3D11DeviceContext* immediateContext = nullptr;  // one reference owned
    uint32_t panelWidth = 800;
    uint32_t panelHeight = 450;
    bool transitionFrame = false;
    // An image acquired whose wait has not yet succeeded: OpenXR lets the
    // next wait target it again, and it must not be acquired twice.
    bool imageHeld = false;
    uint32_t heldImageIndex = 0;
    // Frames in a row whose wait did not succeed, and the wait time handed to
    // the runtime for the held image so far: a stuck image must not cost the
    // sim more than a bounded total.
    uint32_t failedWaitFrames = 0;
    XrDuration heldWaitSpent = 0;
    // The DXGI format taken from the runtime's list at setup; every
    // recreation asks for the same one.
    int64_t swapchainFormat = 87;
    // maxLayerCount of the session's system; 0 when the runtime did not say.
    uint32_t maxLayerCount = 0;
    // A run of frames without room for the panel is under way (reported once).
    bool layerLimitRun = false;
};

// overlay/: the panel's picture in the layer's memory, in the byte order of
// the swapchain's format (BGRA, or RGBA for 28 and 29), alpha 255.
struct PanelImage {
    std::vector<uint8_t> pixels;
    bool uploadPending = false;
    // Bumped at every change of `pixels`; never 0 once painted.
    uint64_t version = 0;
};

// telemetry/: one variable of iRacing's telemetry table.
struct TelemetryVarRef {
    int32_t valueOffset = -1;
    int32_t elementCount = 0;
    bool found = false;
};

inline constexpr std::size_t kTelemetryViewSize = irsdk::kMappedBytes;
inline constexpr std::size_t kTelemetryVarHeaderSize = irsdk::kVarRecordBytes;

// telemetry/: the link to iRacing's telemetry section.
struct TelemetryLink {
    platform::SectionHandle telemetrySection = nullptr;
    const uint8_t* telemetryView = nullptr;
    const uint8_t* telemetryHeader = nullptr;
    std::vector<uint8_t> varHeaders;  // count x 144 bytes, copied at open
    TelemetryVarRef driverHeadPosX;
    TelemetryVarRef driverHeadPosY;
    TelemetryVarRef driverHeadPosZ;
    TelemetryVarRef driverHeadOrientation;
    TelemetryVarRef playerCarIdx;
    bool telemetryReady = false;
};

// overlay/: the companion app's section, laid out once for the app and the
// layer alike in the public writer header.
inline constexpr std::size_t kAppViewSize = TAMSELL_OVERLAY_MAPPED_BYTES;  // 0x160900
inline constexpr std::size_t kAppPixelOffset = TAMSELL_OVERLAY_OFFSET_PIXELS;
inline constexpr uint32_t kAppMagic = TAMSELL_OVERLAY_MAGIC;
using OverlayMemHeader = TamsellOverlayHeader;
static_assert(kAppViewSize == 1444096);

// overlay/: the link to the companion app's section.
struct AppLink {
    platform::SectionHandle appSection = nullptr;
    uint8_t* appView = nullptr;
    const volatile OverlayMemHeader* appHeader = nullptr;
    uint32_t lastFrameSeq = 0xFFFFFFFF;
    uint32_t lastRecenterSeq = 0xFFFFFFFF;
    uint64_t lastRetryTick = 0;
    bool appPictureShown = false;
    // The frame_seq of the last picture refused for lying past the view, so
    // that it is reported once, not at every frame.
    uint32_t lastRefusedSeq = 0xFFFFFFFF;
    // Access to the section was refused and said so, once per session.
    bool deniedReported = false;
};

// panel/: where the panel is shown.
enum class PanelMode : int32_t {
    World = 0,
    Car = 1,
    Head = 2,
};

inline constexpr XrPosef kDefaultWorldPose{{-0.069756f, 0.0f, 0.0f, 0.997564f}, {0.3f, -0.12f, -0.55f}};
inline constexpr XrPosef kZeroPose{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};

// panel/: the placement.
struct PanelState {
    PanelMode mode = PanelMode::World;
    XrPosef worldPose = kDefaultWorldPose;
    XrPosef carRelPose = kZeroPose;
    XrPosef fixCarPose = kZeroPose;
    bool carAnchored = false;
    float scale = 1.0f;
    XrPosef savedPose = kDefaultWorldPose;
    float savedScale = 1.0f;
};

// panel/: auto-repeat state of one nudge key.
struct RepeatKey {
    bool held = false;
    uint64_t pressTick = 0;
    uint64_t lastStepTick = 0;
};

// panel/: the keyboard's edge state.
struct KeyboardState {
    // Latches in the order V, E, F, S, R, M.
    bool latchV = false;
    bool latchE = false;
    bool latchF = false;
    bool latchS = false;
    bool latchR = false;
    bool latchM = false;
    // Order: left, right, up, down, page down, page up, Q, E, W, S.
    RepeatKey nudge[10];
};

struct CursorPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// panel/: the mouse gestures' state.
struct MouseEditState {
    bool prevLeft = false;
    bool prevRight = false;
    bool prevMiddle = false;
    CursorPoint lastCursor;
    CursorPoint leftPressPos;
    CursorPoint rightPressPos;
    CursorPoint middlePressPos;
    bool leftDragging = false;
    bool rightDragging = false;
    bool middleDragging = false;
    bool rolling = false;
    uint64_t leftLastClickTick = 0;
    CursorPoint leftLastClickPos;
    uint64_t middleLastClickTick = 0;
    CursorPoint middleLastClickPos;
    int32_t middleMaxTravel = 0;
    bool lastCursorValid = false;
};

// The lock of the layer's own work. Copying or assigning it (tests reset
// LayerState by assignment) yields or keeps an unlocked lock of its own. It
// also knows its holder, so that the lock discipline can be checked from
// inside the calls that reach the next layer (a try-lock on one's own lock
// would be undefined). Constant-initialised, like the LayerState around it.
struct TAMSELL_CAPABILITY("mutex") HookMutex {
    platform::Lock lockState;
    std::atomic<std::uintptr_t> holder{0};
    constexpr HookMutex() = default;
    HookMutex(const HookMutex&) {}
    HookMutex& operator=(const HookMutex&) { return *this; }
    void lock() TAMSELL_ACQUIRE() {
        platform::acquireLock(lockState);
        holder.store(threadToken(), std::memory_order_relaxed);
    }
    void unlock() TAMSELL_RELEASE() {
        holder.store(0, std::memory_order_relaxed);
        platform::releaseLock(lockState);
    }
    bool try_lock() TAMSELL_TRY_ACQUIRE(true) {
        if (!platform::tryAcquireLock(lockState)) return false;
        holder.store(threadToken(), std::memory_order_relaxed);
        return true;
    }
    bool heldByThisThread() const { return holder.load(std::memory_order_relaxed) == threadToken(); }
    // A value no other live thread shares: the address of a thread-local byte.
    static std::uintptr_t threadToken() {
        thread_local char token = 0;
        return reinterpret_cast<std::uintptr_t>(&token);
    }
};

struct LayerState {
    UserFolders folders;
    NextDispatch next;
    OverlaySession overlay;
    XrTime predictedDisplayTime = 0;
    PanelImage panelImage;
    TelemetryLink telemetry;
    AppLink app;
    bool hostIsIRacing = false;
    bool overlayReady = false;
    bool overlayEnabled = false;
    bool editMode = false;
    PanelState panel;
    KeyboardState keyboard;
    MouseEditState mouse;
    HookMutex hookMutex;
    uint64_t endFrameCount = 0;
    uint64_t injectedFrameCount = 0;
    uint32_t detailLineCount = 0;
};

extern LayerState layerState;

// Brings the record back to its initial values (tests only; the library
// itself never resets it). Must not be called while the mutex is held.
void resetLayerState();
