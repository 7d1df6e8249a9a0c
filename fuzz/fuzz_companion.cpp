// The companion app's section: the real pollCompanionApp over a view of
// exactly 1,444,096 bytes, or the large one of 4,198,400, allocated on its
// own (a read past its end is an ASan report), across a sequence of polls
// whose headers the input writes, with the fake next layer behind the layer
// so that size changes recreate the swapchain (or are refused). The three parsing helpers are also called
// directly with any view length, destination size and alignment.
//
// Input: two bytes of setup, then records of an operation byte and its
// fields (see the Op enum). At most kMaxRecords records per input.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_runtime.h"
#include "fuzz_check.h"
#include "layer/layer_state.h"
#include "layer/lifecycle.h"
#include "overlay/overlay.h"
#include "platform/host/host_control.h"

namespace {

constexpr std::size_t kMaxRecords = 32;

// The immediate context the layer uploads through: it keeps the last upload
// only, in one buffer that lives across executions. The fake device's own
// context records every upload in two fresh copies of the picture, which
// cost more than all the rest of an execution.
struct LastUploadContext final : ID3D11DeviceContext {
    uint64_t count = 0;
    UINT rowPitch = 0;
    std::vector<uint8_t> bytes;  // rowPitch x texture height bytes as passed
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void UpdateSubresource(ID3D11Resource* dst, UINT, const D3D11_BOX*, const void* src, UINT srcRowPitch,
                           UINT) override {
        ++count;
        rowPitch = srcRowPitch;
        bytes.clear();
        const auto* texture = static_cast<const FakeTexture*>(dst);
        if (texture != nullptr && src != nullptr) {
            const auto* first = static_cast<const uint8_t*>(src);
            bytes.assign(first, first + std::size_t{srcRowPitch} * texture->height);
        }
    }
};

LastUploadContext& harnessContext() {
    static LastUploadContext context;
    return context;
}

// The device the layer takes that context from at each upload, or none.
struct LastUploadDevice final : ID3D11Device {
    bool giveContext = true;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void GetImmediateContext(ID3D11DeviceContext** out) override { *out = giveContext ? &harnessContext() : nullptr; }
};

LastUploadDevice& device() {
    static LastUploadDevice d;
    return d;
}

// Swapchains the runtime made but handed out as a null handle: the layer
// never learns of them, so they stay alive in the fake's ledger.
std::size_t orphanSwapchains = 0;

struct Input {
    const uint8_t* data;
    std::size_t size;
    bool take(void* out, std::size_t n) {
        if (size < n)
            return false;
        std::memcpy(out, data, n);
        data += n;
        size -= n;
        return true;
    }
    template <typename T>
    bool take(T& out) {
        return take(&out, sizeof out);
    }
};

uint8_t* section() {
    static uint8_t* const view = [] {
        auto* v = static_cast<uint8_t*>(std::malloc(kAppLargeViewSize));
        for (std::size_t i = 0; i < kAppLargeViewSize; ++i)
            v[i] = static_cast<uint8_t>(i * 7 + i / 4093);
        return v;
    }();
    return view;
}

// The view the layer is given for this input: the first size or the large
// one. Past a view of the first size the allocation is poisoned, so the
// layer reading beyond what it mapped is a report as it would be a fault.
std::size_t linkedViewSize = kAppViewSize;
// Where the poison now starts (0: unknown); repainting 2.7 MiB of shadow
// on every input would cost as much as a picture copy.
std::size_t poisonedFrom = 0;

void poisonPastView() {
    if (poisonedFrom == linkedViewSize)
        return;
    ASAN_UNPOISON_MEMORY_REGION(section(), kAppLargeViewSize);
    ASAN_POISON_MEMORY_REGION(section() + linkedViewSize, kAppLargeViewSize - linkedViewSize);
    poisonedFrom = linkedViewSize;
}

// The copy's destination, at the end of one allocation made once: a write
// past its end meets the allocation's redzone, and the bytes before it are
// poisoned, so it is checked as a buffer of exactly its size would be. A
// fresh buffer per call (up to 4 MiB) cost most of each execution's time.
constexpr std::size_t kLargestDestination = std::size_t{1024} * 1024 * 4;

uint8_t* destinationStore() {
    static uint8_t* const store = static_cast<uint8_t*>(std::malloc(kLargestDestination));
    return store;
}

struct DestinationView {
    uint8_t* data;  // null when empty, as an empty vector's data() may be
};

DestinationView destination(std::size_t bytes) {
    if (bytes == 0)
        return {nullptr};
    uint8_t* data = destinationStore() + (kLargestDestination - bytes);
    std::memset(data, 0x5A, bytes);
    ASAN_POISON_MEMORY_REGION(destinationStore(), kLargestDestination - bytes);
    return {data};
}

// Every byte still the destination's fill: the first one is, and each equals
// the one after it (one memcmp instead of a test per byte).
bool untouched(const uint8_t* bytes, std::size_t size) {
    return size == 0 || (bytes[0] == 0x5A && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

void linkSection() {
    AppLink& app = layerState.panels[0].app;
    // Never handed to the platform: the link is cut by hand before any close.
    app.section.handle = reinterpret_cast<platform::SectionHandle>(uintptr_t{0x5EC});
    app.section.view = section();
    app.section.size = linkedViewSize;
    app.appHeader = reinterpret_cast<const volatile OverlayMemHeader*>(section());
}

void unlinkSection() {
    AppLink& app = layerState.panels[0].app;
    app.section.handle = nullptr;
    app.section.view = nullptr;
    app.section.size = 0;
    app.appHeader = nullptr;
}

bool sideInRange(uint32_t side) {
    return side >= 64 && side <= 1024;
}

// The harness's own reads of buffers whose sizes it has just checked: left
// out of the sanitizers' instrumentation so that they vectorise, and folded
// into one test per buffer or row instead of one per pixel. The layer's
// code, which the fuzzer exists to guard, keeps every check.
#define HARNESS_READS __attribute__((no_sanitize("address", "undefined")))

constexpr uint64_t kAlphaPair = 0xFF000000FF000000u;

HARNESS_READS void checkAllOpaque(const std::vector<uint8_t>& pixels) {
    const uint8_t* p = pixels.data();
    const std::size_t size = pixels.size();
    uint64_t all = kAlphaPair;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t pair;
        std::memcpy(&pair, p + i, 8);
        all &= pair;
    }
    check((all & kAlphaPair) == kAlphaPair);
    for (i += 3; i < size; i += 4)
        check(p[i] == 255);
}

// The top-left overlap of the section's picture, alpha forced (red and blue
// swapped for an RGBA swapchain), in `dst`.
HARNESS_READS void checkCopied(const uint8_t* view, uint32_t width, uint32_t height, const uint8_t* dst,
                               uint32_t dstWidth, uint32_t dstHeight, bool swapRedBlue) {
    const uint32_t cw = std::min(width, dstWidth);
    const uint32_t ch = std::min(height, dstHeight);
    for (uint32_t y = 0; y < ch; ++y) {
        const uint8_t* s = view + kAppPixelOffset + std::size_t{y} * width * 4;
        const uint8_t* d = dst + std::size_t{y} * dstWidth * 4;
        uint64_t differ = 0;
        uint32_t x = 0;
        for (; !swapRedBlue && x + 2 <= cw; x += 2) {
            uint64_t sp, dp;
            std::memcpy(&sp, s + x * 4, 8);
            std::memcpy(&dp, d + x * 4, 8);
            differ |= dp ^ (sp | kAlphaPair);
        }
        for (; x < cw; ++x) {
            uint32_t sw, dw;
            std::memcpy(&sw, s + x * 4, 4);
            std::memcpy(&dw, d + x * 4, 4);
            if (swapRedBlue)
                sw = (sw & 0x0000FF00u) | ((sw & 0xFFu) << 16) | ((sw >> 16) & 0xFFu);
            differ |= dw ^ (sw | 0xFF000000u);
        }
        check(differ == 0);
    }
}

struct PollRecord {
    uint8_t flags;
    uint32_t magic, active, frameSeq, width, height, recenterSeq;
};

enum PollFlag : uint8_t {
    RawMagic = 1,
    RefuseSwapchain = 2,
    NullSwapchainHandle = 4,
    UploadAfter = 8,
    ToggleEdit = 16,
    ToggleCar = 32,
    Disconnected = 64,
};

void writeHeader(const PollRecord& r) {
    uint8_t* v = section();
    const OverlayMemHeader header{(r.flags & RawMagic) != 0 ? r.magic : kAppMagic,
                                  r.magic,
                                  r.active,
                                  r.frameSeq,
                                  r.width,
                                  r.height,
                                  r.recenterSeq};
    std::memcpy(v, &header, sizeof header);
}

void poll(const PollRecord& r) {
    FakeRuntime& rt = fakeRuntime();
    OverlaySession& overlay = layerState.panels[0].overlay;
    AppLink& app = layerState.panels[0].app;
    writeHeader(r);
    if ((r.flags & ToggleEdit) != 0)
        layerState.editMode = !layerState.editMode;
    if ((r.flags & ToggleCar) != 0) {
        const bool car = layerState.panels[0].placement.mode != PanelMode::Car;
        layerState.panels[0].placement.mode = car ? PanelMode::Car : PanelMode::World;
        layerState.panels[0].placement.carAnchored = car;
    }
    if ((r.flags & RefuseSwapchain) != 0)
        rt.results["xrCreateSwapchain"] = XR_ERROR_LIMIT_REACHED;
    rt.nullSwapchainHandle = (r.flags & NullSwapchainHandle) != 0;
    if ((r.flags & Disconnected) != 0) {
        unlinkSection();
        hostctl::advanceTick(2500);
    }

    const uint32_t lastSeq = app.lastFrameSeq;
    const uint32_t lastRecenter = app.lastRecenterSeq;
    const bool shownBefore = app.appPictureShown;
    const uint64_t versionBefore = layerState.panels[0].image.version;
    const std::size_t swapchainsBefore = rt.swapchains.size();
    overlay.transitionFrame = false;

    pollCompanionApp();

    const bool connected = (r.flags & Disconnected) == 0;
    const bool magicOk = connected && ((r.flags & RawMagic) == 0 || r.magic == kAppMagic);
    const bool taken = magicOk && r.active != 0 && sideInRange(r.width) && sideInRange(r.height) &&
                       r.frameSeq != lastSeq && appPictureFits(linkedViewSize, r.width, r.height);
    const bool recreated = rt.swapchains.size() > swapchainsBefore && rt.swapchains.back().handle == overlay.swapchain;

    check(overlay.swapchain != XR_NULL_HANDLE);
    check(overlay.panelWidth >= 128 && overlay.panelWidth <= 1024 && overlay.panelWidth % 2 == 0);
    check(overlay.panelHeight >= 128 && overlay.panelHeight <= 1024 && overlay.panelHeight % 2 == 0);
    check(layerState.panels[0].image.pixels.size() == std::size_t{overlay.panelWidth} * overlay.panelHeight * 4);
    check(overlay.transitionFrame == recreated);
    if (rt.nullSwapchainHandle && rt.swapchains.size() > swapchainsBefore)
        ++orphanSwapchains;
    check(static_cast<std::size_t>(rt.liveSwapchains()) <= 3 + orphanSwapchains);
    for (XrSwapchain held : {overlay.swapchain, overlay.previousSwapchain, overlay.oldestSwapchain}) {
        if (held == XR_NULL_HANDLE)
            continue;
        const FakeSwapchain* known = rt.findSwapchain(held);
        check(known != nullptr && !known->destroyed);
    }
    check(app.lastFrameSeq == (taken ? r.frameSeq : lastSeq));
    check(app.lastRecenterSeq == (magicOk ? r.recenterSeq : lastRecenter));
    if (!magicOk) {
        check(layerState.panels[0].image.version == versionBefore);
        check(rt.swapchains.size() == swapchainsBefore);
        check(app.appPictureShown == shownBefore);
    }
    if (taken) {
        check(app.appPictureShown);
        check(layerState.panels[0].image.version != versionBefore);
        checkCopied(section(), r.width, r.height, layerState.panels[0].image.pixels.data(), overlay.panelWidth,
                    overlay.panelHeight, swapsRedBlue(overlay.swapchainFormat));
    }
    if (magicOk && r.active == 0)
        check(!app.appPictureShown);
    // A picture that covers the whole panel has had every alpha byte checked
    // by checkCopied already.
    const bool coveredByCopy = taken && r.width >= overlay.panelWidth && r.height >= overlay.panelHeight;
    if (layerState.panels[0].image.version != versionBefore && !coveredByCopy)
        checkAllOpaque(layerState.panels[0].image.pixels);

    if ((r.flags & UploadAfter) != 0) {
        LastUploadContext& context = harnessContext();
        const uint64_t updates = context.count;
        uploadPanelImage(layerState.panels[0].overlay, layerState.panels[0].image, r.recenterSeq % 4);
        if (context.count > updates) {
            check(context.rowPitch == overlay.panelWidth * 4);
            check(context.bytes.size() == layerState.panels[0].image.pixels.size());
            check(context.bytes == layerState.panels[0].image.pixels);
        }
    }

    rt.results.erase("xrCreateSwapchain");
    rt.nullSwapchainHandle = false;
    if (!connected)
        linkSection();
}

void patchPixels(Input& in) {
    uint32_t offset = 0;
    uint8_t value = 0;
    uint16_t length = 0;
    if (!in.take(offset) || !in.take(value) || !in.take(length))
        return;
    const std::size_t at = kAppPixelOffset + offset % (linkedViewSize - kAppPixelOffset);
    std::memset(section() + at, value, std::min<std::size_t>(length, linkedViewSize - at));
}

// The helpers on their own: any view length (the rest of the allocation
// poisoned), any alignment, a destination of exactly its size.
void direct(Input& in, uint8_t op) {
    uint32_t viewSize = 0, width = 0, height = 0;
    uint16_t dstWidth = 0, dstHeight = 0;
    if (!in.take(viewSize) || !in.take(width) || !in.take(height) || !in.take(dstWidth) || !in.take(dstHeight))
        return;
    const std::size_t misalign = (op >> 2) % 4;
    const std::size_t size = viewSize % (kAppLargeViewSize - misalign + 1);
    const uint8_t* view = section() + misalign;
    poisonedFrom = 0;
    ASAN_UNPOISON_MEMORY_REGION(section(), kAppLargeViewSize);
    ASAN_POISON_MEMORY_REGION(view + size, kAppLargeViewSize - misalign - size);

    const AppHeaderSnapshot header = readAppHeader(view, size);
    uint32_t magic = 0;
    if (size >= sizeof(OverlayMemHeader))
        std::memcpy(&magic, view + TAMSELL_OVERLAY_OFFSET_MAGIC, 4);
    check(header.magicOk == (misalign == 0 && size >= sizeof(OverlayMemHeader) && magic == kAppMagic));

    const uint32_t dw = dstWidth % 1025u;
    const uint32_t dh = dstHeight % 1025u;
    const std::size_t dstBytes = std::size_t{dw} * dh * 4;
    DestinationView dst = destination(dstBytes);
    const bool fits = appPictureFits(size, width, height);
    const unsigned __int128 pixelBytes = static_cast<unsigned __int128>(width) * height * 4;
    check(fits == (size >= kAppPixelOffset && pixelBytes <= size - kAppPixelOffset));
    const bool swapRedBlue = ((op >> 4) & 1) != 0;
    const bool copied = copyAppPicture(view, size, width, height, dst.data, dw, dh, swapRedBlue);
    // An empty destination is a null pointer, which the copy refuses.
    check(copied == (fits && dstBytes != 0));
    if (copied) {
        checkCopied(view, width, height, dst.data, dw, dh, swapRedBlue);
        const uint32_t cw = std::min(width, dw);
        const uint32_t ch = std::min(height, dh);
        for (uint32_t y = 0; y < dh; ++y) {
            const uint32_t from = y < ch ? cw : 0;
            check(untouched(dst.data + (std::size_t{y} * dw + from) * 4, std::size_t{dw - from} * 4));
        }
    } else {
        check(untouched(dst.data, dstBytes));
    }
    poisonPastView();
    ASAN_UNPOISON_MEMORY_REGION(destinationStore(), kLargestDestination);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    hostctl::reset();
    hostctl::setTick(1'000'000);
    return 0;
}

constexpr int64_t kPanelFormats[] = {kFormatBgraSrgb, kFormatBgra, kFormatRgbaSrgb, kFormatRgba};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in{data, size};
    uint8_t images = 0, setup = 0;
    if (!in.take(images) || !in.take(setup))
        return 0;

    orphanSwapchains = 0;
    FakeRuntime& rt = fakeRuntime();
    rt.imageCount = 1 + images % 3;
    rt.nullTextures = (setup & 4) != 0;
    // Nothing here reads an image's store; zeroing megabytes for each new
    // swapchain was most of an execution's time.
    rt.zeroedTextures = false;
    resolveNextFunctions(NextGroup::Session, &fakeGetInstanceProcAddr, kFakeInstance, layerState.next);
    OverlaySession& overlay = layerState.panels[0].overlay;
    overlay.session = kFakeSession;
    // As setup leaves them: the sections of panels 2-8, which no input makes,
    // are first looked for two seconds on.
    for (uint32_t i = 1; i < kPanelCount; ++i)
        layerState.panels[i].app.lastRetryTick = platform::tickCount64();
    device().giveContext = (setup & 8) == 0;
    overlay.device = &device();
    // The panel in each of the swapchain formats it can have.
    overlay.swapchainFormat = kPanelFormats[(setup >> 4) % 4];
    layerState.editMode = (setup & 2) != 0;
    if ((setup & 1) != 0) {
        layerState.panels[0].placement.mode = PanelMode::Car;
        layerState.panels[0].placement.carAnchored = true;
    }
    check(createQuadSwapchain(layerState.next, layerState.panels[0].overlay, layerState.panels[0].image, 800, 450,
                              patternLook(layerState, layerState.panels[0])));
    linkedViewSize = (setup & 64) != 0 ? kAppLargeViewSize : kAppViewSize;
    poisonPastView();
    std::memset(section(), 0, sizeof(OverlayMemHeader));
    linkSection();

    uint8_t op = 0;
    for (std::size_t records = 0; records < kMaxRecords && in.take(op); ++records) {
        switch (op % 4) {
            case 0:
            case 1: {
                PollRecord r{};
                if (!in.take(r.flags) || !in.take(r.magic) || !in.take(r.active) || !in.take(r.frameSeq) ||
                    !in.take(r.width) || !in.take(r.height) || !in.take(r.recenterSeq)) {
                    break;
                }
                poll(r);
                break;
            }
            case 2:
                patchPixels(in);
                break;
            default:
                direct(in, op);
                break;
        }
    }

    // Everything this input allocated goes again before it returns: libFuzzer
    // runs a leak check on every input that frees less than it allocates.
    unlinkSection();
    // The panel's picture buffer outlives the reset with its capacity, empty
    // as a fresh one is: refilling memory already mapped costs a fraction
    // of mapping (and faulting in) 1.4 MiB again on every execution.
    std::vector<uint8_t> pictureBuffer;
    pictureBuffer.swap(layerState.panels[0].image.pixels);
    pictureBuffer.clear();
    resetLayerState();
    layerState.panels[0].image.pixels.swap(pictureBuffer);
    resetFakeRuntime();
    return 0;
}
