/*
 * Brings a layer session to a steady state, so that a benchmark can time frame() by itself. The
 * Scenario constructor fills the app sections and the placement file, starts the session through
 * the harness, and then puts stubs that only answer into layerState.next. The stubs come after the
 * start because they need the swapchain's image count. Chords and warm-up frames follow, and
 * require throws if the layer is not in the expected state. From then on the caller changes
 * pictures, keys, head or layer count between frames.
 */
#include "bench_scenario.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "layer/hooks.h"
#include "layer/layer_state.h"
#include "panel/input.h"
#include "platform/host/host_control.h"

namespace benchruntime {
namespace {

// Divisor in acquireImage, so it must not be 0; nextImage stays below it.
uint32_t images = 1;
uint32_t nextImage = 0;

XrResult XRAPI_CALL acquireImage(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    *index = nextImage;
    // Hands the images out in a ring: with 3 images the indexes run 0, 1, 2, 0.
    nextImage = (nextImage + 1) % images;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL waitImage(XrSwapchain, const XrSwapchainImageWaitInfo*) {
    return XR_SUCCESS;
}

XrResult XRAPI_CALL releaseImage(XrSwapchain, const XrSwapchainImageReleaseInfo*) {
    return XR_SUCCESS;
}

// The head a little above and behind the origin, turned slightly.
XrPosef head{{0.0f, 0.0871557f, 0.0f, 0.9961947f}, {0.05f, 1.1f, 0.2f}};

// Ignores both spaces and the time, so each query gets the same pose until turnHead changes it.
XrResult XRAPI_CALL locateSpace(XrSpace, XrSpace, XrTime, XrSpaceLocation* location) {
    location->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    location->pose = head;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL endFrame(XrSession, const XrFrameEndInfo*) {
    return XR_SUCCESS;
}

}  // namespace

void install(uint32_t imageCount) {
    std::lock_guard lock(layerState.hookMutex);
    // A count of 0 becomes 1, since acquireImage takes the remainder by it.
    images = imageCount != 0 ? imageCount : 1;
    nextImage = 0;
    NextDispatch& next = layerState.next;
    next.xrAcquireSwapchainImage = acquireImage;
    next.xrWaitSwapchainImage = waitImage;
    next.xrReleaseSwapchainImage = releaseImage;
    next.xrLocateSpace = locateSpace;
    next.xrEndFrame = endFrame;
}

void turnHead(float yawDegrees) {
    // Half the angle in radians, as a quaternion needs: -28.6 degrees gives -0.2496, so y is about
    // -0.247 and w about 0.969.
    const float half = yawDegrees * 3.14159265f / 360.0f;
    head = {{0.0f, std::sin(half), 0.0f, std::cos(half)}, {0.0f, 0.0f, 0.0f}};
}

}  // namespace benchruntime

namespace {

constexpr std::wstring_view kAppSectionName = TAMSELL_OVERLAY_SECTION_NAME;
constexpr std::wstring_view kTelemetrySectionName = irsdk::kSectionName;

// Copies bytes instead of storing through a cast pointer, so the address needs no alignment.
void put32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, 4);
}

void putFloat(uint8_t* at, float value) {
    std::memcpy(at, &value, 4);
}

// Some picture; its alpha bytes are not 255, so the forced alpha does work.
void paintAppPicture(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t seq) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The row offset is widened to size_t before the multiplication, so it is not computed
            // in 32 bits.
            uint8_t* p = pixels + (std::size_t{y} * width + x) * 4;
            // The one channel that depends on seq: it moves by one per picture, so consecutive
            // pictures differ in every pixel. It wraps at 256.
            p[0] = static_cast<uint8_t>(x + seq);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 0x40;
        }
    }
}

// Throws in every build type, unlike assert. When the constructor throws, the harness member is
// still destroyed, though ~Scenario does not run.
void require(bool condition, const char* what) {
    if (!condition)
        throw std::runtime_error(std::string("bench scenario: ") + what);
}

}  // namespace

// Lays the section out as header, variable table at 4096 and value buffers from 65536 on. The
// buffers must fit in kTelemetryViewSize: three of them end at 65536 + 3 * 16384 = 114688. The
// counts are stored before the records they count, so call this before anything reads the section.
void publishTelemetry(int32_t bufferCount) {
    uint8_t* view = hostctl::createSection(std::wstring(kTelemetrySectionName), kTelemetryViewSize);
    require(view != nullptr, "no telemetry section");
    const char* names[] = {"DriverHeadPosX", "DriverHeadPosY", "DriverHeadPosZ", "DriverHeadOrientation",
                           "PlayerCar_CarIdx"};
    constexpr uint32_t kTableAt = 4096;
    constexpr uint32_t kBuffersAt = 65536;
    constexpr uint32_t kBufferLength = 16384;
    put32(view + irsdk::kVarCount, 5);
    put32(view + irsdk::kVarTableOffset, kTableAt);
    put32(view + irsdk::kBufferCount, static_cast<uint32_t>(bufferCount));
    for (uint32_t i = 0; i < 5; ++i) {
        uint8_t* record = view + kTableAt + i * kTelemetryVarHeaderSize;
        // Each variable takes four bytes, so the five values sit at offsets 0, 4, 8, 12 and 16 of
        // a buffer.
        put32(record + irsdk::kVarOffset, i * 4);
        put32(record + irsdk::kVarCountField, 1);
        std::memcpy(record + irsdk::kVarName, names[i], std::strlen(names[i]));
    }
    for (int32_t i = 0; i < bufferCount; ++i) {
        uint8_t* descriptor = view + irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * static_cast<std::size_t>(i);
        const uint32_t at = kBuffersAt + static_cast<uint32_t>(i) * kBufferLength;
        // Ticks rise with the index, and X differs per buffer: of three, the last has tick 102 and
        // X 0.04. Reading an older buffer would therefore show in the position.
        put32(descriptor + irsdk::kDescriptorTick, static_cast<uint32_t>(100 + i));
        put32(descriptor + irsdk::kDescriptorOffset, at);
        putFloat(view + at + 0, 0.02f * static_cast<float>(i));
        putFloat(view + at + 4, 0.05f);
        putFloat(view + at + 8, -0.03f);
    }
}

Scenario::Scenario(const ScenarioOptions& options) {
    harness = std::make_unique<LayerHarness>();
    appView = hostctl::createSection(std::wstring(kAppSectionName), kAppViewSize);
    require(appView != nullptr, "no companion section");
    // The recenter request as the layer starts out, so that none is made.
    put32(appView + offsetof(OverlayMemHeader, recenter_seq), 0xFFFFFFFF);
    put32(appView + offsetof(OverlayMemHeader, magic), kAppMagic);
    publishPicture(800, 450);
    if (options.carMode)
        publishTelemetry(3);
    // k is the panel number, counted from 1, while arrays use k - 1. Panel 1 is left out because
    // its app is the companion section above.
    for (uint32_t k = 2; k <= kPanelCount; ++k) {
        const bool shown = k <= options.shownPanels;
        if (!shown && !options.idleApps)
            continue;
        uint8_t* view = hostctl::createSection(tamsell_overlay_section_name(k), kAppViewSize);
        require(view != nullptr, "no panel section");
        tamsell_overlay_init(view, kAppViewSize);
        paintAppPicture(view + kAppPixelOffset, 800, 450, k);
        // This call is what separates a shown app from an idle one, whose pixels are painted but
        // not announced. The source is the section's own pixel area, where the picture was just
        // painted.
        if (shown)
            tamsell_overlay_publish_seq(view, kAppViewSize, view + kAppPixelOffset, 800, 450, 0, 1);
        panelViews[k - 1] = view;
    }

    if (options.colourScale)
        fakeRuntime().instanceExtensions.push_back(XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME);
    // Zero is a valid fade; a negative value leaves the file unwritten.
    if (options.gazeFade >= 0.0f) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the session starts. The quaternion is a tilt of 8 degrees about x
        // (sine and cosine of 4 degrees).
        std::ofstream(harness->configPath(), std::ios::binary)
            << "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\n"
               "qw=0.997564\r\ngaze_fade="
            << options.gazeFade << "\r\n";
    }
    harness->startSession();
    require(layerState.overlayReady, "overlay not ready");
    harness->waitFrame();  // the display time that xrLocateSpace is asked for
    endFrame = reinterpret_cast<PFN_xrEndFrame>(harness->lookup("xrEndFrame", harness->instance));
    require(endFrame == &hookEndFrame, "xrEndFrame is not the layer's");
    // The count comes from the layer's own swapchain, so the indexes acquireImage returns stay
    // within the images the layer holds.
    benchruntime::install(static_cast<uint32_t>(layerState.panels[0].overlay.swapchainImages.size()));

    // All 16 layers are prepared here, so setLayerCount has nothing to change but the count. The
    // space handles are distinct and not null.
    for (uint32_t i = 0; i < kMaxBenchLayers; ++i) {
        layers[i].type = XR_TYPE_COMPOSITION_LAYER_PROJECTION;
        layers[i].space = reinterpret_cast<XrSpace>(uint64_t{0x9000} + i);
        layerPointers[i] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]);
    }
    info.type = XR_TYPE_FRAME_END_INFO;
    info.displayTime = 1000;
    info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    info.layers = layerPointers;
    setLayerCount(options.layerCount);

    // chord runs frames, so endFrame and info must be complete by now.
    chord(vk::V);
    if (options.carMode) {
        chord(vk::F);
        require(layerState.panels[0].placement.mode == PanelMode::Car && layerState.panels[0].placement.carAnchored,
                "not anchored to the car");
    }
    // Past the retry period of the other panels' sections, then until every
    // image holds the picture and the detailed lines are spent.
    hostctl::advanceTick(2000);
    for (int i = 0; i < 48; ++i)
        frame();
    for (uint32_t k = 2; k <= options.shownPanels; ++k)
        require(layerState.panels[k - 1].app.appPictureShown, "a panel's picture not shown");
    // Without idleApps the loop does not run, since the remaining panels then have no section to
    // connect to.
    for (uint32_t k = options.shownPanels + 1; options.idleApps && k <= kPanelCount; ++k)
        require(layerState.panels[k - 1].app.section.handle != nullptr, "an idle app not connected");
    // A fading panel takes an image only for a new picture, so the others of
    // its ring keep waiting for it.
    require(layerState.overlayEnabled && (options.gazeFade >= 0.0f || !layerState.panels[0].image.uploadPending),
            "panel not steady");
    require(layerState.detailLineCount >= 8, "detailed lines not spent");
    // The anchoring's save is written on a thread of the pool, which
    // allocates too: it is over before any frame is counted.
    LayerHarness::settleSaves();
    hostctl::waitForIdleWork();
    // In car mode the companion's picture is not required.
    require(layerState.panels[0].app.appPictureShown || options.carMode, "companion picture not shown");
}

Scenario::~Scenario() = default;

XrResult Scenario::frame() {
    return endFrame(harness->session, &info);
}

void Scenario::publishPicture(uint32_t width, uint32_t height) {
    // Painted with the number that announcePicture is about to publish, and before the header
    // changes, so the pixels are complete when the new number appears.
    paintAppPicture(appView + kAppPixelOffset, width, height, frameSeq + 1);
    announcePicture(width, height);
}

void Scenario::announcePicture(uint32_t width, uint32_t height) {
    ++frameSeq;
    put32(appView + offsetof(OverlayMemHeader, width), width);
    put32(appView + offsetof(OverlayMemHeader, height), height);
    put32(appView + offsetof(OverlayMemHeader, active), 1);
    // Written last, after the size and the active flag it stands for.
    put32(appView + offsetof(OverlayMemHeader, frame_seq), frameSeq);
}

// The first frame sees the keys down and the second sees them up, so a following chord counts as a
// new press, as with V and then F in the constructor.
void Scenario::chord(int virtualKey) {
    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    hostctl::setKey(virtualKey, true);
    frame();
    hostctl::releaseAllKeys();
    frame();
}

void Scenario::setLayerCount(uint32_t count) {
    require(count >= 1 && count <= kMaxBenchLayers, "layer count");
    info.layerCount = count;
}

// The setup's uploads are included, so compare readings taken before and after the measured
// frames.
std::size_t Scenario::uploads() const {
    return harness->device.context.updates.size();
}

// Counts append calls on the host, which equals lines as long as each line is appended by itself.
uint64_t Scenario::logWrites() const {
    return hostctl::callCount(hostctl::Call::AppendFile);
}
