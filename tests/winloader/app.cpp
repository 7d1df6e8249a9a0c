// The simulator's stand-in in front of the real Khronos loader: linked against
// openxr_loader.dll like a real application, it makes an instance with
// XR_KHR_D3D11_enable, a session on a real Direct3D 11 device, switches the
// panel on with Ctrl+Shift+V through SendInput and runs frames with the
// application layers asked for. What reached the runtime is read back from
// the test runtime (tests/runtime/test_runtime.h) and checked against what was expected.
//
//   iRacingSim64DX11.exe --case NAME [--layer yes|no] [--panel yes|no]
//                        [--format N] [--swap-rb] [--app-layers K] [--frames N]
//
// --layer: whether the loader lists and loads Tamsell_Overlay.dll;
// --panel: whether the last frame carries the panel's quad after the app's
// layers (otherwise every frame must reach the runtime exactly as submitted);
// --format: the format of the panel's swapchain; --swap-rb: the panel's
// texture holds the test pattern with red and blue swapped (RGBA formats).
// Prints PASS/FAIL lines and "NAME: N passed, M failed".
#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_D3D11
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "../e2e/pictures.h"
#include "../runtime/test_runtime.h"

namespace {

constexpr const char* kLayerName = "XR_APILAYER_TAMSELL_overlay";
constexpr const char* kLayerLibrary = "Tamsell_Overlay.dll";

// What one run does and expects. layer and panel are separate because the layer can be loaded
// without its panel being shown; a format of 0 leaves the swapchain's format unchecked. The ranges
// of appLayers and frames are enforced by parse().
struct Options {
    std::string name = "case";
    bool layer = true;
    bool panel = true;
    int64_t format = 0;
    bool swapRedBlue = false;
    uint32_t appLayers = 1;
    uint32_t frames = 16;
};

// Zeroed, with its structure type set: what OpenXR asks of every input.
template <typename T>
T typed(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

int passed = 0;
int failed = 0;

// The detail is printed only for a failure. Flushing after each line keeps the results printed so
// far if a later call into the loader, layer or runtime brings the process down.
void check(bool ok, const std::string& what, const std::string& detail = "") {
    if (ok) {
        ++passed;
        std::printf("PASS: %s\n", what.c_str());
    } else {
        ++failed;
        std::printf("FAIL: %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // The one option without a value is tested first, so it may stand last on the command
        // line. Any other final argument, known or not, is refused by the next branch for lack of
        // a value.
        if (arg == "--swap-rb") {
            options.swapRedBlue = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--case") {
            options.name = argv[++i];
        } else if (arg == "--layer") {
            options.layer = std::string(argv[++i]) == "yes";
        } else if (arg == "--panel") {
            options.panel = std::string(argv[++i]) == "yes";
        } else if (arg == "--format") {
            options.format = std::strtoll(argv[++i], nullptr, 10);
        } else if (arg == "--app-layers") {
            options.appLayers = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--frames") {
            options.frames = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            return false;
        }
    }
    // Text that is not a number reads as 0, so it fails these ranges. The lower bound of 10 frames
    // leaves at least frames 6 to 9 after the key chord has been pressed and released in frames 3
    // to 5.
    return options.appLayers >= 1 && options.appLayers <= 4 && options.frames >= 10;
}

std::string resultText(XrResult result) {
    return "result " + std::to_string(static_cast<int>(result));
}

bool layerListed() {
    // Asks for the count first, then fills that many entries. Each entry needs its structure type
    // set beforehand, which copying one typed value into the whole vector does. No instance is
    // needed, and a failed call counts as not listed.
    uint32_t count = 0;
    if (XR_FAILED(xrEnumerateApiLayerProperties(0, &count, nullptr)))
        return false;
    std::vector<XrApiLayerProperties> layers(count, typed<XrApiLayerProperties>(XR_TYPE_API_LAYER_PROPERTIES));
    if (XR_FAILED(xrEnumerateApiLayerProperties(count, &count, layers.data())))
        return false;
    for (const XrApiLayerProperties& layer : layers) {
        if (std::strcmp(layer.layerName, kLayerName) == 0)
            return true;
    }
    return false;
}

void sendKeys(std::initializer_list<WORD> keys, bool up) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    }
    // One call for the whole list keeps the keys in the given order, with no other input slipped
    // in between them.
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

Picture expectedPicture(const Options& options) {
    Picture picture = testPattern(800, 450, PatternInterior::World);
    // Pixels are stored as blue, green, red, alpha, so exchanging bytes 0 and 2 turns (10, 20, 30,
    // 255) into (30, 20, 10, 255). That is how the pattern reads from a texture whose channels are
    // in RGBA order.
    if (options.swapRedBlue) {
        for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
            std::swap(picture.bgra[i], picture.bgra[i + 2]);
    }
    return picture;
}

// Every early return follows a failed check, so the counters already hold the failure and main()
// need not look at the return value. The order matters throughout: the layer list before the
// instance, the read-back before the instance is destroyed, the module check after it.
int run(const Options& options) {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    // WARP is Direct3D's software renderer; it lets the test run on a machine without a usable
    // graphics card. The first driver type that works is kept.
    const D3D_DRIVER_TYPE types[] = {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP};
    for (D3D_DRIVER_TYPE type : types) {
        if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device, nullptr,
                                        &context))) {
            break;
        }
    }
    check(device != nullptr, "a Direct3D 11 device");
    if (device == nullptr)
        return 1;

    check(layerListed() == options.layer,
          options.layer ? "the loader lists the layer registered by install.cmd" : "the loader lists no Tamsell layer");

    const char* extensions[] = {XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    XrInstanceCreateInfo createInfo = typed<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(createInfo.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "%s", "iRacing");
    createInfo.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    createInfo.enabledExtensionCount = 1;
    createInfo.enabledExtensionNames = extensions;
    XrInstance instance = XR_NULL_HANDLE;
    // The loader brings in the runtime and the layers during this call, so the module checks can
    // only come after it.
    const XrResult created = xrCreateInstance(&createInfo, &instance);
    check(XR_SUCCEEDED(created), "xrCreateInstance through the real loader", resultText(created));
    if (XR_FAILED(created))
        return 1;

    HMODULE runtimeModule = GetModuleHandleA(kTestRuntimeLibrary);
    check(runtimeModule != nullptr, "the loader loaded the test runtime");
    // GetModuleHandleA does not add a reference, so looking here does not keep the layer loaded
    // and spoil the check at the end that it is gone.
    check((GetModuleHandleA(kLayerLibrary) != nullptr) == options.layer,
          options.layer ? "the loader loaded Tamsell_Overlay.dll" : "Tamsell_Overlay.dll is not loaded");
    if (runtimeModule == nullptr)
        return 1;
    // The functions are looked up in the module the loader has already loaded, so they read the
    // state of the very copy that receives the frames.
    auto summaryOf = reinterpret_cast<PFN_testRuntimeSummary>(
        reinterpret_cast<void*>(GetProcAddress(runtimeModule, "testRuntimeSummary")));
    auto frameOf = reinterpret_cast<PFN_testRuntimeFrame>(
        reinterpret_cast<void*>(GetProcAddress(runtimeModule, "testRuntimeFrame")));
    auto readQuad = reinterpret_cast<PFN_testRuntimeReadQuad>(
        reinterpret_cast<void*>(GetProcAddress(runtimeModule, "testRuntimeReadQuad")));
    if (summaryOf == nullptr || frameOf == nullptr || readQuad == nullptr) {
        check(false, "the test runtime's read-back functions");
        return 1;
    }

    XrSystemGetInfo systemInfo = typed<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    // From here to the session's start, each step runs only if the one before succeeded, and
    // result keeps the first failure for the single check below.
    XrResult result = xrGetSystem(instance, &systemInfo, &system);
    PFN_xrGetD3D11GraphicsRequirementsKHR requirementsOf = nullptr;
    if (XR_SUCCEEDED(result)) {
        // Extension functions are not exported by the loader; they are found through an instance
        // that enabled the extension.
        result = xrGetInstanceProcAddr(instance, "xrGetD3D11GraphicsRequirementsKHR",
                                       reinterpret_cast<PFN_xrVoidFunction*>(&requirementsOf));
    }
    XrGraphicsRequirementsD3D11KHR requirements =
        typed<XrGraphicsRequirementsD3D11KHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR);
    // OpenXR demands this call before a Direct3D 11 session is created, even though the values
    // returned are not used here.
    if (XR_SUCCEEDED(result))
        result = requirementsOf(instance, system, &requirements);
    XrGraphicsBindingD3D11KHR binding = typed<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);
    binding.device = device;
    XrSessionCreateInfo sessionInfo = typed<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // The device reaches the runtime through the next chain; without the binding the session would
    // have no graphics device to work with.
    sessionInfo.next = &binding;
    sessionInfo.systemId = system;
    XrSession session = XR_NULL_HANDLE;
    if (XR_SUCCEEDED(result))
        result = xrCreateSession(instance, &sessionInfo, &session);
    XrSessionBeginInfo beginInfo = typed<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    beginInfo.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    if (XR_SUCCEEDED(result))
        result = xrBeginSession(session, &beginInfo);
    check(XR_SUCCEEDED(result), "system, graphics requirements, session and its start", resultText(result));
    if (XR_FAILED(result)) {
        xrDestroyInstance(instance);
        return 1;
    }

    // The application's own layers: projection layers the runtime records
    // by address, so that a frame passed on unchanged can be told apart.
    std::vector<XrCompositionLayerProjection> projections(
        options.appLayers, typed<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION));
    // Holds pointers into projections, which must therefore not grow or be moved from now on. The
    // same addresses are submitted in every frame and compared again after the loop.
    std::vector<const XrCompositionLayerBaseHeader*> appLayers;
    for (XrCompositionLayerProjection& projection : projections)
        appLayers.push_back(reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection));
    // One structure serves all frames, because its address is part of the check: a frame passed on
    // untouched arrives with a pointer to this very object.
    XrFrameEndInfo endInfo = typed<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    endInfo.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    endInfo.layerCount = options.appLayers;
    endInfo.layers = appLayers.data();

    // Failures are gathered into one text, giving one result line for the whole loop that still
    // names each frame that failed.
    std::string frameFailures;
    for (uint32_t i = 0; i < options.frames; ++i) {
        // Ctrl+Shift, then V on the next frame: the layer polls the keys at
        // each frame end and acts on the press of the letter.
        if (i == 3)
            sendKeys({VK_CONTROL, VK_SHIFT}, false);
        if (i == 4)
            sendKeys({'V'}, false);
        // V is down for the end of frame 4 only. Releasing the chord here also keeps the keys from
        // staying pressed on the desktop after the run.
        if (i == 5)
            sendKeys({'V', VK_SHIFT, VK_CONTROL}, true);
        XrFrameState frameState = typed<XrFrameState>(XR_TYPE_FRAME_STATE);
        XrResult frameResult = xrWaitFrame(session, nullptr, &frameState);
        if (XR_SUCCEEDED(frameResult))
            frameResult = xrBeginFrame(session, nullptr);
        endInfo.displayTime = frameState.predictedDisplayTime;
        if (XR_SUCCEEDED(frameResult))
            frameResult = xrEndFrame(session, &endInfo);
        // Compares with XR_SUCCESS itself, so a qualified success such as a pending session loss
        // counts as a failure too. After a failed step the rest of the frame is skipped, and the
        // result is that of the failed step.
        if (frameResult != XR_SUCCESS)
            frameFailures += " frame " + std::to_string(i) + ": " + resultText(frameResult) + ";";
    }
    check(frameFailures.empty(), "every frame succeeds (wait, begin, end)", frameFailures);

    TestRuntimeSummary summary{};
    summaryOf(&summary);
    check(summary.frames == options.frames, "the runtime received every frame",
          std::to_string(summary.frames) + " of " + std::to_string(options.frames));
    check(summary.violations == 0, "the runtime saw no broken rule", summary.firstViolation);

    std::string changed;
    for (uint32_t i = 0; i < summary.frames; ++i) {
        TestRuntimeFrame frame{};
        frameOf(i, &frame);
        // Addresses are compared, not contents: a faithful copy of the structure would count as
        // changed. The layer count is settled first, so the loop looks only at entries the frame
        // really had.
        bool same = frame.frameEndInfo == &endInfo && frame.layerCount == options.appLayers;
        for (uint32_t l = 0; same && l < options.appLayers; ++l)
            same = frame.firstLayers[l] == appLayers[l];
        if (!same)
            changed += " " + std::to_string(i);
    }
    TestRuntimeFrame last{};
    frameOf(summary.frames - 1, &last);
    if (options.panel) {
        // With 2 application layers the frame must hold 3, the application's own at 0 and 1 and
        // the quad at index 2. Later layers are drawn over earlier ones, so this order puts the
        // panel in front.
        bool appLayersFirst = last.layerCount == options.appLayers + 1;
        for (uint32_t l = 0; appLayersFirst && l < options.appLayers; ++l)
            appLayersFirst = last.firstLayers[l] == appLayers[l];
        check(appLayersFirst && last.quadIndex == static_cast<int32_t>(options.appLayers) && last.result == XR_SUCCESS,
              "after Ctrl+Shift+V the frame carries the app's layers, then the panel's quad",
              "layers " + std::to_string(last.layerCount) + ", quad at " + std::to_string(last.quadIndex) + ", " +
                  resultText(static_cast<XrResult>(last.result)));
        if (options.format != 0) {
            check(summary.lastSwapchainFormat == options.format,
                  "the panel's swapchain has format " + std::to_string(options.format),
                  "format " + std::to_string(summary.lastSwapchainFormat) + ", " +
                      std::to_string(summary.swapchainsRefused) + " refused");
        }
        // Room for the whole panel at four bytes a pixel, 1,440,000 bytes. If the read-back
        // returns 0, shown stays a default Picture and goes into the comparison like that.
        std::vector<uint8_t> pixels(800 * 450 * 4);
        uint32_t width = 0, height = 0;
        Picture shown;
        if (readQuad(pixels.data(), static_cast<uint32_t>(pixels.size()), &width, &height) != 0)
            shown = Picture{width, height, pixels};
        const std::string difference = pictureDifference(shown, expectedPicture(options));
        check(difference.empty(),
              options.swapRedBlue ? "the panel's texture is the test pattern, red and blue swapped for RGBA"
                                  : "the panel's texture is the test pattern, byte for byte",
              difference);
    } else {
        // Without the panel the demand is stricter: not just the last frame but every recorded one
        // must be unchanged, including those during and after the key chord where a loaded layer
        // could have reacted.
        check(changed.empty(), "every frame reaches the runtime exactly as submitted", "changed:" + changed);
        check(summary.acquireCalls == 0, "no swapchain image was acquired",
              std::to_string(summary.acquireCalls) + " acquired");
    }

    result = xrEndSession(session);
    if (XR_SUCCEEDED(result))
        result = xrDestroySession(session);
    check(XR_SUCCEEDED(result), "the session ends and is destroyed", resultText(result));
    // Comes after the last use of the read-back functions, since their code lives in the runtime's
    // module, which the loader holds for the instance.
    result = xrDestroyInstance(instance);
    check(XR_SUCCEEDED(result), "xrDestroyInstance", resultText(result));
    // The loader frees the layer with the instance.
    check(GetModuleHandleA(kLayerLibrary) == nullptr, "no Tamsell_Overlay.dll is left loaded after the instance");
    // The session was created on this device, so the references are given up only after session
    // and instance have been destroyed.
    context->Release();
    device->Release();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --case NAME [--layer yes|no] [--panel yes|no] [--format N] [--swap-rb] "
                     "[--app-layers 1-4] [--frames N>=10]\n",
                     argv[0]);
        // Exit code 2 means a bad command line and 1 a failed check, so a calling script can tell
        // the two apart.
        return 2;
    }
    // The outcome is taken from the counters rather than from the return value, so the summary
    // line is printed even when the run stopped early.
    run(options);
    std::printf("%s: %d passed, %d failed\n", options.name.c_str(), passed, failed);
    return failed == 0 ? 0 : 1;
}
