/*
 * Answers a set of OpenXR calls in process: the rt functions check their arguments against the one
 * global `runtime`, change its state and return the result code the caller sees. Callers get these
 * functions by name from runtimeGetInstanceProcAddr, which searches kFunctions. createDevice has
 * to fill runtime.device before a swapchain can be made, since its images are textures on that
 * device. Acquire, wait and release carry an image index through a RuntimeSwapchain until it
 * becomes lastReleased; rtEndFrame then checks the submitted quads against that state and appends
 * a record to runtime.frames. Destroyed swapchains and spaces stay in their vectors, flagged,
 * until resetRuntimeRecords clears them.
 */
#include "fake_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

FakeRuntime runtime;

namespace {

// Distinct handle ranges make a handle of the wrong kind easy to spot.
constexpr uintptr_t kInstanceHandle = 0x1A57;
constexpr uintptr_t kSessionBase = 0x5E5000;
constexpr uintptr_t kSpaceBase = 0x5A0000;
constexpr uintptr_t kSwapchainBase = 0x5C0000;

// What an image holds before anyone wrote it: no colour the layer paints.
constexpr uint8_t kUnwrittenPixel[4] = {0x55, 0x00, 0x55, 0x55};

// XrTime counts nanoseconds: the first frame is shown at 1 s and the period of 11111111 ns makes
// about 90 frames a second.
constexpr XrTime kFirstDisplayTime = 1000000000;
constexpr XrTime kFramePeriod = 11111111;

template <typename Handle>
Handle makeHandle(uintptr_t base, std::size_t index) {
    // The + 1 makes the first swapchain 0x5C0001. For spaces and swapchains the index is the
    // vector's size at creation, and records are not removed one by one, so handles stay unique
    // until resetRuntimeRecords; numbering then starts again, so handles from before a reset must
    // not be kept.
    return reinterpret_cast<Handle>(base + index + 1);
}

// Logs a broken rule for the report; the caller still has to return its own error code. Plain
// argument errors, such as a null pointer, return a code without coming through here.
void violation(const std::string& what) {
    runtime.errors.push_back(what);
}

XrResult XRAPI_CALL rtCreateSession(XrInstance, const XrSessionCreateInfo* info, XrSession* session) {
    if (info == nullptr || session == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    runtime.sessionBindingSeen = false;
    // Walks the caller's next chain. The first D3D11 binding found decides, and it must name the
    // very device the swapchain textures are made on, or the session is refused.
    for (auto* item = static_cast<const XrBaseInStructure*>(info->next); item != nullptr; item = item->next) {
        if (item->type == XR_TYPE_GRAPHICS_BINDING_D3D11_KHR) {
            runtime.sessionBindingSeen =
                reinterpret_cast<const XrGraphicsBindingD3D11KHR*>(item)->device == runtime.device;
            break;
        }
    }
    if (!runtime.sessionBindingSeen)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    // One session is current at a time. sessionsCreated gives each new one another handle
    // (0x5E5001, then 0x5E5002), so a stale handle fails the comparison in the other calls.
    runtime.session = makeHandle<XrSession>(kSessionBase, runtime.sessionsCreated++);
    *session = runtime.session;
    runtime.lifecycleCalls.push_back("xrCreateSession");
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySession(XrSession session) {
    if (session != runtime.session)
        return XR_ERROR_HANDLE_INVALID;
    runtime.lifecycleCalls.push_back("xrDestroySession");
    runtime.session = XR_NULL_HANDLE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtWaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state) {
    if (session != runtime.session || state == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    // The time follows the number of recorded frames, so two waits with no rtEndFrame between them
    // predict the same time. After two frames it is 1000000000 + 2 x 11111111 = 1022222222.
    runtime.lastPredictedTime = kFirstDisplayTime + kFramePeriod * static_cast<XrTime>(runtime.frames.size());
    state->predictedDisplayTime = runtime.lastPredictedTime;
    state->predictedDisplayPeriod = kFramePeriod;
    state->shouldRender = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtBeginFrame(XrSession session, const XrFrameBeginInfo*) {
    return session == runtime.session ? XR_SUCCESS : XR_ERROR_HANDLE_INVALID;
}

// Returns at the first rule broken, so one quad logs at most one violation. The order matters: the
// later checks read the swapchain record that the first one proves to exist.
XrResult checkQuad(const XrCompositionLayerQuad& quad) {
    const RuntimeSwapchain* swapchain = findSwapchain(quad.subImage.swapchain);
    if (swapchain == nullptr || swapchain->destroyed) {
        violation("quad names a swapchain that does not exist");
        return XR_ERROR_HANDLE_INVALID;
    }
    // lastReleased starts at -1 and becomes an image index at the first successful release, so a
    // negative value means there is nothing to show yet.
    if (swapchain->lastReleased < 0) {
        violation("quad names a swapchain with no released image");
        return XR_ERROR_LAYER_INVALID;
    }
    const RuntimeSpace* space = findSpace(quad.space);
    if (space == nullptr || space->destroyed) {
        violation("quad in a space that does not exist");
        return XR_ERROR_HANDLE_INVALID;
    }
    const XrRect2Di& rect = quad.subImage.imageRect;
    // Negative values are refused before the casts, which would turn them into huge unsigned
    // numbers. The sums are made in 64 bits because two large int32 values would overflow. In a
    // swapchain 1024 wide, offset 24 with width 1000 fits exactly; offset 25 is refused.
    if (rect.offset.x < 0 || rect.offset.y < 0 || rect.extent.width <= 0 || rect.extent.height <= 0 ||
        static_cast<uint64_t>(rect.offset.x) + static_cast<uint64_t>(rect.extent.width) > swapchain->info.width ||
        static_cast<uint64_t>(rect.offset.y) + static_cast<uint64_t>(rect.extent.height) > swapchain->info.height) {
        violation("quad's image rectangle outside its swapchain");
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    }
    // rtCreateSwapchain accepts an arraySize of 1 alone, so index 0 is the one that passes.
    if (quad.subImage.imageArrayIndex >= swapchain->info.arraySize) {
        violation("quad's array index outside its swapchain");
        return XR_ERROR_VALIDATION_FAILURE;
    }
    return XR_SUCCESS;
}

// Records the frame whether or not it is accepted: a refused one also lands in runtime.frames,
// with its result, and moves the next predicted time on.
XrResult XRAPI_CALL rtEndFrame(XrSession session, const XrFrameEndInfo* info) {
    SubmittedFrame frame;
    frame.infoPointer = info;
    // The counters are taken over and zeroed before any check, so a refused frame uses them up too
    // and the next frame counts from here.
    frame.acquiresBefore = runtime.acquiresSinceFrame;
    frame.releasesBefore = runtime.releasesSinceFrame;
    runtime.acquiresSinceFrame = 0;
    runtime.releasesSinceFrame = 0;
    XrResult result = XR_SUCCESS;
    if (session != runtime.session || info == nullptr || info->type != XR_TYPE_FRAME_END_INFO) {
        result = XR_ERROR_VALIDATION_FAILURE;
    } else {
        frame.displayTime = info->displayTime;
        for (uint32_t i = 0; i < info->layerCount; ++i) {
            // A null layers array with a non-zero count is treated as that many null layers
            // instead of being read.
            const XrCompositionLayerBaseHeader* layer = info->layers ? info->layers[i] : nullptr;
            SubmittedLayer copy;
            copy.pointer = layer;
            if (layer == nullptr) {
                result = XR_ERROR_LAYER_INVALID;
                violation("null layer pointer");
                frame.layers.push_back(copy);
                continue;
            }
            copy.type = layer->type;
            if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
                // Copies the struct's own bytes, so the record outlives the caller's layer.
                // copy.quad.next still holds the caller's pointer and must not be followed once
                // the caller may have let that chain go.
                std::memcpy(&copy.quad, layer, sizeof copy.quad);
                const XrResult quadResult = checkQuad(copy.quad);
                // The first failure is the one returned, but the loop goes on, so violations in
                // later quads are logged as well.
                if (XR_FAILED(quadResult) && XR_SUCCEEDED(result))
                    result = quadResult;
                // findSwapchain also finds destroyed records, so the image index is noted even for
                // a quad that checkQuad has just refused.
                if (const RuntimeSwapchain* swapchain = findSwapchain(copy.quad.subImage.swapchain)) {
                    copy.image = swapchain->lastReleased;
                    // The first quad's, as quad() names it.
                    if (frame.quadImage < 0)
                        frame.quadImage = swapchain->lastReleased;
                }
            }
            frame.layers.push_back(copy);
        }
    }
    // The injected failure is spent only on a frame that would otherwise succeed; after a refused
    // frame it stays armed for the next.
    if (XR_SUCCEEDED(result) && runtime.failNextEndFrame != XR_SUCCESS) {
        result = runtime.failNextEndFrame;
        runtime.failNextEndFrame = XR_SUCCESS;
    }
    frame.result = result;
    runtime.frames.push_back(std::move(frame));
    return result;
}

XrResult XRAPI_CALL rtCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    if (session != runtime.session || info == nullptr || space == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    RuntimeSpace record;
    record.handle = makeHandle<XrSpace>(kSpaceBase, runtime.spaces.size());
    record.info = *info;
    // The caller's chain need not outlive this call, so the stored copy drops the pointer to it.
    record.info.next = nullptr;
    runtime.spaces.push_back(record);
    *space = record.handle;
    // The number is the enum's value: 1 for VIEW, 2 for LOCAL, so a LOCAL space logs
    // "xrCreateReferenceSpace 2".
    runtime.lifecycleCalls.push_back("xrCreateReferenceSpace " +
                                     std::to_string(static_cast<int>(info->referenceSpaceType)));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySpace(XrSpace handle) {
    for (RuntimeSpace& space : runtime.spaces) {
        // A space already destroyed does not match, so destroying it twice ends in the violation
        // below.
        if (space.handle == handle && !space.destroyed) {
            space.destroyed = true;
            runtime.lifecycleCalls.push_back("xrDestroySpace " +
                                             std::to_string(static_cast<int>(space.info.referenceSpaceType)));
            return XR_SUCCESS;
        }
    }
    violation("xrDestroySpace of an unknown space");
    return XR_ERROR_HANDLE_INVALID;
}

XrResult XRAPI_CALL rtLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    // Noted before any check, so locates lists refused calls too.
    runtime.locates.push_back({space, baseSpace, time});
    if (location == nullptr || location->type != XR_TYPE_SPACE_LOCATION)
        return XR_ERROR_VALIDATION_FAILURE;
    const RuntimeSpace* located = findSpace(space);
    const RuntimeSpace* base = findSpace(baseSpace);
    if (located == nullptr || base == nullptr || located->destroyed || base->destroyed)
        return XR_ERROR_HANDLE_INVALID;
    location->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
                              XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    // headPose is the answer for a VIEW space located in a LOCAL one; any other pair of live
    // spaces gets the identity pose.
    const bool headInLocal = located->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW &&
                             base->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL;
    location->pose = headInLocal ? runtime.headPose : XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* handle) {
    if (session != runtime.session || info == nullptr || handle == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // The texture below is built with one mip, one array slice and one sample, so a request for
    // anything else is refused rather than quietly altered.
    if (info->width == 0 || info->height == 0 || info->sampleCount != 1 || info->arraySize != 1 ||
        info->mipCount != 1 || info->faceCount != 1) {
        return XR_ERROR_VALIDATION_FAILURE;
    }
    // The formats offered by rtEnumerateSwapchainFormats are the ones accepted, as both read the
    // same list.
    if (std::find(runtime.swapchainFormats.begin(), runtime.swapchainFormats.end(), info->format) ==
        runtime.swapchainFormats.end()) {
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    }
    RuntimeSwapchain swapchain;
    swapchain.info = *info;
    swapchain.info.next = nullptr;
    swapchain.createdAtFrame = runtime.frames.size();

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = info->width;
    desc.Height = info->height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(info->format);
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    // Four bytes a pixel are assumed here and in readTexture, which holds for the default formats
    // 29, 91 and 28. A format added to swapchainFormats must have the same pixel size. A 1024 x
    // 512 image takes 2097152 bytes.
    std::vector<uint8_t> unwritten(static_cast<std::size_t>(info->width) * info->height * 4);
    for (std::size_t i = 0; i < unwritten.size(); i += 4)
        std::memcpy(&unwritten[i], kUnwrittenPixel, 4);
    D3D11_SUBRESOURCE_DATA initial{unwritten.data(), info->width * 4, 0};
    for (uint32_t i = 0; i < runtime.imagesPerSwapchain; ++i) {
        ID3D11Texture2D* texture = nullptr;
        // The record holds raw pointers and has no destructor, so textures made before the failure
        // are released by hand. Nothing has been added to runtime yet, so a failed call leaves no
        // record.
        if (FAILED(runtime.device->CreateTexture2D(&desc, &initial, &texture))) {
            for (ID3D11Texture2D* made : swapchain.textures)
                made->Release();
            return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
        }
        swapchain.textures.push_back(texture);
    }
    swapchain.handle = makeHandle<XrSwapchain>(kSwapchainBase, runtime.swapchains.size());
    // This may reallocate the vector, so pointers obtained earlier from findSwapchain or
    // currentSwapchain are no longer good. The handle is read back from the stored record because
    // the local one has been moved from.
    runtime.swapchains.push_back(std::move(swapchain));
    *handle = runtime.swapchains.back().handle;
    runtime.lifecycleCalls.push_back("xrCreateSwapchain " + std::to_string(runtime.swapchains.size()));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtDestroySwapchain(XrSwapchain handle) {
    RuntimeSwapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || swapchain->destroyed) {
        violation("xrDestroySwapchain of an unknown swapchain");
        return XR_ERROR_HANDLE_INVALID;
    }
    swapchain->destroyed = true;
    // The runtime gives up its own reference to each texture. Clearing the list afterwards keeps
    // resetRuntimeRecords from releasing them a second time, while the record itself stays to
    // recognise the old handle.
    for (ID3D11Texture2D* texture : swapchain->textures)
        texture->Release();
    swapchain->textures.clear();
    // The record's position in the vector, counted from 1, gives the same number as its creation
    // logged: the third swapchain has index 2 and logs "xrDestroySwapchain 3".
    runtime.lifecycleCalls.push_back(
        "xrDestroySwapchain " + std::to_string(static_cast<std::size_t>(swapchain - runtime.swapchains.data()) + 1));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainImages(XrSwapchain handle, uint32_t capacity, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    RuntimeSwapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || swapchain->destroyed)
        return XR_ERROR_HANDLE_INVALID;
    if (count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // The count is written before the capacity is judged, so a caller may ask with capacity 0
    // first, or learn the needed size from a refusal.
    const auto total = static_cast<uint32_t>(swapchain->textures.size());
    *count = total;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < total)
        return XR_ERROR_SIZE_INSUFFICIENT;
    auto* d3dImages = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    // Every element's type is checked before any texture is written, so a refused call leaves the
    // caller's array unchanged.
    for (uint32_t i = 0; i < total; ++i) {
        if (d3dImages[i].type != XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
    }
    // No reference is added: the pointers are lent, and the runtime's own references end when the
    // swapchain is destroyed or the records are reset.
    for (uint32_t i = 0; i < total; ++i)
        d3dImages[i].texture = swapchain->textures[i];
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtAcquireSwapchainImage(XrSwapchain handle, const XrSwapchainImageAcquireInfo*, uint32_t* index) {
    // Counted before the checks, so refused calls are included; rtWaitSwapchainImage and
    // rtReleaseSwapchainImage count the same way.
    ++runtime.acquireCalls;
    ++runtime.acquiresSinceFrame;
    RuntimeSwapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || swapchain->destroyed)
        return XR_ERROR_HANDLE_INVALID;
    if (index == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (swapchain->acquired.size() >= swapchain->textures.size()) {
        violation("xrAcquireSwapchainImage with every image acquired");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    *index = swapchain->nextAcquire;
    swapchain->acquired.push_back(swapchain->nextAcquire);
    // oldestWaited speaks of the front of the queue. An image that becomes the front here needs
    // its own wait; when older images are still held, the flag is theirs and must be left alone.
    if (swapchain->acquired.size() == 1)
        swapchain->oldestWaited = false;
    // Images are handed out in turn: with three textures the indices run 0, 1, 2, 0. The
    // full-queue check above keeps an index from being acquired twice at once.
    swapchain->nextAcquire = (swapchain->nextAcquire + 1) % static_cast<uint32_t>(swapchain->textures.size());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtWaitSwapchainImage(XrSwapchain handle, const XrSwapchainImageWaitInfo*) {
    ++runtime.waitCalls;
    RuntimeSwapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || swapchain->destroyed)
        return XR_ERROR_HANDLE_INVALID;
    // One wait is allowed for the oldest image; another is refused until that image has been
    // released.
    if (swapchain->acquired.empty() || swapchain->oldestWaited) {
        violation("xrWaitSwapchainImage without an acquired image to wait on");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // The injected result is returned once and leaves oldestWaited false, so a release is refused
    // until a later wait succeeds. That holds also for XR_TIMEOUT_EXPIRED, which is not an error
    // code but does not make the image ready.
    if (runtime.nextWaitResult != XR_SUCCESS) {
        const XrResult result = runtime.nextWaitResult;
        runtime.nextWaitResult = XR_SUCCESS;
        return result;
    }
    swapchain->oldestWaited = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtReleaseSwapchainImage(XrSwapchain handle, const XrSwapchainImageReleaseInfo*) {
    ++runtime.releaseCalls;
    ++runtime.releasesSinceFrame;
    RuntimeSwapchain* swapchain = findSwapchain(handle);
    if (swapchain == nullptr || swapchain->destroyed)
        return XR_ERROR_HANDLE_INVALID;
    if (swapchain->acquired.empty() || !swapchain->oldestWaited) {
        violation("xrReleaseSwapchainImage without a successful wait");
        return XR_ERROR_CALL_ORDER_INVALID;
    }
    // Images are released oldest first. With 0 and 1 acquired and 0 waited on, this sets
    // lastReleased to 0 and leaves 1 at the front, which then needs a wait of its own, hence the
    // cleared flag.
    swapchain->lastReleased = swapchain->acquired.front();
    swapchain->acquired.erase(swapchain->acquired.begin());
    swapchain->oldestWaited = false;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    if (instance != runtime.instance || properties == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    properties->runtimeVersion = XR_MAKE_VERSION(0, 9, 1);
    std::snprintf(properties->runtimeName, sizeof properties->runtimeName, "%s", kRuntimeName);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtGetSystemProperties(XrInstance instance, XrSystemId, XrSystemProperties* properties) {
    if (instance != runtime.instance || properties == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // Only the graphics limits are filled in; the other fields keep what the caller put there.
    properties->graphicsProperties.maxLayerCount = runtime.maxLayerCount;
    properties->graphicsProperties.maxSwapchainImageWidth = 4096;
    properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL rtEnumerateSwapchainFormats(XrSession session, uint32_t capacity, uint32_t* count,
                                                int64_t* formats) {
    if (session != runtime.session || count == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    const auto size = static_cast<uint32_t>(runtime.swapchainFormats.size());
    *count = size;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < size || formats == nullptr)
        return XR_ERROR_SIZE_INSUFFICIENT;
    std::copy(runtime.swapchainFormats.begin(), runtime.swapchainFormats.end(), formats);
    return XR_SUCCESS;
}

struct NamedFunction {
    const char* name;
    PFN_xrVoidFunction function;
};

template <typename F>
PFN_xrVoidFunction asVoid(F function) {
    // The cast drops the signature, so a caller must cast back to the function's true type before
    // calling. The compiler cannot check that a name in the table is paired with the right
    // function.
    return reinterpret_cast<PFN_xrVoidFunction>(function);
}

// The whole set of calls on offer: a name not listed here is reported as unsupported, so a new rt
// function needs an entry to be reachable.
const NamedFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", asVoid(runtimeGetInstanceProcAddr)},
    {"xrCreateSession", asVoid(rtCreateSession)},
    {"xrDestroySession", asVoid(rtDestroySession)},
    {"xrWaitFrame", asVoid(rtWaitFrame)},
    {"xrBeginFrame", asVoid(rtBeginFrame)},
    {"xrEndFrame", asVoid(rtEndFrame)},
    {"xrCreateReferenceSpace", asVoid(rtCreateReferenceSpace)},
    {"xrDestroySpace", asVoid(rtDestroySpace)},
    {"xrLocateSpace", asVoid(rtLocateSpace)},
    {"xrCreateSwapchain", asVoid(rtCreateSwapchain)},
    {"xrDestroySwapchain", asVoid(rtDestroySwapchain)},
    {"xrEnumerateSwapchainImages", asVoid(rtEnumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", asVoid(rtAcquireSwapchainImage)},
    {"xrWaitSwapchainImage", asVoid(rtWaitSwapchainImage)},
    {"xrReleaseSwapchainImage", asVoid(rtReleaseSwapchainImage)},
    {"xrGetInstanceProperties", asVoid(rtGetInstanceProperties)},
    {"xrGetSystemProperties", asVoid(rtGetSystemProperties)},
    {"xrEnumerateSwapchainFormats", asVoid(rtEnumerateSwapchainFormats)},
};

}  // namespace

// The first quad in submission order, or null if there is none. The pointer leads into this
// frame's own layers and lasts no longer than they do.
const XrCompositionLayerQuad* SubmittedFrame::quad() const {
    for (const SubmittedLayer& layer : layers) {
        if (layer.type == XR_TYPE_COMPOSITION_LAYER_QUAD)
            return &layer.quad;
    }
    return nullptr;
}

PFN_xrVoidFunction runtimeFunction(const char* name) {
    for (const NamedFunction& entry : kFunctions) {
        if (name != nullptr && std::strcmp(entry.name, name) == 0)
            return entry.function;
    }
    return nullptr;
}

// The instance is ignored, so any value will do. On failure `*function` is left as it was.
XrResult XRAPI_CALL runtimeGetInstanceProcAddr(XrInstance, const char* name, PFN_xrVoidFunction* function) {
    if (function == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    const PFN_xrVoidFunction found = runtimeFunction(name);
    if (found == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    *function = found;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL runtimeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                  const XrApiLayerCreateInfo* layerInfo, XrInstance* instance) {
    if (info == nullptr || layerInfo == nullptr || instance == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    // Noted for the test: a null nextInfo means that the caller passed on no further layer in the
    // chain.
    runtime.createInfoNextWasNull = layerInfo->nextInfo == nullptr;
    runtime.instance = reinterpret_cast<XrInstance>(kInstanceHandle);
    *instance = runtime.instance;
    return XR_SUCCESS;
}

// Finds destroyed swapchains too, so callers that need a live one must look at `destroyed`. The
// pointer leads into the vector and holds until the next swapchain is created or the records are
// reset.
RuntimeSwapchain* findSwapchain(XrSwapchain handle) {
    for (RuntimeSwapchain& swapchain : runtime.swapchains) {
        if (swapchain.handle == handle)
            return &swapchain;
    }
    return nullptr;
}

RuntimeSwapchain* currentSwapchain() {
    // Records are appended in creation order, so searching from the back meets the newest live one
    // first; spaceOfType relies on the same order.
    for (auto it = runtime.swapchains.rbegin(); it != runtime.swapchains.rend(); ++it) {
        if (!it->destroyed)
            return &*it;
    }
    return nullptr;
}

const RuntimeSpace* findSpace(XrSpace handle) {
    for (const RuntimeSpace& space : runtime.spaces) {
        if (space.handle == handle)
            return &space;
    }
    return nullptr;
}

XrSpace spaceOfType(XrReferenceSpaceType type) {
    for (auto it = runtime.spaces.rbegin(); it != runtime.spaces.rend(); ++it) {
        if (!it->destroyed && it->info.referenceSpaceType == type)
            return it->handle;
    }
    return XR_NULL_HANDLE;
}

void resetRuntimeRecords() {
    // The textures go before the records, which hold the only list of them; destroyed swapchains
    // have an empty list and add nothing. The session, instance, head pose, format list and armed
    // faults are kept, while predicted times start again because they count frames.
    for (RuntimeSwapchain& swapchain : runtime.swapchains) {
        for (ID3D11Texture2D* texture : swapchain.textures)
            texture->Release();
    }
    runtime.swapchains.clear();
    runtime.spaces.clear();
    runtime.frames.clear();
    runtime.locates.clear();
    runtime.lifecycleCalls.clear();
    runtime.errors.clear();
    runtime.acquireCalls = runtime.waitCalls = runtime.releaseCalls = 0;
    runtime.acquiresSinceFrame = runtime.releasesSinceFrame = 0;
}

bool readTexture(ID3D11Texture2D* texture, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height,
                 std::string& error) {
    if (texture == nullptr) {
        error = "no texture";
        return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // A default-usage texture cannot be mapped for reading, so its content goes through a staging
    // one. CopyResource needs the same size and format in both, hence the copied description;
    // staging textures may have no bind flags.
    D3D11_TEXTURE2D_DESC stagingDesc = desc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    stagingDesc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(runtime.device->CreateTexture2D(&stagingDesc, nullptr, &staging))) {
        error = "cannot create a staging texture";
        return false;
    }
    runtime.context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Without the do-not-wait flag, Map blocks until the GPU has finished the copy, so no separate
    // wait is needed.
    if (FAILED(runtime.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        staging->Release();
        error = "cannot map the staging texture";
        return false;
    }
    width = desc.Width;
    height = desc.Height;
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    // The driver may pad each mapped row, so source and target advance by different steps. At
    // width 100 with a RowPitch of 512, row 2 is read from byte 1024 and written at byte 800.
    for (uint32_t row = 0; row < height; ++row) {
        std::memcpy(&pixels[static_cast<std::size_t>(row) * width * 4],
                    static_cast<const uint8_t*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch,
                    static_cast<std::size_t>(width) * 4);
    }
    runtime.context->Unmap(staging, 0);
    staging->Release();
    return true;
}

bool createDevice(std::string& description) {
    const D3D_DRIVER_TYPE types[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    const char* names[] = {"hardware", "WARP"};
    for (int i = 0; i < 2; ++i) {
        D3D_FEATURE_LEVEL level{};
        const HRESULT result = D3D11CreateDevice(nullptr, types[i], nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                                 &runtime.device, &level, &runtime.context);
        if (SUCCEEDED(result)) {
            char text[96];
            // The major version sits in bits 12 to 15 and the minor in bits 8 to 11: level 0xb100
            // prints as 11.1.
            std::snprintf(text, sizeof text, "%s driver, feature level %u.%u", names[i],
                          static_cast<unsigned>(level) >> 12, (static_cast<unsigned>(level) >> 8) & 0xF);
            description = text;
            return true;
        }
        // Failures are appended, giving "hardware failed, WARP failed" when both attempts fail; a
        // success replaces the text instead.
        description += std::string(i ? ", " : "") + names[i] + " failed";
    }
    return false;
}

// An unknown handle gives the identity pose. A destroyed space is still found and keeps its place.
XrPosef spacePoseInLocal(XrSpace handle) {
    XrPosef pose{{0, 0, 0, 1}, {0, 0, 0}};
    const RuntimeSpace* space = findSpace(handle);
    if (space == nullptr)
        return pose;
    const XrPosef& offset = space->info.poseInReferenceSpace;
    // `pose` is still the identity here and serves as the base for every type but VIEW, so for
    // those the result is simply the offset. The copy must be taken before pose is written below.
    const XrPosef base = space->info.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_VIEW ? runtime.headPose : pose;
    // base * offset: the offset's position turned by the base, then moved.
    const XrQuaternionf& q = base.orientation;
    const XrVector3f& v = offset.position;
    // Turns v by the unit quaternion q without a matrix: t = 2 (q.xyz x v), then v + w t + q.xyz x
    // t. With the head turned 90 degrees left, q = (0, 0.7071, 0, 0.7071), and v = (0, 0, -1), t
    // is (-1.4142, 0, 0) and the turned offset is (-1, 0, 0), to which the head's position is
    // added.
    const float tx = 2 * (q.y * v.z - q.z * v.y), ty = 2 * (q.z * v.x - q.x * v.z), tz = 2 * (q.x * v.y - q.y * v.x);
    pose.position = {base.position.x + v.x + q.w * tx + (q.y * tz - q.z * ty),
                     base.position.y + v.y + q.w * ty + (q.z * tx - q.x * tz),
                     base.position.z + v.z + q.w * tz + (q.x * ty - q.y * tx)};
    const XrQuaternionf& o = offset.orientation;
    // The quaternion product q * o, with the base on the left: the offset's turn is applied first,
    // then the base's. Swapping them would turn the offset about the wrong axes whenever the two
    // rotations do not share one.
    pose.orientation = {q.w * o.x + q.x * o.w + q.y * o.z - q.z * o.y, q.w * o.y - q.x * o.z + q.y * o.w + q.z * o.x,
                        q.w * o.z + q.x * o.y - q.y * o.x + q.z * o.w, q.w * o.w - q.x * o.x - q.y * o.y - q.z * o.z};
    return pose;
}
