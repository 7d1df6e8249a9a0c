/*
 * Answers for the OpenXR runtime and the Direct3D 11 device beneath the layer, so that tests can
 * script results and read back what the layer did. Lookups go through fakeGetInstanceProcAddr,
 * which hands out the entry points named in kFunctions and a generic one for other names. Those
 * entry points log into the single FakeRuntime object, take a forced result from its results map,
 * and on success fill outputs from its settings. The records are shared between threads under
 * recordMutex, which the small helpers expect their caller to hold already. Tests set the object
 * up after resetFakeRuntime and before the calls they study.
 */
#include "fake_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/host/host_control.h"

namespace {

// Records may be written from the application's two frame threads at once.
std::mutex recordMutex;

// Textures outlive their swapchain's destruction so that tests can still
// read what was uploaded; they go at resetFakeRuntime.
std::vector<std::unique_ptr<FakeTexture>>& textureStore() {
    // Holding the textures through unique_ptr keeps their addresses fixed while this vector grows,
    // which the raw pointers in FakeSwapchain::textures depend on.
    static std::vector<std::unique_ptr<FakeTexture>> store;
    return store;
}

// The bound is inclusive: a count of 4096 is still walked, 4097 is kept only as a number.
constexpr uint32_t kMaxReadLayers = 4096;

// Spaces and swapchains draw from this one counter, so a space and a swapchain made since the last
// reset never share a value.
uint64_t nextHandleValue = 0x10000;
uint64_t sessionCount = 0;

// Steps before it returns, so the first handle after a reset is 0x10010 and not 0x10000. The
// counter has no lock of its own; call with recordMutex held.
template <typename Handle>
Handle newHandle() {
    nextHandleValue += 0x10;
    return reinterpret_cast<Handle>(nextHandleValue);
}

// OpenXR handles are pointers on 64-bit builds and uint64_t on 32-bit ones; the cast compiles for
// both and gives one type to log and compare.
template <typename Handle>
uint64_t handleValue(Handle handle) {
    return reinterpret_cast<uint64_t>(handle);
}

// Destroyed records are found as well, so a caller that cares must test the destroyed flag. The
// pointer is into the vector and goes stale once a record is added.
template <typename Record, typename Handle>
Record* findHandle(std::vector<Record>& records, Handle handle) {
    for (Record& item : records) {
        if (item.handle == handle)
            return &item;
    }
    return nullptr;
}

// Records stay in their vector after destruction, so the vector's size would count everything ever
// created; only the flag tells what is still alive.
template <typename Record>
int liveRecords(const std::vector<Record>& records) {
    int n = 0;
    for (const Record& item : records)
        n += item.destroyed ? 0 : 1;
    return n;
}

// Needs recordMutex held, as it appends to the shared call list. With a null info, infoType and
// infoNextNull keep their defaults, so a null structure is not mistaken for one with an empty next
// chain.
template <typename Info>
void record(const char* name, uint64_t handle, const Info* info) {
    FakeCall call;
    call.name = name;
    call.handle = handle;
    if (info != nullptr) {
        call.infoType = info->type;
        call.infoNextNull = info->next == nullptr;
    }
    // Asked on the calling thread at the moment of the call, which lets a test tell whether the
    // layer called down while holding its own hook mutex.
    call.underHookMutex = layerState.hookMutex.heldByThisThread();
    fakeRuntime().calls.push_back(std::move(call));
}

// For calls without an info structure. XrFrameEndInfo merely gives the template a type with the
// members it names; the null pointer is never read through.
void record(const char* name, uint64_t handle) {
    record<XrFrameEndInfo>(name, handle, nullptr);
}

// Where an entry point starts, under the records' lock: the call recorded,
// and the result forced for it (XR_SUCCESS when none is).
template <typename Info = XrFrameEndInfo>
XrResult forcedResult(const char* name, uint64_t handle, const Info* info = nullptr) {
    // Recording comes before the result is looked up, so a call that is forced to fail still
    // counts in FakeRuntime::count and callNames.
    record(name, handle, info);
    return fakeRuntime().resultFor(name);
}

// Null means that no rule was broken, so callers pass on whatever the check left in its `broken`
// pointer without testing it first.
void violation(const char* what) {
    if (what != nullptr)
        fakeRuntime().violations.emplace_back(what);
}

// The quad rules of the Wine stages' runtime, against what this fake knows;
// a frame that breaks one is still passed on as its forced result says.
void checkQuad(const XrCompositionLayerQuad& quad) {
    FakeRuntime& rt = fakeRuntime();
    QuadTarget target;
    const FakeSwapchain* swapchain = rt.findSwapchain(quad.subImage.swapchain);
    // A destroyed swapchain is left out of the target just as an unknown one is, so checkQuadLayer
    // sees no difference between the two.
    if (swapchain != nullptr && !swapchain->destroyed) {
        target.swapchain = &swapchain->createInfo;
        target.images = &swapchain->images;
    }
    const FakeSpace* space = rt.findSpace(quad.space);
    target.spaceAlive = space != nullptr && !space->destroyed;
    const char* broken = nullptr;
    checkQuadLayer(quad, target, broken);
    violation(broken);
}

XrResult XRAPI_CALL fakeCreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // The caller's pointer is kept, not a copy of the structure; it may be compared later, but
    // read only while the caller's structure lives.
    rt.sessionCreateInfos.push_back(info);
    const XrResult result = forcedResult("xrCreateSession", handleValue(instance), info);
    // OpenXR errors are negative. A forced positive code is a qualified success, so it goes on to
    // fill the outputs and is returned as it is.
    if (result < 0)
        return result;
    // Handles step by 0x10 and wrap after 128 sessions: the first is kFakeSession itself, the
    // second kFakeSession + 0x10, the 129th kFakeSession again. With nullSessionHandle set the
    // call succeeds with a null handle and the counter does not move.
    if (session != nullptr) {
        *session = rt.nullSessionHandle
                       ? XR_NULL_HANDLE
                       : reinterpret_cast<XrSession>(handleValue(kFakeSession) + 0x10 * (sessionCount++ % 0x80));
    }
    return result;
}

// Sessions have no record to mark destroyed, so the logged call is the only trace of this.
XrResult XRAPI_CALL fakeDestroySession(XrSession session) {
    std::lock_guard lock(recordMutex);
    record("xrDestroySession", handleValue(session));
    return fakeRuntime().resultFor("xrDestroySession");
}

XrResult XRAPI_CALL fakeWaitFrame(XrSession session, const XrFrameWaitInfo* waitInfo, XrFrameState* frameState) {
    // The test's hook is copied out under the lock and run without it. recordMutex is not
    // recursive, so a hook that called any locking entry point here would otherwise deadlock, and
    // a hook that blocks would stall the other frame thread.
    void (*hook)() = nullptr;
    {
        std::lock_guard lock(recordMutex);
        record("xrWaitFrame", handleValue(session), waitInfo);
        hook = fakeRuntime().onWaitFrame;
    }
    if (hook != nullptr)
        hook();
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // Looked up after the hook has run, so the hook can still change the forced result or the
    // predicted time of this very call.
    const XrResult result = rt.resultFor("xrWaitFrame");
    if (result < 0)
        return result;
    if (frameState != nullptr) {
        frameState->predictedDisplayTime = rt.predictedDisplayTime;
        // Durations are in nanoseconds, so this is about 11.1 ms, or 90 frames a second.
        frameState->predictedDisplayPeriod = 11111111;
        frameState->shouldRender = XR_TRUE;
    }
    return result;
}

XrResult XRAPI_CALL fakeBeginFrame(XrSession session, const XrFrameBeginInfo* info) {
    std::lock_guard lock(recordMutex);
    record("xrBeginFrame", handleValue(session), info);
    return fakeRuntime().resultFor("xrBeginFrame");
}

XrResult XRAPI_CALL fakeEndFrame(XrSession session, const XrFrameEndInfo* info) {
    // Same pattern as fakeWaitFrame: record under the lock, run the hook without it, then take the
    // lock again for the result.
    void (*hook)() = nullptr;
    {
        std::lock_guard lock(recordMutex);
        FakeRuntime& rt = fakeRuntime();
        record("xrEndFrame", handleValue(session), info);
        SubmittedFrame frame;
        frame.session = session;
        frame.received = info;
        if (info != nullptr) {
            frame.hadInfo = true;
            // This copy is shallow: its layers and next pointers still lead into the caller's
            // memory. What must outlast the call is copied out below.
            frame.info = *info;
            // A count no application can have backed with an array is only
            // recorded as a count; reading its layers would read past them.
            if (info->layers != nullptr && info->layerCount <= kMaxReadLayers) {
                for (uint32_t i = 0; i < info->layerCount; ++i) {
                    const XrCompositionLayerBaseHeader* layer = info->layers[i];
                    frame.layerPointers.push_back(layer);
                    // A null layer gets an entry too, which keeps layerTypes and layerPointers in
                    // step with the indices of the submitted array.
                    frame.layerTypes.push_back(layer != nullptr ? layer->type : XR_TYPE_UNKNOWN);
                    if (layer != nullptr && layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
                        // The type in the base header is what makes this cast valid. The quad is
                        // copied by value, so tests can read it after the caller's own is gone.
                        frame.quads.push_back(*reinterpret_cast<const XrCompositionLayerQuad*>(layer));
                        checkQuad(frame.quads.back());
                        XrCompositionLayerColorScaleBiasKHR colourScale{};
                        bool found = false;
                        const char* broken = nullptr;
                        // Has to run during the call, because the copied quad's next chain still
                        // points at the caller's structures.
                        checkQuadChain(frame.quads.back(), rt.colourScaleEnabled, colourScale, found, broken);
                        violation(broken);
                        // Pushed for each quad, whether a colour scale was found or not, so that
                        // quads, colourScales and hasColourScale share one index. That index is
                        // not the layer index: with a projection layer first, layer 1 is quad 0.
                        frame.colourScales.push_back(colourScale);
                        frame.hasColourScale.push_back(found);
                    }
                }
            }
        }
        rt.frames.push_back(std::move(frame));
        // Taken after the frame is stored, so the hook finds the frame it belongs to at the end of
        // rt.frames.
        hook = rt.onEndFrame;
    }
    if (hook != nullptr)
        hook();
    std::lock_guard lock(recordMutex);
    return fakeRuntime().resultFor("xrEndFrame");
}

XrResult XRAPI_CALL fakeCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info,
                                             XrSpace* space) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrCreateReferenceSpace", handleValue(session), info);
    if (result < 0)
        return result;
    // A refusal for one space type, checked after the forced result: the call is in the log, but
    // no space is recorded and the output is not written.
    if (info != nullptr && rt.refusedSpaceTypes.count(info->referenceSpaceType) != 0) {
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    }
    FakeSpace created;
    created.handle = newHandle<XrSpace>();
    if (info != nullptr)
        created.createInfo = *info;
    rt.spaces.push_back(created);
    if (space != nullptr)
        *space = created.handle;
    return result;
}

// A space or a swapchain: marked destroyed whatever the forced result.
template <typename Record, typename Handle>
XrResult destroyRecord(const char* name, std::vector<Record>& records, Handle handle) {
    std::lock_guard lock(recordMutex);
    record(name, handleValue(handle));
    // An unknown handle is not an error here; the call is logged and the forced result returned. A
    // known record is marked and kept, so tests can still look at it.
    if (Record* found = findHandle(records, handle))
        found->destroyed = true;
    return fakeRuntime().resultFor(name);
}

XrResult XRAPI_CALL fakeDestroySpace(XrSpace space) {
    return destroyRecord("xrDestroySpace", fakeRuntime().spaces, space);
}

XrResult XRAPI_CALL fakeCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* swapchain) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrCreateSwapchain", handleValue(session), info);
    if (result < 0)
        return result;
    FakeSwapchain created;
    created.handle = newHandle<XrSwapchain>();
    if (info != nullptr)
        created.createInfo = *info;
    // Clamped to what ImageCycle can track. For example, an imageCount setting above kMaxImages
    // yields kMaxImages textures, and the textures vector always has exactly images.imageCount
    // entries.
    created.images.imageCount = std::min(rt.imageCount, ImageCycle::kMaxImages);
    for (uint32_t i = 0; i < created.images.imageCount; ++i) {
        auto texture = std::make_unique<FakeTexture>();
        texture->width = created.createInfo.width;
        texture->height = created.createInfo.height;
        // Four bytes to a pixel, so a 2 x 2 texture starts as 16 zero bytes. Without the setting,
        // contents gets its size at the first UpdateSubresource with data.
        if (rt.zeroedTextures)
            texture->contents.assign(std::size_t{texture->width} * texture->height * 4, 0);
        // The raw pointer must be taken before the move on the next line, which leaves `texture`
        // null.
        created.textures.push_back(texture.get());
        textureStore().push_back(std::move(texture));
    }
    // With nullSwapchainHandle set, the caller gets success and a null handle, yet the swapchain
    // is still recorded under its real handle and counts in liveSwapchains.
    if (swapchain != nullptr)
        *swapchain = rt.nullSwapchainHandle ? XR_NULL_HANDLE : created.handle;
    rt.swapchains.push_back(std::move(created));
    return result;
}

XrResult XRAPI_CALL fakeDestroySwapchain(XrSwapchain swapchain) {
    return destroyRecord("xrDestroySwapchain", fakeRuntime().swapchains, swapchain);
}

XrResult XRAPI_CALL fakeEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t capacityInput, uint32_t* countOutput,
                                                 XrSwapchainImageBaseHeader* images) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // Logged before the forced result is looked at, so the capacities of failed calls are there as
    // well.
    rt.enumerateCapacities.push_back(capacityInput);
    const XrResult result = forcedResult("xrEnumerateSwapchainImages", handleValue(swapchain));
    if (result < 0)
        return result;
    FakeSwapchain* found = rt.findSwapchain(swapchain);
    if (found == nullptr)
        return XR_ERROR_HANDLE_INVALID;
    const auto count = static_cast<uint32_t>(found->textures.size());
    bool fill = false;
    const XrResult counted = twoCallCount(count, capacityInput, countOutput, images, fill);
    // Nothing is to be filled, either for a count query or a refused capacity. An error from the
    // count rules wins over the forced success code.
    if (!fill)
        return XR_FAILED(counted) ? counted : result;
    auto* d3dImages = reinterpret_cast<XrSwapchainImageD3D11KHR*>(images);
    for (uint32_t i = 0; i < count; ++i) {
        // Only the texture member is written; type and next stay as the caller set them.
        // nullTextures gives a successful call whose images are all null.
        d3dImages[i].texture = rt.nullTextures ? nullptr : found->textures[i];
    }
    return result;
}

XrResult XRAPI_CALL fakeAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* info,
                                              uint32_t* index) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrAcquireSwapchainImage", handleValue(swapchain), info);
    if (result < 0)
        return result;
    FakeSwapchain* found = rt.findSwapchain(swapchain);
    // An imageCount setting of zero makes a swapchain without textures, and it fails here before
    // the image rules are consulted.
    if (found == nullptr || found->textures.empty())
        return XR_ERROR_HANDLE_INVALID;
    uint32_t image = 0;
    const char* broken = nullptr;
    // The rule check works on the swapchain's own image cycle. A broken rule is noted in
    // violations even when the call also returns an error, so a test notices misuse that the layer
    // swallows.
    const XrResult ruled = acquireImage(found->images, image, broken);
    violation(broken);
    if (XR_FAILED(ruled))
        return ruled;
    // Reached only by acquires that succeed, so this list holds the indices really handed out, in
    // order.
    rt.acquiredIndices.push_back(image);
    if (index != nullptr)
        *index = image;
    return result;
}

XrResult XRAPI_CALL fakeWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* info) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    record("xrWaitSwapchainImage", handleValue(swapchain), info);
    // A null info is logged as 0, which keeps one timeout for each call, failed ones included.
    rt.waitTimeouts.push_back(info != nullptr ? static_cast<uint64_t>(info->timeout) : 0);
    // A result forced by name comes first; waitImageResult is used only when the results map has
    // no entry for this function.
    const XrResult result = rt.resultFor("xrWaitSwapchainImage", rt.waitImageResult);
    FakeSwapchain* found = rt.findSwapchain(swapchain);
    if (found == nullptr)
        return result;
    const char* broken = nullptr;
    // Unlike acquire and release, a forced failure does not return early: waitImage is given the
    // result and settles what it means for the image cycle.
    const XrResult ruled = waitImage(found->images, result, broken);
    violation(broken);
    // Models a runtime that gives up the acquired image when a wait fails. It applies only to a
    // forced failure that broke no rule, so misuse by the caller does not change the cycle this
    // way.
    if (broken == nullptr && result < 0 && rt.dropAcquireOnFailedWait)
        dropOldestImage(found->images);
    return ruled;
}

XrResult XRAPI_CALL fakeReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* info) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrReleaseSwapchainImage", handleValue(swapchain), info);
    // A forced failure leaves before releaseImage, so the image cycle stays as it was and the
    // image still counts as not released.
    if (result < 0)
        return result;
    FakeSwapchain* found = rt.findSwapchain(swapchain);
    if (found == nullptr)
        return result;
    const char* broken = nullptr;
    const XrResult ruled = releaseImage(found->images, broken);
    violation(broken);
    return XR_FAILED(ruled) ? ruled : result;
}

XrResult XRAPI_CALL fakeLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // Three parallel lists: the same index in each gives the space, base and time of one call,
    // whatever its result.
    rt.locateSpaces.push_back(space);
    rt.locateBases.push_back(baseSpace);
    rt.locateTimes.push_back(time);
    const XrResult result = forcedResult("xrLocateSpace", handleValue(space), location);
    if (result < 0)
        return result;
    if (location != nullptr) {
        location->locationFlags = rt.locationFlags;
        location->pose = rt.headPose;
    }
    return result;
}

XrResult XRAPI_CALL fakeGetInstanceProperties(XrInstance instance, XrInstanceProperties* properties) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrGetInstanceProperties", handleValue(instance), properties);
    if (result < 0)
        return result;
    if (properties != nullptr) {
        properties->runtimeVersion = rt.runtimeVersion;
        // Cleared first so that a name shorter than the array is followed by zeros, with nothing
        // left of what the caller had there; the copy below is cut to the array's size.
        std::memset(properties->runtimeName, 0, sizeof properties->runtimeName);
        std::memcpy(properties->runtimeName, rt.runtimeName.data(),
                    std::min(rt.runtimeName.size(), sizeof properties->runtimeName));
    }
    return result;
}

XrResult XRAPI_CALL fakeGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    rt.systemIds.push_back(systemId);
    const XrResult result = forcedResult("xrGetSystemProperties", handleValue(instance), properties);
    if (result < 0)
        return result;
    if (properties != nullptr) {
        properties->systemId = systemId;
        properties->graphicsProperties.maxLayerCount = rt.maxLayerCount;
        properties->graphicsProperties.maxSwapchainImageWidth = 4096;
        properties->graphicsProperties.maxSwapchainImageHeight = 4096;
    }
    return result;
}

XrResult XRAPI_CALL fakeEnumerateInstanceExtensionProperties(const char* layerName, uint32_t capacityInput,
                                                             uint32_t* countOutput, XrExtensionProperties* properties) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    const XrResult result = forcedResult("xrEnumerateInstanceExtensionProperties", 0);
    if (result < 0)
        return result;
    // A non-null name asks for the extensions of one API layer, and this fake has none to offer;
    // the runtime's own list is asked for with null.
    if (layerName != nullptr)
        return XR_ERROR_API_LAYER_NOT_PRESENT;
    std::vector<XrExtensionProperties> listed;
    for (const std::string& name : rt.instanceExtensions) {
        XrExtensionProperties property{};
        property.type = XR_TYPE_EXTENSION_PROPERTIES;
        std::snprintf(property.extensionName, sizeof property.extensionName, "%s", name.c_str());
        property.extensionVersion = 1;
        listed.push_back(property);
    }
    return fillTwoCall(listed.data(), static_cast<uint32_t>(listed.size()), capacityInput, countOutput, properties);
}

XrResult XRAPI_CALL fakeEnumerateSwapchainFormats(XrSession session, uint32_t capacityInput, uint32_t* countOutput,
                                                  int64_t* formats) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    rt.formatCapacities.push_back(capacityInput);
    const XrResult result = forcedResult("xrEnumerateSwapchainFormats", handleValue(session));
    if (result < 0)
        return result;
    bool fill = false;
    const XrResult counted =
        twoCallCount(static_cast<uint32_t>(rt.swapchainFormats.size()), capacityInput, countOutput, formats, fill);
    // Fails only the call that brings a buffer. A caller's first query with capacity 0 succeeds
    // and reports the count, then the second call returns this error with no formats written.
    if (capacityInput != 0 && rt.formatFillResult < 0)
        return rt.formatFillResult;
    if (!fill)
        return XR_FAILED(counted) ? counted : result;
    std::copy(rt.swapchainFormats.begin(), rt.swapchainFormats.end(), formats);
    return result;
}

// Everything else the loader or the application may look up.
XrResult XRAPI_CALL fakeGenericFunction() {
    std::lock_guard lock(recordMutex);
    // One shared name for all such functions. To learn which one the caller wanted, a test has to
    // look at the lookups list.
    record("generic", 0);
    return XR_SUCCESS;
}

// A new fake takes effect only once it is listed here. Until then its name resolves to
// fakeGenericFunction, which returns XR_SUCCESS and leaves the caller's outputs untouched.
const NamedFunction kFunctions[] = {
    {"xrGetInstanceProcAddr", asVoid(&fakeGetInstanceProcAddr)},
    {"xrCreateApiLayerInstance", asVoid(&fakeCreateApiLayerInstance)},
    {"xrCreateSession", asVoid(&fakeCreateSession)},
    {"xrDestroySession", asVoid(&fakeDestroySession)},
    {"xrWaitFrame", asVoid(&fakeWaitFrame)},
    {"xrBeginFrame", asVoid(&fakeBeginFrame)},
    {"xrEndFrame", asVoid(&fakeEndFrame)},
    {"xrCreateReferenceSpace", asVoid(&fakeCreateReferenceSpace)},
    {"xrDestroySpace", asVoid(&fakeDestroySpace)},
    {"xrCreateSwapchain", asVoid(&fakeCreateSwapchain)},
    {"xrDestroySwapchain", asVoid(&fakeDestroySwapchain)},
    {"xrEnumerateSwapchainImages", asVoid(&fakeEnumerateSwapchainImages)},
    {"xrAcquireSwapchainImage", asVoid(&fakeAcquireSwapchainImage)},
    {"xrWaitSwapchainImage", asVoid(&fakeWaitSwapchainImage)},
    {"xrReleaseSwapchainImage", asVoid(&fakeReleaseSwapchainImage)},
    {"xrLocateSpace", asVoid(&fakeLocateSpace)},
    {"xrGetInstanceProperties", asVoid(&fakeGetInstanceProperties)},
    {"xrGetSystemProperties", asVoid(&fakeGetSystemProperties)},
    {"xrEnumerateSwapchainFormats", asVoid(&fakeEnumerateSwapchainFormats)},
    {"xrEnumerateInstanceExtensionProperties", asVoid(&fakeEnumerateInstanceExtensionProperties)},
};

}  // namespace

// ---- Fake Direct3D 11 ----------------------------------------------------

void FakeContext::UpdateSubresource(ID3D11Resource* dst, UINT dstSubresource, const D3D11_BOX* box, const void* src,
                                    UINT srcRowPitch, UINT srcDepthPitch) {
    UpdateRecord update;
    // The cast is unchecked: dst must be a FakeTexture, such as the ones
    // fakeEnumerateSwapchainImages gives out.
    update.texture = static_cast<FakeTexture*>(dst);
    update.subresource = dstSubresource;
    update.hadBox = box != nullptr;
    update.rowPitch = srcRowPitch;
    update.depthPitch = srcDepthPitch;
    FakeTexture* texture = update.texture;
    if (texture != nullptr && src != nullptr) {
        // Without a box the whole texture, as Direct3D 11 takes it.
        update.box = box != nullptr ? *box : D3D11_BOX{0, 0, 0, texture->width, texture->height, 1};
        const D3D11_BOX& region = update.box;
        // An upside-down box counts as zero rows; the plain unsigned subtraction would wrap to a
        // huge number.
        const UINT rows = region.bottom > region.top ? region.bottom - region.top : 0;
        const auto* bytes = static_cast<const uint8_t*>(src);
        // Keeps whole source rows, padding included, so src must be readable for srcRowPitch *
        // rows bytes. A 2 x 2 box with a pitch of 16 records 32 bytes, though only 8 of each row
        // reach the texture.
        update.bytes.assign(bytes, bytes + std::size_t{srcRowPitch} * rows);
        const std::size_t textureRow = std::size_t{texture->width} * 4;
        // Bytes already in the texture survive and new ones start at zero, so partial updates
        // build up one picture.
        texture->contents.resize(textureRow * texture->height);
        // A box that reaches past the texture is still recorded in updates, but writes nothing to
        // contents.
        if (region.right <= texture->width && region.bottom <= texture->height && region.right > region.left) {
            const std::size_t rowBytes = std::size_t{region.right - region.left} * 4;
            for (UINT row = 0; row < rows; ++row) {
                // Source rows are srcRowPitch apart, texture rows are packed. In a texture 8
                // pixels wide, a box at left 2, top 1 starts at byte 1 * 32 + 2 * 4 = 40.
                std::memcpy(texture->contents.data() + (region.top + row) * textureRow + std::size_t{region.left} * 4,
                            bytes + std::size_t{row} * srcRowPitch, rowBytes);
            }
        }
    }
    updates.push_back(std::move(update));
}

ULONG FakeContext::AddRef() {
    // A reference to the context also holds the device, so a context the layer forgets to release
    // shows up in the device's count too.
    if (device != nullptr)
        device->AddRef();
    return ++refs;
}

ULONG FakeContext::Release() {
    if (device != nullptr)
        device->Release();
    // Reaching zero frees nothing: the context is a member of the device.
    return --refs;
}

ULONG FakeDevice::Release() {
    const ULONG left = --refs;
    // The device is not deleted here, so its counters can still be read after the last release.
    if (left == 0) {
        ++finalReleases;
        // Once true it stays true, so a later release outside the loader lock cannot hide an
        // earlier one made under it.
        finalReleaseInLoaderLock = finalReleaseInLoaderLock || hostctl::inLoaderLock();
    }
    return left;
}

void FakeDevice::GetImmediateContext(ID3D11DeviceContext** out) {
    ++immediateContextCalls;
    if (out == nullptr)
        return;
    if (giveContext) {
        // Hands the caller a reference of its own, as Direct3D does; the caller owes a Release.
        // Without giveContext the caller gets null, which it must be ready for.
        context.AddRef();
        *out = &context;
    } else {
        *out = nullptr;
    }
}

// ---- Fake next layer -----------------------------------------------------

int FakeRuntime::count(const std::string& name) const {
    int n = 0;
    for (const FakeCall& call : calls)
        n += call.name == name ? 1 : 0;
    return n;
}

std::vector<std::string> FakeRuntime::callNames(const std::set<std::string>& only) const {
    std::vector<std::string> names;
    for (const FakeCall& call : calls) {
        // An empty set means no filter. Names come back in call order, repeats included, so a test
        // can compare whole sequences.
        if (only.empty() || only.count(call.name) != 0)
            names.push_back(call.name);
    }
    return names;
}

XrResult FakeRuntime::resultFor(const std::string& name, XrResult otherwise) const {
    // Forced results are keyed by function name and stay in force for later calls until the map is
    // changed.
    const auto found = results.find(name);
    return found != results.end() ? found->second : otherwise;
}

FakeSwapchain* FakeRuntime::findSwapchain(XrSwapchain handle) {
    return findHandle(swapchains, handle);
}

FakeSpace* FakeRuntime::findSpace(XrSpace handle) {
    return findHandle(spaces, handle);
}

int FakeRuntime::liveSwapchains() const {
    return liveRecords(swapchains);
}

int FakeRuntime::liveSpaces() const {
    return liveRecords(spaces);
}

FakeRuntime::~FakeRuntime() = default;

FakeRuntime& fakeRuntime() {
    static FakeRuntime runtime;
    return runtime;
}

void resetFakeRuntime() {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // Destroyed and built again in place: settings return to their defaults while the address, and
    // so the reference from fakeRuntime(), stays good. Pointers to its swapchains, spaces or
    // textures from before are dead.
    rt.~FakeRuntime();
    new (&rt) FakeRuntime();
    textureStore().clear();
    // Values repeat after a reset, the first being 0x10010 again, so a handle kept from an earlier
    // test can match a new object.
    nextHandleValue = 0x10000;
    sessionCount = 0;
}

XrResult XRAPI_CALL fakeGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    // A null name is logged as an empty string; lookupNullNames tells the two apart. The three
    // lists grow together, one entry for each lookup.
    const std::string requested = name != nullptr ? name : "";
    rt.lookups.push_back(requested);
    rt.lookupInstances.push_back(handleValue(instance));
    rt.lookupNullNames.push_back(name == nullptr);
    if (function == nullptr)
        return XR_ERROR_VALIDATION_FAILURE;
    if (rt.missing.count(requested) != 0) {
        *function = nullptr;
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    }
    const PFN_xrVoidFunction known = namedFunction(kFunctions, requested.c_str());
    *function = known != nullptr ? known : asVoid(&fakeGenericFunction);
    // The pointer is already set by now, so a result forced for the lookup itself comes with a
    // usable function, unlike a name in `missing`, which gives null.
    return rt.resultFor("xrGetInstanceProcAddr");
}

XrResult XRAPI_CALL fakeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                               const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance) {
    std::lock_guard lock(recordMutex);
    FakeRuntime& rt = fakeRuntime();
    rt.instanceCreateInfos.push_back(info);
    if (apiLayerInfo != nullptr)
        rt.createApiLayerInfos.push_back(*apiLayerInfo);
    // Collected and logged before any refusal, so enabledExtensions has one list for each call,
    // empty when info or its names are null.
    std::vector<std::string> enabled;
    bool colourScale = false;
    if (info != nullptr && info->enabledExtensionNames != nullptr) {
        for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
            enabled.emplace_back(info->enabledExtensionNames[i]);
            colourScale = colourScale || enabled.back() == XR_KHR_COMPOSITION_LAYER_COLOR_SCALE_BIAS_EXTENSION_NAME;
        }
    }
    rt.enabledExtensions.push_back(enabled);
    const XrResult result = forcedResult<XrInstanceCreateInfo>("xrCreateApiLayerInstance", 0, info);
    if (result < 0)
        return result;
    // A strict runtime refuses what it does not list.
    for (const std::string& name : enabled) {
        // Runs only when no failure is forced. An unlisted extension and one that is listed but
        // named in refusedExtension give different errors, so tests can tell which path the layer
        // met.
        if (std::find(rt.instanceExtensions.begin(), rt.instanceExtensions.end(), name) == rt.instanceExtensions.end())
            return XR_ERROR_EXTENSION_NOT_PRESENT;
        if (name == rt.refusedExtension)
            return XR_ERROR_INITIALIZATION_FAILED;
    }
    // Set only once the instance is accepted; a refused attempt leaves the former value.
    // fakeEndFrame passes it to checkQuadChain when judging a quad's chain.
    rt.colourScaleEnabled = colourScale;
    if (instance != nullptr)
        *instance = rt.nullInstanceHandle ? XR_NULL_HANDLE : kFakeInstance;
    return result;
}
