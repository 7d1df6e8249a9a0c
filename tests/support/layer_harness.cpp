/*
 * Plays both the OpenXR loader and the application against the layer, with a simulated host below
 * it and a fake runtime behind it. Building a harness resets all three, and because they are
 * shared by the whole process, a second harness would wipe the first one's state. A test then
 * attaches, negotiates, creates an instance and a session, and ends frames; each step keeps the
 * entry points or handles the later ones use. Session and frame calls are looked up by name every
 * time, as an application would through the layer. Ending a frame and reading the log both let
 * pending saves finish first, so tests see complete files.
 */
#include "layer_harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "layer/dispatch.h"
#include "layer/lifecycle.h"
#include "log/layer_log.h"
#include "overlay/overlay.h"
#include "panel/input.h"
#include "platform/host/host_control.h"
#include "telemetry/telemetry.h"

namespace {

// The folder under %USERPROFILE% and under Documents: both are
// <root>\user\Documents on a freshly reset simulated machine.
std::string overlayFolder() {
    // Built from the simulated machine's root, then mapped by hostPath to a path the standard file
    // functions here can open.
    return hostctl::hostPath(hostctl::root() + "\\user\\Documents\\iRacing\\TamsellOverlays");
}

// Zero-filled, with its type set (aggregate initialisation by type alone
// trips -Wmissing-field-initializers).
template <typename T>
T xrStruct(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

// Function must be the true type of the function looked up, since calling through another type is
// undefined. Null stays null, so callers test the result after the cast.
template <typename Function>
Function as(PFN_xrVoidFunction function) {
    return reinterpret_cast<Function>(function);
}

}  // namespace

// The folder is created only after the resets, because its path comes from the host's root, and
// before resolveUserFolders, so that call meets it already present or absent as logFolder asks.
// The error code keeps a failed creation from throwing.
LayerHarness::LayerHarness(const std::string& executablePath, bool logFolder) {
    // The layer's threads end first; the machine's reset waits for them.
    resetLayerState();
    hostctl::reset();
    resetFakeRuntime();
    hostctl::setExecutablePath(executablePath);
    if (logFolder) {
        std::error_code error;
        std::filesystem::create_directories(overlayFolder(), error);
    }
    resolveUserFolders(false);
}

// Neither ends the session nor detaches; a test that wants those paths calls them itself.
LayerHarness::~LayerHarness() {
    // The layer may still point at this harness's device and hold views of
    // sections; the next test starts from a clean record either way.
    for (Panel& panel : layerState.panels)
        closeCompanionApp(panel.app);
    closeTelemetry(layerState.telemetry);
    resetLayerState();
}

void LayerHarness::attach() {
    // A library just loaded has found no folder yet.
    layerState.folders = UserFolders{};
    // Stands for the loader lock held during DllMain. It must be cleared again after the call, or
    // later device releases would be recorded as made inside it.
    hostctl::setInLoaderLock(true);
    layerProcessAttach();
    hostctl::setInLoaderLock(false);
}

void LayerHarness::detach(bool processTerminating) {
    hostctl::setInLoaderLock(true);
    layerProcessDetach(processTerminating);
    hostctl::setInLoaderLock(false);
}

void LayerHarness::locateFolders(bool createLogFolder) {
    layerState.folders = UserFolders{};
    resolveUserFolders(createLogFolder);
}

// Stores the entry points only on success. Until then createInstance and lookup fall back to the
// layer's own functions, so a test may skip negotiation.
XrResult LayerHarness::negotiate() {
    XrNegotiateLoaderInfo loaderInfo{};
    loaderInfo.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
    loaderInfo.structVersion = XR_LOADER_INFO_STRUCT_VERSION;
    loaderInfo.structSize = sizeof(XrNegotiateLoaderInfo);
    loaderInfo.minInterfaceVersion = 1;
    loaderInfo.maxInterfaceVersion = 1;
    loaderInfo.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
    loaderInfo.maxApiVersion = XR_MAKE_VERSION(1, 1023, 4095);

    XrNegotiateApiLayerRequest request{};
    request.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST;
    request.structVersion = XR_API_LAYER_INFO_STRUCT_VERSION;
    request.structSize = sizeof(XrNegotiateApiLayerRequest);

    const XrResult result = xrNegotiateLoaderApiLayerInterface(&loaderInfo, "XR_APILAYER_TAMSELL_overlay", &request);
    if (result == XR_SUCCESS) {
        getInstanceProcAddr = request.getInstanceProcAddr;
        createApiLayerInstance = request.createApiLayerInstance;
    }
    return result;
}

XrResult LayerHarness::createInstance() {
    auto info = xrStruct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(info.applicationInfo.applicationName, sizeof(info.applicationInfo.applicationName), "%s",
                  "iRacingSim64DX11");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    return createInstance(info);
}

// nextInfo and createInfo live on this stack frame, so the chain is valid only during the call.
XrResult LayerHarness::createInstance(const XrInstanceCreateInfo& info) {
    XrApiLayerNextInfo nextInfo{};
    nextInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_NEXT_INFO;
    nextInfo.structVersion = XR_API_LAYER_NEXT_INFO_STRUCT_VERSION;
    nextInfo.structSize = sizeof(XrApiLayerNextInfo);
    std::snprintf(nextInfo.layerName, sizeof(nextInfo.layerName), "%s", "XR_APILAYER_fake_runtime");
    nextInfo.nextGetInstanceProcAddr = fakeGetInstanceProcAddr;
    nextInfo.nextCreateApiLayerInstance = fakeCreateApiLayerInstance;
    nextInfo.next = nullptr;

    XrApiLayerCreateInfo createInfo{};
    createInfo.structType = XR_LOADER_INTERFACE_STRUCT_API_LAYER_CREATE_INFO;
    createInfo.structVersion = XR_API_LAYER_CREATE_INFO_STRUCT_VERSION;
    createInfo.structSize = sizeof(XrApiLayerCreateInfo);
    createInfo.loaderInstance = reinterpret_cast<void*>(0x7700);
    createInfo.nextInfo = &nextInfo;

    PFN_xrCreateApiLayerInstance create =
        createApiLayerInstance != nullptr ? createApiLayerInstance : &layerCreateApiLayerInstance;
    XrInstance created = XR_NULL_HANDLE;
    const XrResult result = create(&info, &createInfo, &created);
    // OpenXR errors are negative; zero and positive codes are successes, so a qualified success
    // stores its handle too. After an error the earlier handle stays.
    if (result >= 0)
        instance = created;
    return result;
}

// Gives null both when the lookup fails and when it succeeds without a function, so callers need a
// single test.
PFN_xrVoidFunction LayerHarness::lookup(const char* name, XrInstance forInstance) {
    PFN_xrGetInstanceProcAddr get = getInstanceProcAddr != nullptr ? getInstanceProcAddr : &layerGetInstanceProcAddr;
    PFN_xrVoidFunction function = nullptr;
    if (get(forInstance, name, &function) < 0)
        return nullptr;
    return function;
}

// The results are dropped here; a test that needs one calls the steps itself.
void LayerHarness::start() {
    attach();
    negotiate();
    createInstance();
}

XrResult LayerHarness::createSession() {
    auto binding = xrStruct<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);
    binding.device = &device;
    auto info = xrStruct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // The binding is a local, so it has to stay in the same scope as the create call that reads
    // it.
    info.next = &binding;
    info.systemId = 1;
    return createSession(info);
}

XrResult LayerHarness::createSession(const XrSessionCreateInfo& info) {
    auto create = as<PFN_xrCreateSession>(lookup("xrCreateSession", instance));
    if (create == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    XrSession created = XR_NULL_HANDLE;
    const XrResult result = create(instance, &info, &created);
    if (result >= 0)
        session = created;
    return result;
}

// The session handle is kept afterwards, so a later call still passes the destroyed one.
XrResult LayerHarness::destroySession() {
    auto destroy = as<PFN_xrDestroySession>(lookup("xrDestroySession", instance));
    if (destroy == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    return destroy(session);
}

// The predicted display time is not carried over; endFrame submits the harness's own displayTime.
XrResult LayerHarness::waitFrame() {
    auto wait = as<PFN_xrWaitFrame>(lookup("xrWaitFrame", instance));
    if (wait == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    auto waitInfo = xrStruct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    auto frameState = xrStruct<XrFrameState>(XR_TYPE_FRAME_STATE);
    return wait(session, &waitInfo, &frameState);
}

XrResult LayerHarness::endFrame(uint32_t layerCount) {
    XrCompositionLayerProjection* layers = appLayers;
    // Up to 16 layers go in appLayers; from 17 on, moreLayers is sized to the count.
    if (layerCount > 16) {
        moreLayers.assign(layerCount, XrCompositionLayerProjection{});
        layers = moreLayers.data();
    }
    std::vector<const XrCompositionLayerBaseHeader*> pointers(layerCount);
    for (uint32_t i = 0; i < layerCount; ++i) {
        layers[i] = xrStruct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
        // Gives each layer its own space handle, so a test can tell them apart: layer 2 gets
        // 0x9002.
        layers[i].space = reinterpret_cast<XrSpace>(uint64_t{0x9000} + i);
        pointers[i] = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layers[i]);
    }
    auto info = xrStruct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    info.displayTime = displayTime;
    info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    info.layerCount = layerCount;
    info.layers = layerCount > 0 ? pointers.data() : nullptr;
    return endFrame(&info);
}

// Passes info on untouched, null included, so tests can submit malformed frames.
XrResult LayerHarness::endFrame(const XrFrameEndInfo* info) {
    auto end = as<PFN_xrEndFrame>(lookup("xrEndFrame", instance));
    if (end == nullptr)
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    const XrResult result = end(session, info);
    settleSaves();
    return result;
}

void LayerHarness::startSession() {
    start();
    createSession();
}

// Sets the state directly, without the shortcut, and zeroes the counters so they count from here.
void LayerHarness::switchOn() {
    std::lock_guard lock(layerState.hookMutex);
    layerState.overlayEnabled = true;
    layerState.injectedFrameCount = 0;
    layerState.detailLineCount = 0;
}

// Takes three frames, each with another key state: the letter down with Control and Shift, the
// letter up with both still held, then no keys at all.
void LayerHarness::pressShortcut(int letter) {
    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    hostctl::setKey(letter, true);
    endFrame();
    hostctl::setKey(letter, false);
    endFrame();
    hostctl::releaseAllKeys();
    endFrame();
}

// Expects writes to be held already. Returns true if, after 50 ms, the session's destruction had
// not returned and no swapchain had been destroyed.
bool LayerHarness::teardownWaitsForHeldWrites() {
    std::atomic<bool> destroyed{false};
    std::thread simulator([&] {
        destroySession();
        destroyed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool waited = !destroyed && fakeRuntime().count("xrDestroySwapchain") == 0;
    // Must come before the join: a teardown waiting for the held writes would otherwise never end,
    // and the join with it.
    hostctl::holdWrites(false);
    simulator.join();
    return waited;
}

void LayerHarness::settleSaves() {
    // While writes are held the saves cannot finish, so waiting would hang the test.
    if (hostctl::writesHeld())
        return;
    std::lock_guard<HookMutex> lock(layerState.hookMutex);
    waitForPanelSaves();
}

// A missing file reads as an empty string, just like an empty log. Binary mode keeps the CR LF
// pairs that logLines splits on.
std::string LayerHarness::logBytes() const {
    settleSaves();
    std::ifstream file(logPath(), std::ios::binary);
    if (!file)
        return {};
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> LayerHarness::logLines(std::size_t from) const {
    const std::string bytes = logBytes();
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // "a\r\nb\r\n" gives "a" and "b": begin moves from 0 to 3 to 6, the size, so no empty last
    // line appears. A tail without a line end still counts as a line.
    while (begin < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", begin);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(begin));
            break;
        }
        lines.push_back(bytes.substr(begin, end - begin));
        begin = end + 2;
    }
    if (from >= lines.size())
        return {};
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
}

std::vector<std::string> LayerHarness::logMessages(std::size_t from) const {
    std::vector<std::string> messages = logLines(from);
    // "[hh:mm:ss.mmm] " is 15 characters.
    for (std::string& line : messages)
        line = line.size() >= 15 ? line.substr(15) : std::string();
    return messages;
}

// Take the mark before an action and pass it as `from` to get only the lines written since.
std::size_t LayerHarness::logMark() const {
    return logLines().size();
}

std::string LayerHarness::logPath() const {
    return overlayFolder() + "/tamsell.log";
}

// Settles saves before giving the path, so the caller opens a finished file; logPath does not.
std::string LayerHarness::configPath() const {
    settleSaves();
    return overlayFolder() + "/vr_panel_config.txt";
}
