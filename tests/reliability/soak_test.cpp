// The soak: frames on two threads (one waits, one ends them, as a simulator
// does), with keys, mouse gestures, companion-app pictures and withdrawals,
// recenter requests, sections that vanish and come back, telemetry, file and
// runtime failures and session restarts drawn from a seeded generator.
// Throughout, it checks that:
// - every frame reaches the runtime, with the application's layers as sent
//   and at most the panel's quad after them, on a live swapchain;
// - every call returns what the runtime returned;
// - the heap does not grow after warm-up;
// - the log stays bounded: at most eight detailed lines per switch-on and
//   one heartbeat per 900 panel frames, beside the lines of the events;
// - the configuration file parses back to the last saved placement;
// - each swapchain and space is destroyed once, and the immediate context's
//   reference released, by the end of every session.
//
// The next layer here is a lean one of the test's own that keeps no record
// per call, so that its memory stays flat too. TAMSELL_SOAK_FRAMES sets the
// number of frames (a short run by default), TAMSELL_SOAK_SEED the seed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <semaphore>
#include <string>
#include <thread>

#include "config/panel_config.h"
#include "layer/dispatch.h"
#include "layer_harness.h"
#include "reliability_support.h"
#include "xr_compare.h"

// ---- Live heap bytes: every C++ allocation of the test program -------------

namespace {
// Signed and changed by both operators with the same measure, so the sum returns to where it was
// once a block is freed. The updates are relaxed because the sum orders no other memory. Blocks
// that C code takes straight from malloc are not in it.
std::atomic<int64_t> liveHeapBytes{0};
}  // namespace

// The library's default array and nothrow forms end up here too, so replacing this one form counts
// them as well. A request for 0 bytes asks malloc for 1, since malloc(0) may return null and that
// would be thrown as bad_alloc.
void* operator new(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    // The usable size is counted, not the requested one, because delete is given a pointer and can
    // measure nothing else. If a request for 20 bytes gets a block of 24, then 24 is added here
    // and 24 taken off later.
    liveHeapBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr)
        return;
    // The block must be measured before it is freed; afterwards the pointer may no longer be given
    // to malloc_usable_size.
    liveHeapBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}

// The size argument is ignored and the block measured again by the plain form, so that both forms
// subtract what operator new added.
void operator delete(void* block, std::size_t) noexcept {
    operator delete(block);
}

namespace {

// Value initialisation zeroes the whole struct, which leaves next null and ends the chain; only
// the type then has to be set.
template <typename T>
T xrStruct(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

// An unset or empty variable gives the default. Text that does not begin with a number reads as 0,
// not as the default, and digits are read as decimal.
uint64_t environmentNumber(const char* name, uint64_t otherwise) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : otherwise;
}

bool finite(const XrPosef& p) {
    return std::isfinite(p.orientation.x) && std::isfinite(p.orientation.y) && std::isfinite(p.orientation.z) &&
           std::isfinite(p.orientation.w) && std::isfinite(p.position.x) && std::isfinite(p.position.y) &&
           std::isfinite(p.position.z);
}

// ---- The lean next layer ---------------------------------------------------

struct SoakTexture final : ID3D11Texture2D {
    // Set by soakCreateSwapchain to the swapchain's size and read back by UpdateSubresource, which
    // has no other way to know how large an upload may be.
    uint32_t width = 0;
    uint32_t height = 0;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    // The counts are constants because the textures are members of the global runtime: no Release
    // may free them, and a slot's textures are used again by later swapchains.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

// Unlike the textures, the context counts its references for real. It starts at 1, the device's
// own; GetImmediateContext adds one for the caller, and Soak::destroySession expects to find 1
// again.
struct SoakContext final : ID3D11DeviceContext {
    std::atomic<ULONG> refs{1};
    uint64_t uploads = 0;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    void UpdateSubresource(ID3D11Resource* dst, UINT, const D3D11_BOX*, const void* src, UINT rowPitch, UINT) override;
};

struct SoakDevice final : ID3D11Device {
    SoakContext context;
    HRESULT QueryInterface(const void*, void**) override { return -1; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // As in Direct3D 11, the pointer handed out carries a reference that the caller has to
    // release.
    void GetImmediateContext(ID3D11DeviceContext** out) override {
        context.AddRef();
        *out = &context;
    }
};

// Objects live in the slot id % 64, so ids 1 and 65 share slot 1. That holds as long as no object
// is still alive 64 creations later, which the creating functions check.
constexpr int kSlots = 64;
constexpr uint32_t kImages = 3;

// Used for swapchains and spaces alike; a space needs just the id and the alive flag. The full id
// is kept, not the index, so that a handle to an earlier occupant of the slot is recognised as
// dead.
struct Slot {
    uint64_t id = 0;
    bool alive = false;
    uint32_t width = 0;
    uint32_t height = 0;
    bool acquired = false;
    bool waited = false;
};

// The plain fields belong to the end thread, which is the test's main thread. The atomic ones are
// those that the wait thread also reaches, through soakWaitFrame or violation(). A field that
// soakWaitFrame starts to use has to become atomic too.
struct Runtime {
    // Failures the end thread schedules between frames, counted down per call.
    int failEndFrame = 0;
    XrResult endFrameCode = XR_ERROR_LAYER_LIMIT_EXCEEDED;
    int failAcquire = 0;
    int failWaitImage = 0;
    XrResult waitImageCode = XR_TIMEOUT_EXPIRED;
    int failRelease = 0;
    int refuseSwapchain = 0;  // frames during which every creation is refused
    int failLocate = 0;
    std::atomic<int> failWaitFrame{0};

    // A swapchain's images are in textures at the same index as its slot here, so the two arrays
    // must keep the same length.
    Slot swapchains[kSlots];
    SoakTexture textures[kSlots][kImages];
    uint64_t swapchainsCreated = 0;
    Slot spaces[kSlots];
    uint64_t spacesCreated = 0;

    uint64_t endFrames = 0;
    uint64_t panelFrames = 0;
    std::atomic<uint64_t> waitFrames{0};
    std::atomic<int64_t> displayTime{0};

    // The frame the application is sending (end thread only).
    const XrFrameEndInfo* appInfo = nullptr;
    bool lastFrameHadPanel = false;

    std::atomic<uint64_t> violations{0};
    // Set by the first violation, whose text is kept; later ones raise the count alone.
    std::atomic<bool> described{false};
    char firstViolation[256] = {};
};

Runtime runtime;
SoakDevice device;
// What the runtime answered to this thread's last call.
thread_local XrResult lastReturned = XR_SUCCESS;

// Faults are counted here and not reported through gtest at once, so either thread can call this
// and a repeated fault does not flood the output or allocate. The exchange lets exactly one caller
// see false, so the buffer has a single writer; the test reads it after joining the wait thread.
void violation(const char* what, uint64_t detail = 0) {
    runtime.violations.fetch_add(1);
    if (!runtime.described.exchange(true))
        std::snprintf(runtime.firstViolation, sizeof runtime.firstViolation, "%s (%llu)", what,
                      static_cast<unsigned long long>(detail));
}

// The application's four calls reach the runtime outside the layer's lock,
// everything else the layer calls under it.
void expectLock(bool held) {
    // The question is about this thread: the other thread holding the mutex at the same moment
    // neither satisfies nor breaks the rule.
    if (layerState.hookMutex.heldByThisThread() != held)
        violation(held ? "runtime called outside hookMutex" : "application call made under hookMutex");
}

// Used by the application's own calls and not by those the layer makes for its panel, whose
// results are returned directly. So after xrEndFrame lastReturned still holds the runtime's answer
// to that frame, whatever panel calls came before or after it on the thread.
XrResult answer(XrResult result) {
    lastReturned = result;
    return result;
}

// Undoes the numbering of soakCreateSwapchain: handle 0x50000041 is id 65, in slot 1. Handles are
// numbers and are never dereferenced.
uint64_t swapchainId(XrSwapchain handle) {
    return reinterpret_cast<uint64_t>(handle) - 0x50000000;
}

// Null for a handle that was destroyed or whose slot has a new occupant: once swapchain 65 exists,
// the handle of swapchain 1 finds slot 1 alive but with another id. A null handle wraps round to a
// huge id that no slot holds.
Slot* liveSwapchain(XrSwapchain handle) {
    const uint64_t id = swapchainId(handle);
    Slot& slot = runtime.swapchains[id % kSlots];
    return slot.alive && slot.id == id ? &slot : nullptr;
}

// Space handles start from a base of their own, 0x60000000, so a swapchain handle passed by
// mistake gives an id that matches no live space.
bool liveSpace(XrSpace handle) {
    const uint64_t id = reinterpret_cast<uint64_t>(handle) - 0x60000000;
    const Slot& slot = runtime.spaces[id % kSlots];
    return slot.alive && slot.id == id;
}

// Walks all the slots instead of keeping a counter, so the result cannot drift from the flags that
// the other checks use.
int liveCount(const Slot (&slots)[kSlots]) {
    int n = 0;
    for (const Slot& slot : slots)
        n += slot.alive ? 1 : 0;
    return n;
}

void SoakContext::UpdateSubresource(ID3D11Resource* dst, UINT, const D3D11_BOX* box, const void* src, UINT rowPitch,
                                    UINT) {
    expectLock(true);
    const auto* texture = static_cast<const SoakTexture*>(dst);
    // A null source or destination is recorded and the upload dropped, since the checks below
    // would read through both.
    if (texture == nullptr || src == nullptr) {
        violation("upload of the wrong size", rowPitch);
        return;
    }
    // Without a box the whole texture; a box lies inside it, its rows in the
    // source no shorter than the box.
    const D3D11_BOX region = box != nullptr ? *box : D3D11_BOX{0, 0, 0, texture->width, texture->height, 1};
    // The order matters: once right > left and bottom > top are known, the unsigned subtractions
    // cannot wrap. For an 800 x 450 texture a full upload needs a row pitch of exactly 3200 bytes,
    // at 4 bytes a pixel; a box from x = 10 to x = 20 needs at least 40.
    if (region.right <= region.left || region.bottom <= region.top || region.right > texture->width ||
        region.bottom > texture->height || rowPitch < (region.right - region.left) * 4 ||
        (box == nullptr && rowPitch != texture->width * 4)) {
        violation("upload of the wrong size", rowPitch);
        return;
    }
    // The last byte of the picture: a shorter buffer is a sanitizer report.
    const auto* bytes = static_cast<const volatile uint8_t*>(src);
    (void)bytes[std::size_t{rowPitch} * (region.bottom - region.top - 1) + (region.right - region.left) * 4 - 1];
    // Counts just the uploads that passed the checks; the test wants more than ten of them by the
    // end.
    ++uploads;
}

// The handle is a plain number that none of these functions looks at. This call does not go
// through answer(), because its result is checked directly in Soak::start().
XrResult XRAPI_CALL soakCreateApiLayerInstance(const XrInstanceCreateInfo*, const XrApiLayerCreateInfo*,
                                               XrInstance* instance) {
    *instance = reinterpret_cast<XrInstance>(0x1000);
    return XR_SUCCESS;
}

// Each session gets a handle of its own, 0x2010, then 0x2020 and so on, so a restart is visible to
// the layer as a different session.
XrResult XRAPI_CALL soakCreateSession(XrInstance, const XrSessionCreateInfo*, XrSession* session) {
    expectLock(false);
    static uint64_t sessions = 0;
    *session = reinterpret_cast<XrSession>(0x2000 + 0x10 * ++sessions);
    return answer(XR_SUCCESS);
}

// Leftover swapchains, spaces and references are not looked for here but in Soak::destroySession,
// once the layer's whole call has returned.
XrResult XRAPI_CALL soakDestroySession(XrSession) {
    expectLock(false);
    return answer(XR_SUCCESS);
}

XrResult XRAPI_CALL soakWaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState* state) {
    expectLock(false);
    // Counted before the scheduled failure, so that failed waits count as well and the total can
    // be compared with the number of frames.
    runtime.waitFrames.fetch_add(1);
    // The test followed by the subtraction cannot go below zero: the wait thread is the one that
    // subtracts, and the end thread only ever stores 1.
    if (runtime.failWaitFrame.load() > 0) {
        runtime.failWaitFrame.fetch_sub(1);
        return answer(XR_ERROR_SESSION_LOST);
    }
    // fetch_add returns the value before the addition, so the step is added again to get this
    // frame's time: the first successful wait gives 11111111, the second 22222222. The step in
    // nanoseconds is a 90 Hz frame.
    state->predictedDisplayTime = runtime.displayTime.fetch_add(11111111) + 11111111;
    state->predictedDisplayPeriod = 11111111;
    state->shouldRender = XR_TRUE;
    return answer(XR_SUCCESS);
}

// Holds the added quad against the slots. Without a live swapchain there is no size to compare
// with, so that case ends the check; the other faults are recorded and the check goes on, and one
// quad can count several.
void checkQuad(const XrCompositionLayerQuad& quad) {
    const Slot* swapchain = liveSwapchain(quad.subImage.swapchain);
    if (swapchain == nullptr) {
        violation("quad on a swapchain that is not alive", reinterpret_cast<uint64_t>(quad.subImage.swapchain));
        return;
    }
    if (quad.next != nullptr || quad.layerFlags != 0 || quad.eyeVisibility != XR_EYE_VISIBILITY_BOTH ||
        quad.subImage.imageArrayIndex != 0 || quad.subImage.imageRect.offset.x != 0 ||
        quad.subImage.imageRect.offset.y != 0) {
        violation("quad fields");
    }
    const XrExtent2Di& rect = quad.subImage.imageRect.extent;
    // The signs are tested before the casts to unsigned. The rectangle may be smaller than the
    // swapchain, which lets the layer keep a larger one for a smaller picture.
    if (rect.width <= 0 || rect.height <= 0 || static_cast<uint32_t>(rect.width) > swapchain->width ||
        static_cast<uint32_t>(rect.height) > swapchain->height) {
        violation("quad rectangle is not inside its swapchain");
    }
    if (!liveSpace(quad.space))
        violation("quad in a space that is not alive");
    // The quad's aspect is the picture's, the rectangle's.
    const float ratio = static_cast<float>(rect.height) / static_cast<float>(rect.width);
    // Written as !(width > 0) so that a NaN width fails too; width <= 0 would let it pass. For a
    // rectangle of 800 x 450 the ratio is 0.5625, so a quad 1 m wide must be 0.5625 m high to
    // within 0.1 mm.
    if (!finite(quad.pose) || !(quad.size.width > 0.0f) ||
        std::fabs(quad.size.height - quad.size.width * ratio) > 1e-4f * quad.size.width) {
        violation("quad pose or size");
    }
}

// Compares what arrives with runtime.appInfo, which Soak::frame sets just before the call. The
// same pointer means the frame was passed on without the panel; a different one has to be a copy
// of it with one more layer.
XrResult XRAPI_CALL soakEndFrame(XrSession, const XrFrameEndInfo* info) {
    expectLock(false);
    ++runtime.endFrames;
    const XrFrameEndInfo* app = runtime.appInfo;
    runtime.lastFrameHadPanel = false;
    // Covers the frame sent with a null info as well: both pointers are null then, and a layer
    // that made up an info for it would end in the violation below.
    if (info != app) {
        if (info == nullptr || app == nullptr || info->type != app->type || info->next != app->next ||
            info->displayTime != app->displayTime || info->environmentBlendMode != app->environmentBlendMode ||
            info->layerCount != app->layerCount + 1 || info->layers == nullptr) {
            violation("frame end info changed", runtime.endFrames);
        } else {
            for (uint32_t i = 0; i < app->layerCount; ++i) {
                // Pointers are compared, not contents: the layer has to pass on the application's
                // own structs. That nobody wrote into them is checked in Soak::frame against the
                // pristine copies.
                if (info->layers[i] != app->layers[i])
                    violation("application layer replaced", i);
            }
            // The panel has to come after the application's layers, since later layers are
            // composited over earlier ones. With 3 application layers the count is 4 and the panel
            // is at index 3.
            const XrCompositionLayerBaseHeader* last = info->layers[app->layerCount];
            if (last == nullptr || last->type != XR_TYPE_COMPOSITION_LAYER_QUAD) {
                violation("the added layer is not a quad");
            } else {
                checkQuad(*reinterpret_cast<const XrCompositionLayerQuad*>(last));
                runtime.lastFrameHadPanel = true;
                ++runtime.panelFrames;
            }
        }
    }
    // The scheduled failure comes after the checks, so a frame that is refused is still verified
    // and still counts in panelFrames.
    if (runtime.failEndFrame > 0) {
        --runtime.failEndFrame;
        return answer(runtime.endFrameCode);
    }
    return answer(XR_SUCCESS);
}

XrResult XRAPI_CALL soakCreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace* space) {
    expectLock(true);
    // Ids start at 1, so the id 0 of a slot never used belongs to no handle given out.
    const uint64_t id = ++runtime.spacesCreated;
    Slot& slot = runtime.spaces[id % kSlots];
    if (slot.alive)
        violation("more than 64 spaces alive");
    slot = Slot{id, true, 0, 0, false, false};
    *space = reinterpret_cast<XrSpace>(0x60000000 + id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakDestroySpace(XrSpace space) {
    expectLock(true);
    const uint64_t id = reinterpret_cast<uint64_t>(space) - 0x60000000;
    Slot& slot = runtime.spaces[id % kSlots];
    // Catches a second destroy and a destroy through an old handle: the first finds alive already
    // false, the second finds another id in the slot.
    if (!slot.alive || slot.id != id) {
        violation("destroy of a space that is not alive", id);
        return XR_ERROR_HANDLE_INVALID;
    }
    slot.alive = false;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakCreateSwapchain(XrSession, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
    expectLock(true);
    // Tested but not counted down here: Soak::frame counts it in frames, so several attempts
    // within one frame are all refused. No id is used up by a refusal.
    if (runtime.refuseSwapchain > 0)
        return XR_ERROR_LIMIT_REACHED;
    const uint64_t id = ++runtime.swapchainsCreated;
    Slot& slot = runtime.swapchains[id % kSlots];
    if (slot.alive)
        violation("more than 64 swapchains alive");
    slot = Slot{id, true, info->width, info->height, false, false};
    // The slot's textures take on the new size, so an upload made for the previous occupant's size
    // is caught by the bounds check.
    for (SoakTexture& texture : runtime.textures[id % kSlots]) {
        texture.width = info->width;
        texture.height = info->height;
    }
    // The current one and the two it replaced, and the new one until the
    // oldest goes.
    if (liveCount(runtime.swapchains) > 4)
        violation("more than four swapchains alive", id);
    *swapchain = reinterpret_cast<XrSwapchain>(0x50000000 + id);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakDestroySwapchain(XrSwapchain swapchain) {
    expectLock(true);
    Slot* slot = liveSwapchain(swapchain);
    if (slot == nullptr) {
        violation("destroy of a swapchain that is not alive", swapchainId(swapchain));
        return XR_ERROR_HANDLE_INVALID;
    }
    slot->alive = false;
    return XR_SUCCESS;
}

// Follows the two-call pattern of OpenXR: capacity 0 asks for the count, 3, and a second call with
// room for at least 3 gets the textures. The count is written even when the capacity is too small.
XrResult XRAPI_CALL soakEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacity, uint32_t* count,
                                                 XrSwapchainImageBaseHeader* images) {
    expectLock(true);
    if (liveSwapchain(swapchain) == nullptr) {
        violation("enumerate on a swapchain that is not alive");
        return XR_ERROR_HANDLE_INVALID;
    }
    *count = kImages;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < kImages)
        return XR_ERROR_SIZE_INSUFFICIENT;
    auto* d3d = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    for (uint32_t i = 0; i < kImages; ++i)
        d3d[i].texture = &runtime.textures[swapchainId(swapchain) % kSlots][i];
    return XR_SUCCESS;
}

// A scheduled failure leaves the slot as it was, with no image acquired, so the layer may simply
// try again in a later frame without owing a release.
XrResult XRAPI_CALL soakAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo*,
                                              uint32_t* index) {
    expectLock(true);
    Slot* slot = liveSwapchain(swapchain);
    if (slot == nullptr) {
        violation("acquire on a swapchain that is not alive");
        return XR_ERROR_HANDLE_INVALID;
    }
    if (runtime.failAcquire > 0) {
        --runtime.failAcquire;
        return XR_ERROR_RUNTIME_FAILURE;
    }
    if (slot->acquired)
        violation("image acquired twice before its release");
    slot->acquired = true;
    // Cleared so that each acquired image needs a wait of its own before its release.
    slot->waited = false;
    // One counter serves all the swapchains, so a swapchain's indices may skip: with two in turn,
    // one sees 0, 2, 1. The layer has to use the index it is given and cannot assume an order.
    static uint32_t next = 0;
    *index = next++ % kImages;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo*) {
    expectLock(true);
    Slot* slot = liveSwapchain(swapchain);
    if (slot == nullptr || !slot->acquired) {
        violation("wait without an acquired image");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // After a failed wait the image is still acquired but not waited for. Releasing it then, or
    // acquiring another, is a violation, so the layer has to wait for it again first.
    // XR_TIMEOUT_EXPIRED is a positive code, which a test for errors alone would take for success.
    if (runtime.failWaitImage > 0) {
        --runtime.failWaitImage;
        return runtime.waitImageCode;
    }
    slot->waited = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo*) {
    expectLock(true);
    Slot* slot = liveSwapchain(swapchain);
    if (slot == nullptr || !slot->acquired || !slot->waited) {
        violation("release of an image that was not waited for");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // The flags are cleared before the scheduled failure, so a release that reports an error has
    // still given the image back, and the next acquire is no violation.
    slot->acquired = false;
    slot->waited = false;
    if (runtime.failRelease > 0) {
        --runtime.failRelease;
        return XR_ERROR_RUNTIME_FAILURE;
    }
    return XR_SUCCESS;
}

XrResult XRAPI_CALL soakLocateSpace(XrSpace space, XrSpace base, XrTime, XrSpaceLocation* location) {
    expectLock(true);
    // Both handles are checked, because a space destroyed with an earlier session could be used on
    // either side.
    if (!liveSpace(space) || !liveSpace(base))
        violation("locate with a space that is not alive");
    if (runtime.failLocate > 0) {
        --runtime.failLocate;
        return XR_ERROR_RUNTIME_FAILURE;
    }
    location->locationFlags = XR_SPACE_LOCATION_POSITION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    // A fixed, unit-length orientation of 10 degrees about the y axis (the sine and cosine of 5
    // degrees) with an off-centre position, so that a placement worked out from it differs from
    // the identity.
    location->pose = {{0.0f, 0.0871557f, 0.0f, 0.996195f}, {0.02f, 1.2f, 0.1f}};
    return XR_SUCCESS;
}

// What is listed here is all that the layer can find below it; another name gives a null pointer
// and XR_ERROR_FUNCTION_UNSUPPORTED. A function the layer starts to need has to be added to this
// table.
XrResult XRAPI_CALL soakGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    static const NamedFunction functions[] = {
        {"xrGetInstanceProcAddr", asVoid(&soakGetInstanceProcAddr)},
        {"xrCreateSession", asVoid(&soakCreateSession)},
        {"xrDestroySession", asVoid(&soakDestroySession)},
        {"xrWaitFrame", asVoid(&soakWaitFrame)},
        {"xrEndFrame", asVoid(&soakEndFrame)},
        {"xrCreateReferenceSpace", asVoid(&soakCreateReferenceSpace)},
        {"xrDestroySpace", asVoid(&soakDestroySpace)},
        {"xrCreateSwapchain", asVoid(&soakCreateSwapchain)},
        {"xrDestroySwapchain", asVoid(&soakDestroySwapchain)},
        {"xrEnumerateSwapchainImages", asVoid(&soakEnumerateSwapchainImages)},
        {"xrAcquireSwapchainImage", asVoid(&soakAcquireSwapchainImage)},
        {"xrWaitSwapchainImage", asVoid(&soakWaitSwapchainImage)},
        {"xrReleaseSwapchainImage", asVoid(&soakReleaseSwapchainImage)},
        {"xrLocateSpace", asVoid(&soakLocateSpace)},
    };
    *function = name != nullptr ? namedFunction(functions, name) : nullptr;
    return *function != nullptr ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED;
}

// ---- The simulator's side -----------------------------------------------------

// Keys and mouse buttons held for a number of frames, the cursor moving by a
// step in each; a few such steps in a row make a gesture.
struct InputStep {
    // Room for four keys; the largest step queued holds three, a chord's. queue() does not check
    // the limit.
    int keys[4] = {};
    int keyCount = 0;
    // Must be at least 1: applyInput counts down before it compares with 0, so a step queued with
    // 0 frames would not end.
    int frames = 0;
    int32_t dx = 0;
    int32_t dy = 0;
};

// The events and sessions set how many log lines checkLog accepts, so anything that makes the
// layer log has to be counted in one of them.
struct Counters {
    uint64_t events = 0;
    uint64_t sessions = 0;
    uint64_t appFrames = 0;
};

// Plays the simulator, its user and the two peer programs. start() must succeed before frame() is
// called. The wait thread uses two of the members: waitFrame, set before that thread starts, and
// the atomic sessionHandle; the rest belongs to the end thread.
class Soak {
public:
    // The random choices all come from this one generator, so adding, removing or moving a draw
    // changes the run that a given seed produces.
    explicit Soak(uint64_t seed) : random(seed) {}

    LayerHarness harness;
    CompanionApp app;
    TelemetrySim telemetry;
    std::mt19937_64 random;
    Counters counters;
    // A copy of harness.session that the wait thread can read while the end thread restarts the
    // session. A wait may therefore arrive with the handle of a session that has just gone.
    std::atomic<uint64_t> sessionHandle{0};
    PFN_xrWaitFrame waitFrame = nullptr;
    PFN_xrEndFrame endFrame = nullptr;

    // The application's layers: 20 projection layers, of which a frame sends
    // the first 0 to 3 (now and then all 20), and their pristine copies.
    XrCompositionLayerProjection layers[20]{};
    XrCompositionLayerProjection pristine[20]{};
    const XrCompositionLayerBaseHeader* pointers[20]{};

    // A queue that is filled from empty and played to its end: stepAt is the step now held, and
    // stepCount is 0 when no gesture is in progress, which other methods rely on.
    InputStep steps[8];
    int stepCount = 0;
    int stepAt = 0;
    int32_t cursorX = 500;
    int32_t cursorY = 500;
    int fileFailureFrames = 0;

    // Log bookkeeping, read incrementally.
    std::size_t logOffset = 0;
    uint64_t logLines = 0;
    uint64_t detailSinceSwitchOn = 0;
    uint64_t switchOns = 0;
    uint64_t heartbeats = 0;
    uint64_t otherLines = 0;

    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(random) < p; }
    // Gives 0 to n - 1; n must be positive.
    int pick(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }

    // The peers' sections are published before the layer is attached, so that the first session
    // finds them. An ASSERT here leaves this method alone; the test has to look for the fatal
    // failure itself.
    void start() {
        for (int i = 0; i < 20; ++i) {
            layers[i] = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
            layers[i].space = reinterpret_cast<XrSpace>(uint64_t{0x9000} + i);
            pristine[i] = layers[i];
            pointers[i] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]);
        }
        ASSERT_TRUE(app.create());
        app.publish(800, 450, 1);
        ASSERT_TRUE(telemetry.create());
        hostctl::setTick(5'000'000);
        hostctl::setCursor(cursorX, cursorY);

        harness.attach();
        ASSERT_EQ(harness.negotiate(), XR_SUCCESS);
        auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
        // The chain to the next layer lives on this stack and is valid during the create call
        // alone. It puts the soak functions below the layer in place of the harness's recording
        // runtime.
        XrApiLayerNextInfo nextInfo{};
        nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
        nextInfo.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
        nextInfo.structSize = sizeof(XrApiLayerNextInfo);
        nextInfo.nextGetInstanceProcAddr = soakGetInstanceProcAddr;
        nextInfo.nextCreateApiLayerInstance = soakCreateApiLayerInstance;
        XrApiLayerCreateInfo createInfo{};
        createInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
        createInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
        createInfo.structSize = sizeof(XrApiLayerCreateInfo);
        createInfo.nextInfo = &nextInfo;
        ASSERT_EQ(harness.createApiLayerInstance(&info, &createInfo, &harness.instance), XR_SUCCESS);
        // Looked up through the layer, not taken from the soak functions, so that each frame
        // passes through the layer's hooks before it reaches the runtime.
        waitFrame = reinterpret_cast<PFN_xrWaitFrame>(harness.lookup("xrWaitFrame"));
        endFrame = reinterpret_cast<PFN_xrEndFrame>(harness.lookup("xrEndFrame"));
        ASSERT_NE(waitFrame, nullptr);
        ASSERT_NE(endFrame, nullptr);
        createSession();
    }

    // Also used for restarts in the middle of the run. The new handle is published to the wait
    // thread once the call has returned.
    void createSession() {
        auto binding = xrStruct<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);
        binding.device = &device;
        auto info = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
        info.next = &binding;
        EXPECT_EQ(harness.createSession(info), XR_SUCCESS);
        sessionHandle.store(reinterpret_cast<uint64_t>(harness.session));
        ++counters.sessions;
    }

    // The counts are read after the layer's call returns, when it has had its chance to destroy
    // what it made. The reference count must be back at 1, the device's own.
    void destroySession() {
        EXPECT_EQ(harness.destroySession(), XR_SUCCESS);
        EXPECT_EQ(liveCount(runtime.swapchains), 0) << "a swapchain outlived its session";
        EXPECT_EQ(liveCount(runtime.spaces), 0) << "a space outlived its session";
        EXPECT_EQ(device.context.refs.load(), 1u) << "the immediate context's reference is not back";
        for (Slot& slot : runtime.swapchains)
            slot.acquired = slot.waited = false;
    }

    void queue(std::initializer_list<int> keys, int frames, int32_t dx = 0, int32_t dy = 0) {
        // A full queue drops the step. Gestures are queued when the queue is empty and the longest
        // takes four steps, so none is cut short.
        if (stepCount == 8)
            return;
        InputStep& step = steps[stepCount++];
        step = InputStep{};
        for (int key : keys)
            step.keys[step.keyCount++] = key;
        step.frames = frames;
        step.dx = dx;
        step.dy = dy;
    }

    // Holds the current step's keys for this frame, or lets everything go.
    void applyInput() {
        // Everything is let go first, so a key stays down across frames only if the step names it
        // again, and a step without keys is a release.
        hostctl::releaseAllKeys();
        // The frame after the last step runs with nothing held and marks the queue empty, which
        // lets a new gesture start and the configuration be checked.
        if (stepAt == stepCount) {
            stepAt = stepCount = 0;
            return;
        }
        InputStep& step = steps[stepAt];
        for (int i = 0; i < step.keyCount; ++i)
            hostctl::setKey(step.keys[i], true);
        cursorX += step.dx;
        cursorY += step.dy;
        hostctl::setCursor(cursorX, cursorY);
        if (--step.frames == 0)
            ++stepAt;
    }

    void inputEvent() {
        // Repeated entries are weights: V comes up three times in nine and E twice, so the panel
        // is switched and edit mode entered more often than the rest.
        static const int chords[] = {vk::V, vk::V, vk::V, vk::R, vk::M, vk::E, vk::E, vk::S, vk::F};
        static const int nudges[] = {vk::Left,  vk::Right, vk::Up, vk::Down, vk::Next,
                                     vk::Prior, vk::Q,     vk::E,  vk::W,    vk::S};
        switch (pick(6)) {
            case 0:
            case 1:
                // The chord is down for one frame and then released for one, so that a following
                // chord begins with a fresh press.
                queue({vk::Control, vk::Shift, chords[pick(9)]}, 1);
                queue({}, 1);
                break;
            case 2:
                queue({nudges[pick(10)]}, 1 + pick(60));
                break;
            case 3: {
                const int buttons[] = {vk::LButton, vk::RButton, vk::MButton};
                const int button = buttons[pick(3)];
                // The button goes down with the cursor at rest, and movement starts in the next
                // frame. The drag then lasts 2 to 31 frames at up to 20 pixels each way per frame,
                // so at most 620 pixels along an axis.
                queue({button}, 1);
                queue({button}, 2 + pick(30), pick(41) - 20, pick(41) - 20);
                queue({}, 1);
                break;
            }
            case 4:  // roll: right button held, then left too
                queue({vk::RButton}, 1);
                queue({vk::RButton, vk::LButton}, 2 + pick(20), pick(21) - 10, 0);
                queue({}, 1);
                break;
            default:  // a double click of either button
                // The loop runs once; it serves to draw the button a single time and use it for
                // both clicks. The second press comes three frames after the first, 33 ms on the
                // simulated clock.
                for (int button : {pick(2) == 0 ? vk::MButton : vk::LButton}) {
                    queue({button}, 1);
                    queue({}, 2);
                    queue({button}, 1);
                    queue({}, 1);
                }
                break;
        }
    }

    // The app's section misbehaves for a while, then comes right again.
    int badMagicFrames = 0;
    int absentFrames = 0;

    void companionRecovery() {
        // The view may be gone by the time the count ends, if the section vanished meanwhile;
        // create() writes the good magic itself in that case.
        if (badMagicFrames > 0 && --badMagicFrames == 0 && app.view != nullptr)
            app.setMagic(kAppMagic);
        // Counted in frames and met once, on the step from 1 to 0. The section is then created
        // anew with a picture, and half the time the session restarts with it.
        if (absentFrames > 0 && --absentFrames == 0) {
            ASSERT_TRUE(app.create());
            app.publish(800, 450, 2);
            // The layer keeps the view it has until its session ends; a new
            // session meets the new section (or retries until it is there).
            if (chance(0.5)) {
                destroySession();
                createSession();
            }
        }
    }

    void companionEvent() {
        // After vanish() there is no memory to write to, so the app does nothing until
        // companionRecovery brings the section back.
        if (app.view == nullptr)
            return;
        const uint32_t width = layerState.panels[0].overlay.panelWidth;  // written on this thread only
        const uint32_t height = layerState.panels[0].overlay.panelHeight;
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
                app.publish(width, height, static_cast<uint8_t>(random()));
                break;
            case 3:
                // Sizes from 4 below to 4 above the present one, to try small changes in each
                // direction.
                app.publish(width - 4 + pick(9), height - 4 + pick(9), 3);
                break;
            case 4: {
                // Keeps the area near 360000 pixels while the shape varies. A width of 800 gives
                // 450 less 0 to 49, so 401 to 450; a width of 64 would give over 5000 and is cut
                // to 1024.
                const uint32_t w = 64 + pick(961);
                app.publish(w, std::max<uint32_t>(64, std::min<uint32_t>(1024, 360000 / w - pick(50))), 4);
                break;
            }
            case 5:
                app.publish(pick(2) == 0 ? 63 : 1024, 1024, 5);
                break;  // out of range, or past the view
            case 6:
                app.setActive(chance(0.5));
                break;
            case 7:
                app.recenter();
                break;
            case 8:
                app.setMagic(0x12345678);
                badMagicFrames = 1 + pick(300);
                break;
            default:
                // One event in ten with a chance of 0.2 makes a loss of the section rare, one
                // companion event in fifty; it then lasts 50 to 2049 frames.
                if (chance(0.2)) {
                    app.vanish();
                    absentFrames = 50 + pick(2000);
                }
                break;
        }
    }

    // Five cases in eight publish a new head position, which also ends a stall, since publishHead
    // gives a buffer a valid tick again.
    void telemetryEvent() {
        switch (pick(8)) {
            case 0:
                telemetry.stall();
                break;
            case 1:
                telemetry.put(irsdk::kVarCount, chance(0.5) ? 0 : 5000);
                break;  // read at the next session
            case 2:
                telemetry.put(irsdk::kVarCount, 5);
                break;
            default: {
                std::uniform_real_distribution<float> metres(-1.0f, 1.0f);
                telemetry.publishHead(metres(random), metres(random), metres(random));
                break;
            }
        }
    }

    // Sets the failures that the soak functions count down. The values are assigned, not added, so
    // a new event replaces what was left of an earlier one of its kind.
    void runtimeEvent() {
        switch (pick(8)) {
            case 0:
                runtime.failEndFrame = 1;
                runtime.endFrameCode = chance(0.5) ? XR_ERROR_LAYER_LIMIT_EXCEEDED : XR_ERROR_SESSION_LOST;
                break;
            case 1:
                runtime.failAcquire = 1 + pick(5);
                break;
            case 2:
                runtime.failWaitImage = 1 + pick(5);
                runtime.waitImageCode = chance(0.5) ? XR_TIMEOUT_EXPIRED : XR_ERROR_RUNTIME_FAILURE;
                break;
            case 3:
                runtime.failRelease = 1 + pick(3);
                break;
            case 4:
                runtime.refuseSwapchain = 1 + pick(100);
                break;
            case 5:
                runtime.failLocate = 1 + pick(20);
                break;
            case 6:
                runtime.failWaitFrame.store(1);
                break;
            default:
                // The file call fails until maybeEvent ends the count, not for a single call. A
                // second event may pick the other call, and both then fail until the later count
                // runs out.
                fileFailureFrames = 1 + pick(100);
                hostctl::failCall(chance(0.5) ? hostctl::Call::ReplaceFileWrite : hostctl::Call::ReplaceFileOpen);
                break;
        }
    }

    void maybeEvent() {
        companionRecovery();
        // The countdowns stand before the early returns below, so they advance in each frame. Both
        // calls are restored because which of them was failing is not recorded.
        if (fileFailureFrames > 0 && --fileFailureFrames == 0) {
            hostctl::failCall(hostctl::Call::ReplaceFileWrite, false);
            hostctl::failCall(hostctl::Call::ReplaceFileOpen, false);
        }
        // The user switches a panel that is off back on before long, so that
        // most frames carry it. overlayEnabled is written on this thread only.
        if (stepCount == 0 && !layerState.overlayEnabled && chance(1.0 / 150)) {
            // Counted as an event so that the log lines of the switch-on have their share in
            // checkLog's limit.
            ++counters.events;
            queue({vk::Control, vk::Shift, vk::V}, 1);
            queue({}, 1);
            return;
        }
        // An event comes about once in 30 frames, so about 1700 times in the default 50000.
        if (!chance(1.0 / 30))
            return;
        ++counters.events;
        // The thresholds split the events into 40% input, 25% companion app, 15% telemetry, 19%
        // runtime and file failures, and 1% for a restart, which happens one time in five: about
        // one restart in 15000 frames. An input event during a gesture is counted but does
        // nothing.
        const int kind = pick(100);
        if (kind < 40) {
            if (stepCount == 0)
                inputEvent();
        } else if (kind < 65) {
            companionEvent();
        } else if (kind < 80) {
            telemetryEvent();
        } else if (kind < 99) {
            runtimeEvent();
        } else if (chance(0.2)) {
            destroySession();
            createSession();
        }
    }

    // One frame on the end thread; the wait thread runs its own loop.
    void frame() {
        // Counted down before the events, so that a refusal of 1 frame set by maybeEvent below
        // still covers this whole frame and ends at the start of the next.
        if (runtime.refuseSwapchain > 0)
            --runtime.refuseSwapchain;
        maybeEvent();
        applyInput();
        hostctl::advanceTick(11);

        uint32_t count = static_cast<uint32_t>(pick(4));
        if (chance(0.01))
            count = 20;
        auto info = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        info.displayTime = runtime.displayTime.load();
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        info.layerCount = count;
        info.layers = count > 0 ? pointers : nullptr;
        const bool withInfo = !chance(0.001);
        // Set before the call, because soakEndFrame compares what it receives with it. It points
        // to a local and means nothing once this frame is over.
        runtime.appInfo = withInfo ? &info : nullptr;
        const uint64_t before = runtime.endFrames;
        const XrResult result = endFrame(reinterpret_cast<XrSession>(sessionHandle.load()), withInfo ? &info : nullptr);
        ++counters.appFrames;
        // Exactly one call has to arrive: a dropped frame and one sent twice both fail here.
        if (runtime.endFrames != before + 1)
            violation("a frame did not reach the runtime", counters.appFrames);
        // lastReturned was set by soakEndFrame on this same thread, so a scheduled error has to
        // come back unchanged and a panel failure must not show in the application's result.
        if (result != lastReturned)
            violation("xrEndFrame's result changed", static_cast<uint64_t>(-result));
        for (std::size_t i = 0; i < std::size(layers); ++i) {
            if (!sameProjectionLayer(layers[i], pristine[i])) {
                violation("the application's layers were written to");
                break;
            }
        }
        // One fewer than soakCreateSwapchain allows: the fourth may exist just while a replacement
        // is made, and the oldest must be gone when the frame ends.
        if (liveCount(runtime.swapchains) > 3)
            violation("more than three swapchains alive after a frame", counters.appFrames);
    }

    // Whatever the file holds reads back as the placement saved last.
    void checkConfig() {
        std::ifstream file(harness.configPath(), std::ios::binary);
        if (!file)
            return;  // nothing saved yet
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Starts from default values, so a setting missing from the file shows as a difference
        // unless the saved value is the default.
        PanelState read;
        applyPanelConfig(bytes.data(), bytes.size(), read);
        PanelState panel;
        {
            // The lock covers the copy alone; reading the file and comparing need no layer state.
            std::lock_guard lock(layerState.hookMutex);
            panel = layerState.panels[0].placement;
        }
        // The tolerance is relative above 1 and absolute below it: 0.00001 for 0.5 and 0.002 for
        // 200. A NaN on either side compares false and counts as a difference.
        auto close = [](float a, float b) { return std::fabs(a - b) <= 1e-5f * std::fmax(std::fabs(a), 1.0f); };
        const XrPosef& a = read.worldPose;
        // The file is held against the saved pose, not the current one, which may have moved
        // since. The two must agree even while file writes are made to fail.
        const XrPosef& b = panel.savedPose;
        const bool same = close(a.position.x, b.position.x) && close(a.position.y, b.position.y) &&
                          close(a.position.z, b.position.z) && close(a.orientation.x, b.orientation.x) &&
                          close(a.orientation.y, b.orientation.y) && close(a.orientation.z, b.orientation.z) &&
                          close(a.orientation.w, b.orientation.w) && close(read.scale, panel.savedScale);
        if (!same)
            violation("the configuration file is not the last saved placement", counters.appFrames);
    }

    // New log lines since the last look, sorted into their kinds.
    void checkLog() {
        std::ifstream file(harness.logPath(), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(logOffset));
        std::string line;
        while (std::getline(file, line)) {
            // getline reaches the end of the file only when the line has no newline yet. The
            // offset is not moved, so the next look reads that line again from its start.
            if (file.eof())
                break;  // a line still being written; read it next time
            // The 1 is for the newline, which getline removes; a carriage return stays in the line
            // and is part of its size.
            logOffset += line.size() + 1;
            ++logLines;
            // The first 15 characters are cut off before the message is sorted by its beginning. A
            // line no longer than that gives an empty message and counts among the other lines.
            const std::string message = line.size() > 15 ? line.substr(15) : std::string();
            auto starts = [&](const char* prefix) { return message.rfind(prefix, 0) == 0; };
            if (starts("TOGGLE -> ON")) {
                ++switchOns;
                detailSinceSwitchOn = 0;
                ++otherLines;
            } else if (starts("INJECT #") || starts("ACQUIRE fallo") || starts("WAIT fallo") ||
                       starts("RELEASE fallo")) {
                // The count runs over all the detailed kinds together and starts again at each
                // switch-on, so a panel that stays on through many failures may not write a ninth
                // line.
                if (++detailSinceSwitchOn > 8)
                    violation("more than eight detailed lines in one switch-on", logLines);
            } else if (starts("HEARTBEAT: inyectados=")) {
                ++heartbeats;
                // 22 is the length of the prefix matched above, so the number starts there. 900
                // and 1800 pass; 0 is refused, which also catches a line without a number.
                const uint64_t injected = std::strtoull(message.c_str() + 22, nullptr, 10);
                if (injected == 0 || injected % 900 != 0)
                    violation("heartbeat off its 900-frame step", injected);
            } else {
                ++otherLines;
            }
        }
        // Compared with the panel frames the runtime itself saw: 2700 of them allow at most three
        // heartbeats.
        if (heartbeats > runtime.panelFrames / 900)
            violation("more heartbeats than one per 900 panel frames", heartbeats);
        // Each event, each session and each failure-guard trip logs a few lines.
        if (otherLines > 12 * counters.events + 40 * counters.sessions)
            violation("log lines beyond what the events explain", otherLines);
    }

    // The lock keeps the pixel buffer from being replaced while its capacity is read. Capacity is
    // taken and not size, since a vector keeps its allocation when it shrinks.
    int64_t adjustedHeap() {
        std::lock_guard lock(layerState.hookMutex);
        // The picture's buffer follows the panel's size; it is the one
        // allocation whose size is meant to change.
        return liveHeapBytes.load() - static_cast<int64_t>(layerState.panels[0].image.pixels.capacity());
    }
};

TEST(Soak, FramesOnTwoThreadsWithRandomEventsStayIntact) {
    const uint64_t frames = environmentNumber("TAMSELL_SOAK_FRAMES", 50000);
    const uint64_t seed = environmentNumber("TAMSELL_SOAK_SEED", 7);
    // A run of 50000 frames is looked at each 2500, with a warm-up of 10000, so the looks at 2500,
    // 5000, 7500 and 10000 set the baseline and the later ones are held against it.
    const uint64_t checkEvery = std::clamp<uint64_t>(frames / 20, 500, 5000);
    // The heap's baseline is the highest it reached in the warm-up's looks.
    const uint64_t warmUp = std::max(std::min<uint64_t>(frames / 5, 20000), checkEvery);

    Soak soak(seed);
    soak.start();
    // Returns while no thread is running yet; from the next lines on, an early return would leave
    // the wait thread unjoined.
    if (::testing::Test::HasFatalFailure())
        return;

    std::counting_semaphore<2> ahead(2);  // the wait thread runs at most two frames ahead
    // Counts the waits that have returned and whose frame has not been taken yet. The other
    // semaphore lets through at most two, so it stays within its maximum.
    std::counting_semaphore<2> waited(0);
    std::atomic<uint64_t> waitMismatches{0};
    const auto began = std::chrono::steady_clock::now();
    std::thread waiter([&] {
        for (uint64_t i = 0; i < frames; ++i) {
            ahead.acquire();
            auto waitInfo = xrStruct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
            auto state = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
            const XrResult result =
                soak.waitFrame(reinterpret_cast<XrSession>(soak.sessionHandle.load()), &waitInfo, &state);
            // lastReturned is thread-local, so this is the answer to this thread's own wait, even
            // while the end thread makes calls.
            if (result != lastReturned)
                waitMismatches.fetch_add(1);
            // Released whatever the result was; a scheduled XR_ERROR_SESSION_LOST would otherwise
            // leave the end thread waiting for ever.
            waited.release();
        }
    });

    int64_t baseline = INT64_MIN;
    int64_t peakGrowth = 0;
    int64_t peakHeap = 0;
    for (uint64_t i = 1; i <= frames; ++i) {
        // A frame is ended only after its wait has returned, the order in which a simulator calls
        // them; the release after the frame lets the wait thread go one further.
        waited.acquire();
        soak.frame();
        ahead.release();
        if (soak.stepCount == 0)
            soak.checkConfig();
        // The last frame is looked at too, so a run shorter than one interval still has its log
        // and configuration checked; its heap reading then only sets the baseline.
        if (i % checkEvery == 0 || i == frames) {
            soak.checkLog();
            soak.checkConfig();
            const int64_t heap = soak.adjustedHeap();
            peakHeap = std::max(peakHeap, liveHeapBytes.load());
            if (i <= warmUp || baseline == INT64_MIN) {
                baseline = std::max(baseline, heap);
            } else {
                peakGrowth = std::max(peakGrowth, heap - baseline);
            }
        }
    }
    // Joined before the session is destroyed, so that no wait is under way on it. Both sides count
    // to the same number of frames, so the thread has ended its loop by itself.
    waiter.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    soak.destroySession();
    // Once more, for the lines written since the last look, the end of the session among them.
    soak.checkLog();
    if (std::getenv("TAMSELL_SOAK_PRINT_LOG") != nullptr)
        std::fwrite(soak.harness.logBytes().data(), 1, soak.harness.logBytes().size(), stdout);

    std::printf(
        "soak: seed %llu, %llu frames in %.1f s (%.0f frames/s), %llu with the panel, %llu events, "
        "%llu sessions, %llu log lines (%llu switch-ons, %llu heartbeats), %llu uploads, "
        "%llu swapchains; heap %lld bytes at peak, growth after warm-up %lld bytes\n",
        static_cast<unsigned long long>(seed), static_cast<unsigned long long>(soak.counters.appFrames), seconds,
        static_cast<double>(soak.counters.appFrames) / seconds, static_cast<unsigned long long>(runtime.panelFrames),
        static_cast<unsigned long long>(soak.counters.events), static_cast<unsigned long long>(soak.counters.sessions),
        static_cast<unsigned long long>(soak.logLines), static_cast<unsigned long long>(soak.switchOns),
        static_cast<unsigned long long>(soak.heartbeats), static_cast<unsigned long long>(device.context.uploads),
        static_cast<unsigned long long>(runtime.swapchainsCreated), static_cast<long long>(peakHeap),
        static_cast<long long>(peakGrowth));

    EXPECT_EQ(runtime.violations.load(), 0u) << runtime.firstViolation;
    EXPECT_EQ(waitMismatches.load(), 0u) << "xrWaitFrame's result changed on its way back";
    EXPECT_EQ(runtime.endFrames, frames);
    EXPECT_EQ(runtime.waitFrames.load(), frames);
    // Measured at the looks and not in between, and without the picture's buffer; 64 KiB leaves
    // room for small buffers that settle late.
    EXPECT_LT(peakGrowth, 64 * 1024) << "the heap grows after warm-up";
    // The run did what it is meant to: the panel was on for a good part of
    // it, pictures were uploaded and swapchains recreated.
    EXPECT_GT(runtime.panelFrames, frames / 10);
    EXPECT_GT(device.context.uploads, 10u);
    // More swapchains than sessions means that at least one session made a second one.
    EXPECT_GT(runtime.swapchainsCreated, soak.counters.sessions);
    EXPECT_GE(soak.switchOns, 2u);
}

}  // namespace
