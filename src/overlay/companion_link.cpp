// The link to the companion app: its named section, opened (never created)
// and watched once per injected frame. The app writes the section while the
// layer reads it, with no lock between the two programs; the layer reads each
// header field once per poll and never reads past the mapped view.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "log/layer_log.h"
#include "overlay/overlay.h"

namespace {

constexpr uint64_t kRetryIntervalMs = 2000;
constexpr uint32_t kMinPictureSide = TAMSELL_OVERLAY_MIN_SIDE;
constexpr uint32_t kMaxPictureSide = TAMSELL_OVERLAY_MAX_SIDE;

std::string appWord(const AppLink& app) {
    return "App" + panelLabel(app.panelNumber);
}

std::string readOnlyLine(const AppLink& app) {
    return appWord(app) + " conectada (solo lectura): la app corre con otros permisos.";
}

std::string deniedLine(const AppLink& app) {
    return "AVISO: acceso denegado a la memoria compartida de la app" + panelLabel(app.panelNumber) +
           " (app elevada?).";
}

// What was mapped: a section of 4,194,304 bytes is one page short of the
// large view and gets the first size's limit, which nothing else would show.
void reportMappedView(const AppLink& app) {
    const uint64_t pixels = std::min<uint64_t>((app.section.size - kAppPixelOffset) / 4,
                                               uint64_t{TAMSELL_OVERLAY_MAX_SIDE} * TAMSELL_OVERLAY_MAX_SIDE);
    const char* example = pixels >= uint64_t{TAMSELL_OVERLAY_MAX_SIDE} * TAMSELL_OVERLAY_MAX_SIDE ? " (1024x1024)"
                          : pixels == TAMSELL_OVERLAY_MAX_PIXELS                                  ? " (800x450)"
                                                                                                  : "";
    logLine("Memoria de la app" + panelLabel(app.panelNumber) + ": vista mapeada de " +
            decimalUnsigned(app.section.size) + " bytes, imagen maxima " + decimalUnsigned(pixels) + " pixeles" +
            example + ".");
}

enum class OpenResult { Connected, ConnectedReadOnly, MapFailed, Absent, Denied };

OpenResult openAppSection(AppLink& app) {
    const wchar_t* const name = tamsell_overlay_section_name(app.panelNumber);
    if (name == nullptr)
        return OpenResult::Absent;
    bool denied = false;
    bool writable = true;
    platform::SectionHandle section = platform::openSection(name, true, &denied);
    if (section == nullptr && denied) {
        // An app that runs elevated may grant a normal sim reading only; the
        // layer never writes the section, so reading is enough.
        writable = false;
        section = platform::openSection(name, false, &denied);
        if (section == nullptr)
            return denied ? OpenResult::Denied : OpenResult::Absent;
    }
    if (section == nullptr)
        return OpenResult::Absent;
    // An app that made the large section gets every picture size; one that
    // made the first size keeps working as it always has.
    app.section = platform::mapOpenedSection(section, writable, kAppLargeViewSize, kAppViewSize);
    if (app.section.view == nullptr)
        return OpenResult::MapFailed;
    app.appHeader = reinterpret_cast<const volatile OverlayMemHeader*>(app.section.view);
    return writable ? OpenResult::Connected : OpenResult::ConnectedReadOnly;
}

void releaseAppSection(AppLink& app) {
    platform::releaseMappedSection(app.section);
    app.appHeader = nullptr;
    app.headerReadable = false;
}

void retryConnection(AppLink& app, RetryBudget* budget) {
    RetryBudget own;
    RetryBudget& frame = budget != nullptr ? *budget : own;
    if (!frame.mayOpen)
        return;
    if (!frame.clockRead) {
        frame.now = platform::tickCount64();
        frame.clockRead = true;
    }
    const uint64_t now = frame.now;
    if (now - app.lastRetryTick < kRetryIntervalMs)
        return;
    app.lastRetryTick = now;
    frame.mayOpen = false;
    switch (openAppSection(app)) {
        case OpenResult::Connected:
            logLine(appWord(app) + " conectada (retry).");
            reportMappedView(app);
            break;
        case OpenResult::ConnectedReadOnly:
            logLine(readOnlyLine(app));
            reportMappedView(app);
            break;
        case OpenResult::Denied:
            // Once per session: an app started elevated after the sim would
            // otherwise look like an app that never started.
            if (!app.deniedReported) {
                app.deniedReported = true;
                logLine(deniedLine(app));
            }
            break;
        case OpenResult::MapFailed:
        case OpenResult::Absent:
            break;
    }
}

// The app publishes whole 32-bit fields with aligned stores; one aligned
// volatile load per field sees either the old or the new value.
uint32_t loadField(const uint8_t* view, std::size_t offset) {
    return *reinterpret_cast<const volatile uint32_t*>(view + offset);
}

bool sideInRange(uint32_t side) {
    return side >= kMinPictureSide && side <= kMaxPictureSide;
}

// The app's picture, as much of it as fits in roomWidth x roomHeight from its
// top left corner, becomes the panel's picture at that size.
bool takePicture(AppLink& app, OverlaySession& overlay, PanelImage& image, const AppHeaderSnapshot& header,
                 uint32_t roomWidth, uint32_t roomHeight, PatternLook look) {
    const uint32_t width = std::min(header.width, roomWidth);
    const uint32_t height = std::min(header.height, roomHeight);
    if (width == 0 || height == 0)
        return false;
    image.pixels.resize(std::size_t{width} * height * 4);
    const bool transparent = (header.flags & TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA) != 0;
    if (!copyAppPicture(app.section.view, app.section.size, header.width, header.height, image.pixels.data(), width,
                        height, swapsRedBlue(overlay.swapchainFormat), transparent)) {
        return false;
    }
    image.transparent = transparent;
    overlay.panelWidth = width;
    overlay.panelHeight = height;
    if (look.editMark)
        drawEditMark(image, overlay);
    app.appPictureShown = true;
    markPanelImageChanged(image);
    return true;
}

// Behind its own magic: the bytes from offset 64 on are the private bytes of
// apps older than the block, which must never be taken for commands.
void readControlBlock(const uint8_t* view, std::size_t viewSize, AppHeaderSnapshot& header) {
    if (viewSize < TAMSELL_OVERLAY_OFFSET_EXT_SIZE + 4 ||
        loadField(view, TAMSELL_OVERLAY_OFFSET_EXT_MAGIC) != TAMSELL_OVERLAY_EXT_MAGIC)
        return;
    header.extSize = loadField(view, TAMSELL_OVERLAY_OFFSET_EXT_SIZE);
    // A block shorter than its first version is logged as ignored, so none of
    // it counts, its flags included: an app that wrote half a block is not
    // taken to publish premultiplied pictures.
    constexpr uint32_t kCommandEnd = TAMSELL_OVERLAY_OFFSET_COMMAND + 4 - TAMSELL_OVERLAY_OFFSET_EXT_MAGIC;
    if (header.extSize >= kCommandEnd && viewSize >= TAMSELL_OVERLAY_OFFSET_COMMAND + 4) {
        header.flags = loadField(view, TAMSELL_OVERLAY_OFFSET_FLAGS);
        header.hasCommand = true;
        // command_seq before command: the app writes the command, then the
        // new command_seq, so a new command_seq read first brings its command.
        header.commandSeq = loadField(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ);
        header.command = loadField(view, TAMSELL_OVERLAY_OFFSET_COMMAND);
    }
}

}  // namespace

AppHeaderSnapshot readAppHeader(const uint8_t* view, std::size_t viewSize) {
    AppHeaderSnapshot header;
    if (view == nullptr || viewSize < sizeof(OverlayMemHeader) ||
        reinterpret_cast<std::uintptr_t>(view) % alignof(uint32_t) != 0) {
        return header;
    }
    if (loadField(view, offsetof(OverlayMemHeader, magic)) != kAppMagic)
        return header;
    header.magicOk = true;
    header.recenterSeq = loadField(view, offsetof(OverlayMemHeader, recenter_seq));
    header.active = loadField(view, offsetof(OverlayMemHeader, active));
    // frame_seq before the size: the app writes the size, then frame_seq, so
    // a new frame_seq read first guarantees the size that goes with it.
    header.frameSeq = loadField(view, offsetof(OverlayMemHeader, frame_seq));
    header.width = loadField(view, offsetof(OverlayMemHeader, width));
    header.height = loadField(view, offsetof(OverlayMemHeader, height));
    readControlBlock(view, viewSize, header);
    // Keeps the pixel reads that follow after the header reads.
    std::atomic_thread_fence(std::memory_order_acquire);
    return header;
}

bool appPictureFits(std::size_t viewSize, uint32_t width, uint32_t height) {
    // Two 32-bit sides multiply within 64 bits; times four bytes they may
    // not (2^31 x 2^31 x 4 wraps to 0), so the pixels are compared instead.
    const uint64_t pixels = uint64_t{width} * height;
    return viewSize >= kAppPixelOffset && pixels <= (viewSize - kAppPixelOffset) / 4;
}

bool copyAppPicture(const uint8_t* view, std::size_t viewSize, uint32_t width, uint32_t height, uint8_t* dst,
                    uint32_t dstWidth, uint32_t dstHeight, bool swapRedBlue, bool premultiplied) {
    if (view == nullptr || dst == nullptr || !appPictureFits(viewSize, width, height))
        return false;
    const uint8_t* src = view + kAppPixelOffset;
    const auto copy = premultiplied ? (swapRedBlue ? &copyPixelsPremultipliedSwappingRedBlue : &copyPixelsPremultiplied)
                                    : (swapRedBlue ? &copyPixelsSwappingRedBlue : &copyPixelsForcingAlpha);
    if (width == dstWidth && height == dstHeight) {
        copy(dst, src, std::size_t{width} * height);
        return true;
    }
    // Anchored at the top left; the rest of the panel keeps what it showed.
    const uint32_t copyWidth = std::min(width, dstWidth);
    const uint32_t copyHeight = std::min(height, dstHeight);
    for (uint32_t row = 0; row < copyHeight; ++row) {
        copy(dst + std::size_t{row} * dstWidth * 4, src + std::size_t{row} * width * 4, copyWidth);
    }
    return true;
}

void connectCompanionApp(AppLink& app, ConnectForm form, RetryBudget* budget) {
    if (form == ConnectForm::Retry) {
        if (app.section.handle == nullptr)
            retryConnection(app, budget);
        return;
    }
    releaseAppSection(app);
    // Panels 2-8 are opt-in: an app that is not there is the usual case and
    // says nothing, and it is tried again on the retry's cadence.
    const bool firstPanel = app.panelNumber == 1;
    if (!firstPanel)
        app.lastRetryTick = platform::tickCount64();
    switch (openAppSection(app)) {
        case OpenResult::Connected:
            logLine(appWord(app) + " conectada: memoria compartida del overlay OK.");
            reportMappedView(app);
            break;
        case OpenResult::ConnectedReadOnly:
            logLine(readOnlyLine(app));
            reportMappedView(app);
            break;
        case OpenResult::Denied:
            app.deniedReported = true;
            logLine(deniedLine(app));
            break;
        case OpenResult::MapFailed:
            logLine("AVISO: no se pudo mapear la memoria de la app" + panelLabel(app.panelNumber) + ".");
            break;
        case OpenResult::Absent:
            if (firstPanel)
                logLine("AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.");
            break;
    }
}

AppHeaderSnapshot readCompanionHeader(AppLink& app, RetryBudget* budget) {
    if (app.section.handle == nullptr) {
        retryConnection(app, budget);
        return {};
    }
    if (app.appHeader == nullptr || app.section.view == nullptr)
        return {};
    // A section created with SEC_RESERVE maps fine but faults on every page
    // its writer has not committed yet; such a header is as good as absent.
    if (!app.headerReadable) {
        if (!platform::readablePages(app.section.view, sizeof(OverlayMemHeader)))
            return {};
        app.headerReadable = true;
    }
    return readAppHeader(app.section.view, app.section.size);
}

uint32_t takeControlCommand(AppLink& app, const AppHeaderSnapshot& header) {
    if (!header.magicOk)
        return 0;
    // What the block holds when the layer connects is the app's past, not a
    // request; a block that is not there yet counts as command_seq 0, the
    // value the writer opens it with.
    if (!app.commandSeqKnown) {
        app.commandSeqKnown = true;
        app.lastCommandSeq = header.hasCommand ? header.commandSeq : 0;
        return 0;
    }
    if (header.extSize == 0)
        return 0;
    if (!header.hasCommand) {
        if (header.extSize != app.reportedShortExtSize) {
            app.reportedShortExtSize = header.extSize;
            logLine("AVISO: bloque de control de la app" + panelLabel(app.panelNumber) + " con ext_size " +
                    decimalUnsigned(header.extSize) + " (minimo 20); ignorado.");
        }
        return 0;
    }
    app.reportedShortExtSize = 0;
    if (header.commandSeq == app.lastCommandSeq)
        return 0;
    app.lastCommandSeq = header.commandSeq;
    if (header.command < TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY ||
        header.command > TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN) {
        logLine("AVISO: orden desconocida " + decimalUnsigned(header.command) + " de la app" +
                panelLabel(app.panelNumber) + "; ignorada.");
        return 0;
    }
    return header.command;
}

bool takeRecenterRequest(AppLink& app, const AppHeaderSnapshot& header) {
    if (!header.magicOk || header.recenterSeq == app.lastRecenterSeq)
        return false;
    app.lastRecenterSeq = header.recenterSeq;
    return true;
}

void takeCompanionPicture(const NextDispatch& next, AppLink& app, OverlaySession& overlay, PanelImage& image,
                          const AppHeaderSnapshot& header, PatternLook look) {
    if (!header.magicOk)
        return;
    if (header.active == 0) {
        if (app.appPictureShown) {
            app.appPictureShown = false;
            paintTestPattern(image, overlay, look);
        }
        return;
    }

    if (!sideInRange(header.width) || !sideInRange(header.height))
        return;
    if (header.frameSeq == app.lastFrameSeq && !app.retakePicture)
        return;
    // Tested before frame_seq is recorded and before any recreation, so a
    // refused picture changes nothing and an app that then fixes its size
    // under the same frame_seq still gets its picture taken.
    // Pixels in pages that cannot be read would fault inside the copy: such a
    // picture is refused as one that lies past the view.
    if (!appPictureFits(app.section.size, header.width, header.height) ||
        !platform::readablePages(app.section.view + kAppPixelOffset, std::size_t{header.width} * header.height * 4)) {
        const uint64_t refusedSize = uint64_t{header.width} << 32 | header.height;
        if (refusedSize != app.lastRefusedSize) {
            app.lastRefusedSize = refusedSize;
            if (repeatedLineDue(app.refusedLine, platform::tickCount64())) {
                logLine("AVISO: imagen de la app" + panelLabel(app.panelNumber) + " " + decimalUnsigned(header.width) +
                        "x" + decimalUnsigned(header.height) + " excede la memoria compartida; ignorada.");
            }
        }
        return;
    }
    app.lastFrameSeq = header.frameSeq;
    app.lastRefusedSize = UINT64_MAX;
    app.retakePicture = false;

    // A panel 2-8 gets its first swapchain with its first picture, at its
    // size, as panel 1 gets its own at the setup's; only a larger picture
    // later grows it.
    if (overlay.swapchain == XR_NULL_HANDLE && app.panelNumber != 1)
        createQuadSwapchain(next, overlay, image, header.width, header.height, look);
    if (overlay.swapchain == XR_NULL_HANDLE)
        return;
    // A picture that fits is shown in the swapchain there is, through the
    // quad's image rectangle; only a larger one needs a new swapchain, which
    // is shown from the frame that fills it.
    NewSwapchain grown;
    if (header.width > overlay.swapchainWidth || header.height > overlay.swapchainHeight)
        createGrownSwapchain(next, overlay, header.width, header.height, grown);
    const uint32_t roomWidth = grown.handle != XR_NULL_HANDLE ? grown.width : overlay.swapchainWidth;
    const uint32_t roomHeight = grown.handle != XR_NULL_HANDLE ? grown.height : overlay.swapchainHeight;
    if (!takePicture(app, overlay, image, header, roomWidth, roomHeight, look)) {
        destroyNewSwapchain(next, grown);
        return;
    }
    // Without the new swapchain the current one shows what of the picture fits.
    if (grown.handle != XR_NULL_HANDLE && !switchToSwapchain(next, overlay, image, grown))
        takePicture(app, overlay, image, header, overlay.swapchainWidth, overlay.swapchainHeight, look);
}

void closeCompanionApp(AppLink& app) {
    releaseAppSection(app);
    app.lastFrameSeq = 0xFFFFFFFF;
    app.lastRecenterSeq = 0xFFFFFFFF;
    app.lastRefusedSize = UINT64_MAX;
    app.refusedLine = {};
    app.appPictureShown = false;
    app.deniedReported = false;
    app.retakePicture = false;
    app.commandSeqKnown = false;
    app.lastCommandSeq = 0;
    app.reportedShortExtSize = 0;
}
