// Overlay rendering: the quad swapchain, the panel's picture and its upload,
// and the companion app link. Owns the OverlaySession, PanelImage and AppLink
// records, handed in by the hooks; reaches out only through the next layer's
// session functions, the simulator's Direct3D 11 device and the platform's
// sections and tick. The session setup that also needs the telemetry, the
// configuration and the panel lives with the hooks (layer/lifecycle.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/layer_log.h"
#include "platform/mapped_section.h"
#include "platform/platform.h"
#include "platform/xr.h"
#include "tamsell/overlay_writer.h"
#include "xr/next_dispatch.h"

// Up to eight panels, one per companion app section.
inline constexpr uint32_t kPanelCount = TAMSELL_OVERLAY_PANEL_COUNT;

// The OpenXR and Direct3D 11 objects of one panel in the current session:
// its own swapchain, and the session's handles, which the first panel's
// record owns and the others' copy at setup (they never release them).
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
    // Borrowed from the simulator, without a reference: the layer holds none
    // of the device's between frames (see uploadPanelImage).
    ID3D11Device* device = nullptr;
    // The size of `swapchain`'s images: at least the picture's in each side.
    uint32_t swapchainWidth = 800;
    uint32_t swapchainHeight = 450;
    // The picture's size: the quad's image rectangle (from the images' top
    // left corner) and its aspect. A smaller picture keeps the swapchain.
    uint32_t panelWidth = 800;
    uint32_t panelHeight = 450;
    bool transitionFrame = false;
    // This frame switched to a new swapchain and released its first image
    // with the picture in it: the quad shows that one, nothing more to acquire.
    bool imageReleasedThisFrame = false;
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
    // A run of frames without room for the panel is under way (reported once,
    // and runs that come and go within the bound of `layerLimitLine`).
    bool layerLimitRun = false;
    RepeatedLine layerLimitLine;
    // Which panel this is (1..8): names its lines.
    uint32_t panelNumber = 1;
    // The PanelImage version of the image last released (0: none released
    // into this swapchain yet). The compositor shows that image for as long
    // as no other is released, so a panel whose version is current needs no
    // image at all in a frame.
    uint64_t releasedVersion = 0;
};

// What each byte of a picture becomes under one opacity factor on an sRGB
// image: colour bytes through `colour`, alpha bytes through `alpha`.
struct LinearLightTable {
    uint32_t factor = 256;  // none made yet
    uint8_t colour[256] = {};
    uint8_t alpha[256] = {};
};

// The panel's picture in the layer's memory, in the byte order of
// the swapchain's format (BGRA, or RGBA for 28 and 29), alpha 255.
struct PanelImage {
    std::vector<uint8_t> pixels;
    bool uploadPending = false;
    // Bumped at every change of `pixels`; never 0 once painted.
    uint64_t version = 0;
    // The guard band's pixels for an upload into a larger image.
    std::vector<uint8_t> guard;
    // The pixels carry their app's own alpha, premultiplied; otherwise every
    // alpha byte is 255.
    bool transparent = false;
    // The opacity multiplied into the pixels on their way into the images (1:
    // the pixels as they are). A change is a new version, uploaded as a new
    // picture is; a runtime that scales the quad's colour needs none.
    float bakedOpacity = 1.0f;
    // The images decode colour as sRGB (decodesSrgb): the opacity then scales
    // the decoded light, as a colour scale does, not the encoded bytes, which
    // would darken the colour more than the alpha. Set when the swapchain is
    // made, whose test pattern is a new version.
    bool bakedInLinearLight = false;
    // The pixels times bakedOpacity, made once per version from the layer's
    // own copy: a fade never reads the app's section again.
    std::vector<uint8_t> faded;
    uint64_t fadedVersion = 0;
    // The table of the last factor baked in linear light: a fade's steps and
    // opacity's tenths change the factor seldom, new pictures often.
    LinearLightTable linearTable;
};

// The companion app's section, laid out once for the app and the
// layer alike in the public writer header.
// Two sizes of section: the first one, and the large one that holds every
// valid picture size; the layer maps the large view when the section has it.
inline constexpr std::size_t kAppViewSize = TAMSELL_OVERLAY_MAPPED_BYTES;             // 0x160900
inline constexpr std::size_t kAppLargeViewSize = TAMSELL_OVERLAY_LARGE_MAPPED_BYTES;  // 0x401000
inline constexpr std::size_t kAppPixelOffset = TAMSELL_OVERLAY_OFFSET_PIXELS;
inline constexpr uint32_t kAppMagic = TAMSELL_OVERLAY_MAGIC;
using OverlayMemHeader = TamsellOverlayHeader;
static_assert(kAppViewSize == 1444096 && kAppLargeViewSize == 4198400);

// The link to the companion app's section.
struct AppLink {
    platform::MappedSection section;
    const volatile OverlayMemHeader* appHeader = nullptr;  // section.view, as the header
    uint32_t lastFrameSeq = 0xFFFFFFFF;
    uint32_t lastRecenterSeq = 0xFFFFFFFF;
    uint64_t lastRetryTick = 0;
    bool appPictureShown = false;
    // The size (width << 32 | height) of the pictures refused for lying past
    // the view since the last one taken: reported once per size, not at every
    // frame of an app that keeps publishing it, and sizes that alternate
    // within the bound of `refusedLine`.
    uint64_t lastRefusedSize = UINT64_MAX;
    RepeatedLine refusedLine;
    // Access to the section was refused and said so, once per session.
    bool deniedReported = false;
    // The header's page was found committed: a section's pages cannot be
    // decommitted again, so it is not asked at every frame.
    bool headerReadable = false;
    // Which panel's section this is (1..8).
    uint32_t panelNumber = 1;
    // The app's current picture is wanted again although its frame_seq is
    // the one taken (the edit mark drawn over it is to go).
    bool retakePicture = false;
    // The control block: its command_seq as last seen (the value found on
    // connecting is recorded, never run), and the short ext_size
    // reported, so that a wrong block says so once and not at every frame.
    bool commandSeqKnown = false;
    uint32_t lastCommandSeq = 0;
    uint32_t reportedShortExtSize = 0;
};

// How the test pattern looks: the edit colour, or the green of a panel
// anchored to the car (which wins). Handed in by the panel's owner.
struct PatternLook {
    bool editMode = false;
    bool carMode = false;
    // A panel 2-8 selected in edit mode: a frame in the edit colour drawn
    // over its picture (panel 1 shows its edit colour in the pattern instead).
    bool editMark = false;
};

// The DXGI formats the panel can be drawn in (the companion app and the test
// pattern are BGRA; 28 and 29 get red and blue swapped on the way in).
inline constexpr int64_t kFormatRgba = 28;      // DXGI_FORMAT_R8G8B8A8_UNORM
inline constexpr int64_t kFormatRgbaSrgb = 29;  // DXGI_FORMAT_R8G8B8A8_UNORM_SRGB
inline constexpr int64_t kFormatBgra = 87;      // DXGI_FORMAT_B8G8R8A8_UNORM
inline constexpr int64_t kFormatBgraSrgb = 91;  // DXGI_FORMAT_B8G8R8A8_UNORM_SRGB
// The first of 91, 87, 29, 28 in the list; 0 when none is there.
int64_t choosePanelFormat(const int64_t* formats, std::size_t count);
// The DXGI name without its DXGI_FORMAT_ prefix ("?" for other formats).
const char* dxgiFormatName(int64_t format);
bool swapsRedBlue(int64_t format);
// 91 and 29: the runtime decodes their colour bytes from sRGB to linear light
// before it blends (alpha is linear in every format).
bool decodesSrgb(int64_t format);

// Forgets an image left acquired (its swapchain is gone, or its wait came
// through), with the wait time and frames it had cost.
inline void forgetHeldImage(OverlaySession& overlay) {
    overlay.imageHeld = false;
    overlay.heldImageIndex = 0;
    overlay.failedWaitFrames = 0;
    overlay.heldWaitSpent = 0;
}
// Reads the session's list of formats and sets overlay.swapchainFormat,
// logging the list and the choice. False when the list has none of the four
// formats; a list that cannot be had gives 87.
bool selectSwapchainFormat(const NextDispatch& next, OverlaySession& overlay);

// Paints the test pattern in `look` into the new size.
bool createQuadSwapchain(const NextDispatch& next, OverlaySession& overlay, PanelImage& image, uint32_t requestedWidth,
                         uint32_t requestedHeight, PatternLook look);
// The size a request really gets: each side clamped to [128, 1024], then even.
uint32_t clampPanelDimension(uint32_t requested);
// The side of a swapchain grown for a picture side: the next multiple of 128
// within [128, 1024], so that a window growing step by step seldom needs
// another one.
uint32_t grownPanelDimension(uint32_t pictureSide);

// A swapchain made but not yet shown.
struct NewSwapchain {
    XrSwapchain handle = XR_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<XrSwapchainImageD3D11KHR> images;
};
// A swapchain of the session's format that holds a picture of this size and
// the current swapchain's; false (with the refusal's line) when the runtime
// refuses it.
bool createGrownSwapchain(const NextDispatch& next, const OverlaySession& overlay, uint32_t pictureWidth,
                          uint32_t pictureHeight, NewSwapchain& grown);
// Puts the picture (panelWidth x panelHeight of `image`) into the first image
// of `grown` and releases it, then makes `grown` the current swapchain and
// retires the old one: the frame's quad shows the new picture. False when the
// image cannot be had; `grown` is destroyed then and nothing else changes.
bool switchToSwapchain(const NextDispatch& next, OverlaySession& overlay, PanelImage& image, NewSwapchain& grown);
void destroyNewSwapchain(const NextDispatch& next, NewSwapchain& grown);

void paintTestPattern(PanelImage& image, const OverlaySession& overlay, PatternLook look);
// After a change of mode or edit state: panel 1 repaints its test pattern in
// `look`; a panel 2-8, which has no pattern, takes its app's picture again
// at the next poll (with the mark when `look` asks for it).
void repaintPanel(PanelImage& image, const OverlaySession& overlay, AppLink& app, PatternLook look);
// Draws the edit mark (a frame in the edit colour) over the picture as it is.
void drawEditMark(PanelImage& image, const OverlaySession& overlay);
void uploadPanelImage(OverlaySession& overlay, PanelImage& image, uint32_t imageIndex);
// The picture (width x height of `image`) into the top left corner of a
// textureWidth x textureHeight texture. In a larger texture a guard band of
// the picture's last column and row follows it, so that sampling at the
// quad's edge never reaches what the image held outside the picture.
// The device's immediate context is taken for the upload and let go after it.
// False when there is no device or context.
bool uploadPicture(ID3D11Device* device, ID3D11Texture2D* texture, PanelImage& image, uint32_t width, uint32_t height,
                   uint32_t textureWidth, uint32_t textureHeight);
// Records that PanelImage changed: a new version that no image holds yet.
void markPanelImageChanged(PanelImage& image);

// Pixel runs of 4-byte BGRA pixels; colours are little-endian words (blue in
// the low byte). The copies force every alpha byte to 255 on the way; the
// second one also swaps the red and blue bytes (BGRA into RGBA).
void fillPixels(uint8_t* dst, std::size_t pixelCount, uint32_t colour);
void copyPixelsForcingAlpha(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);
void copyPixelsSwappingRedBlue(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);
// The copies of a picture that carries its own alpha: premultiplied, so no
// colour byte may exceed its alpha; one that does (a faulty app) is cut down
// to it. The second also swaps red and blue.
void copyPixelsPremultiplied(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);
void copyPixelsPremultipliedSwappingRedBlue(uint8_t* dst, const uint8_t* src, std::size_t pixelCount);
// Opacity as the byte factor the pixels are multiplied by: round(o x 255),
// o clamped to [0, 1].
uint32_t opacityFactor(float opacity);
// Every byte (colour and alpha alike) times factor / 255, rounded to the
// nearest: premultiplied pixels stay premultiplied (a colour never exceeds
// its alpha), 255 keeps them as they are, 0 clears them.
void scalePixels(uint8_t* dst, const uint8_t* src, std::size_t pixelCount, uint32_t factor);
// The table of an sRGB image at o = factor / 255: a colour byte c becomes
// encode(decode(c) x o) to the nearest byte (the IEC 61966-2-1 curves), an
// alpha byte round(a x o), as in scalePixels. A colour byte is then never
// decoded above its alpha (premultiplied in linear light, where the runtime
// blends): the rare one that rounding puts above is taken a step down. 255
// keeps every byte, 0 clears it, and the order of bytes is kept.
void makeLinearLightTable(LinearLightTable& table, uint32_t factor);
// Every pixel's colour bytes and alpha byte through the table.
void scalePixelsInLinearLight(uint8_t* dst, const uint8_t* src, std::size_t pixelCount, const LinearLightTable& table);
// What an upload copies into the images: the pixels, or their copy times
// bakedOpacity (made here when the version is new), in linear light when
// bakedInLinearLight.
const uint8_t* uploadedPixels(PanelImage& image);

// The companion section's header as one poll sees it. Each field is read
// once; when the magic is wrong (or the view too small for a header) nothing
// after it is read and magicOk is false.
struct AppHeaderSnapshot {
    bool magicOk = false;
    bool hasCommand = false;  // see extSize below
    uint32_t recenterSeq = 0;
    uint32_t active = 0;
    uint32_t frameSeq = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The control block, read only behind its own magic and as far as its
    // ext_size covers: extSize is 0 without the magic; command fields are
    // valid only when hasCommand.
    uint32_t extSize = 0;
    uint32_t commandSeq = 0;
    uint32_t command = 0;
    // The block's flags, 0 unless ext_size covers them.
    uint32_t flags = 0;
};
// `view` is the section's mapped view (4-byte aligned) of `viewSize` bytes.
AppHeaderSnapshot readAppHeader(const uint8_t* view, std::size_t viewSize);
// Whether a width x height picture lies entirely inside a view of `viewSize` bytes.
bool appPictureFits(std::size_t viewSize, uint32_t width, uint32_t height);
// Copies the top-left min(width, dstWidth) x min(height, dstHeight) pixels of
// the section's picture into a dstWidth x dstHeight picture, forcing alpha to
// 255 (and swapping red and blue when `swapRedBlue`); the rest of `dst` keeps
// what it held. Copies nothing and returns false when the picture does not
// fit in the view.
// With `premultiplied` the app's alpha is kept (each colour cut to it)
// instead of forced.
bool copyAppPicture(const uint8_t* view, std::size_t viewSize, uint32_t width, uint32_t height, uint8_t* dst,
                    uint32_t dstWidth, uint32_t dstHeight, bool swapRedBlue = false, bool premultiplied = false);

// One frame's attempts to open sections: at most one, and the clock read
// once for all the absent ones.
struct RetryBudget {
    bool mayOpen = true;
    bool clockRead = false;
    uint64_t now = 0;
};

// Setup: panel 1's attempt with its message, the others' silent unless they
// find their app. Retry: a silent attempt when due, within `budget` where
// one is given.
enum class ConnectForm { Setup, Retry };
void connectCompanionApp(AppLink& app, ConnectForm form = ConnectForm::Setup, RetryBudget* budget = nullptr);
// One poll of the app, in three steps so that the hooks can recenter the
// panel between reading the header and taking the picture (a recenter may
// change the pattern's look). The header: reconnects when due; magicOk is
// false when there is nothing to act on.
AppHeaderSnapshot readCompanionHeader(AppLink& app, RetryBudget* budget = nullptr);
// Whether a new picture waits in the section (one takeCompanionPicture would copy).
inline bool companionPictureWaiting(const AppLink& app, const AppHeaderSnapshot& header) {
    return header.magicOk && header.active != 0 && (header.frameSeq != app.lastFrameSeq || app.retakePicture);
}
// The control block's command to run now, 0 for none: a change of
// command_seq since the value found at connection (0 without a block).
// Records it as seen; an unknown command or a short ext_size is logged
// here, once.
uint32_t takeControlCommand(AppLink& app, const AppHeaderSnapshot& header);
// Whether the header asks for a recenter not yet done; records it as done.
bool takeRecenterRequest(AppLink& app, const AppHeaderSnapshot& header);
// The picture: the pattern again when the app went inactive, else a new
// frame_seq's picture copied in (recreating the swapchain for a new size).
void takeCompanionPicture(const NextDispatch& next, AppLink& app, OverlaySession& overlay, PanelImage& image,
                          const AppHeaderSnapshot& header, PatternLook look);
// Unmaps and closes the section and resets the link (teardown).
void closeCompanionApp(AppLink& app);
