// End-to-end test of the real Tamsell_Overlay.dll under Wine: this program is
// the OpenXR loader, the runtime (real Direct3D 11 textures) and the
// simulator, and it drives the layer through real Windows input while the
// companion-app and telemetry tools run as separate processes.
//
//   iRacingSim64DX11.exe --dll DLL --tools DIR --out DIR [--scenario NAME]
//
// Scenarios: fresh (a prefix without the layer's folder), gate (run from a
// path without "iracing"), story (the whole story), mirror (a desktop window
// on the panel), program (the driver's program: two panels and bound keys),
// demo (a short session that leaves pictures and prints the log).
#include <shlobj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "checks.h"
#include "files.h"
#include "mirror_window.h"
#include "panels_story.h"
#include "png_file.h"
#include "story_support.h"
#include "tamsell_version.h"
#include "win_input.h"

namespace {

// These texts must match the layer's messages letter for letter: scenarioFresh compares the
// no-config and setup lines with whole messages by ==, so a change of wording in the layer has to
// be made here as well.
constexpr const char* kSetupDone = "Overlay LISTO. Swapchain=800x450 imagenes=3";
constexpr const char* kNoConfig = "LOAD: sin config previa, uso defaults.";
constexpr const char* kSavedWorld = "SAVE: configuracion guardada (modo world)";
constexpr const char* kTransition = "Frame de transicion (swapchain recreada): sin inyeccion.";
constexpr const char* kAppAbsent =
    "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.";
constexpr const char* kNoTelemetry = "AVISO: telemetria SDK no disponible (ancla al auto inactivo).";
constexpr const char* kUnloaded = "=== Tamsell_Overlay.dll DESCARGANDOSE ===";

// The head the runtime reports in car mode: turned 30 degrees to the left.
// A seated driver a little off the room's origin, turned 10 degrees right,
// so that the panel stays in the eye's view (the eye-view pictures).
const XrPosef kHeadPose{{0.0f, -0.08715574f, 0.0f, 0.9961947f}, {0.02f, 0.05f, 0.03f}};
// The head turned 15 degrees to the right, for the eye views of world and head mode.
const XrPosef kTurnedHead{{0.0f, -0.13052619f, 0.0f, 0.99144486f}, {0.02f, 0.0f, 0.0f}};

// Takes a point from head space to room space: rotate by the head's orientation, then add its
// position. With kTurnedHead the default panel centre (0.3, -0.12, -0.55) becomes about (0.452,
// -0.12, -0.454), which is where a panel held in VIEW space must be seen.
XrVector3f inHead(const XrPosef& head, const XrVector3f& point) {
    const XrVector3f turned = rotated(head.orientation, point);
    return {head.position.x + turned.x, head.position.y + turned.y, head.position.z + turned.z};
}

std::string executablePath() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// Gives an empty string when the info is as wanted, otherwise all its fields as text, so that one
// failed check shows what the layer asked for. Width and height come from the caller; the other
// fields are fixed, among them format 91, so this fits only a session in which that format is
// chosen.
std::string swapchainInfoDifference(const XrSwapchainCreateInfo& info, uint32_t width, uint32_t height) {
    char text[240];
    std::snprintf(
        text, sizeof text,
        "type %d next %p createFlags %llu usage 0x%llx format %lld samples %u %ux%u faces %u array %u mips %u",
        info.type, info.next, static_cast<unsigned long long>(info.createFlags),
        static_cast<unsigned long long>(info.usageFlags), static_cast<long long>(info.format), info.sampleCount,
        info.width, info.height, info.faceCount, info.arraySize, info.mipCount);
    const bool ok = info.type == XR_TYPE_SWAPCHAIN_CREATE_INFO && info.next == nullptr && info.createFlags == 0 &&
                    info.usageFlags == 0x21 && info.format == 91 && info.sampleCount == 1 && info.width == width &&
                    info.height == height && info.faceCount == 1 && info.arraySize == 1 && info.mipCount == 1;
    return ok ? std::string() : text;
}

XrExtent2Df quadSize(float scale, uint32_t width, uint32_t height) {
    const float quadWidth = 0.5f * scale;
    return {quadWidth, static_cast<float>(height) / static_cast<float>(width) * quadWidth};
}

// Space and swapchain are looked up at the moment of the call, so build the expectation after the
// session exists and after any change of swapchain. Without a swapchain the expected handle is
// XR_NULL_HANDLE. The layer flags are not set here: a caller that expects blending sets them
// itself.
QuadExpectation worldQuad(const XrPosef& pose, float tolerance, uint32_t width, uint32_t height, float scale = 1.0f) {
    QuadExpectation expected;
    expected.space = spaceOfType(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const RuntimeSwapchain* swapchain = currentSwapchain();
    expected.swapchain = swapchain ? swapchain->handle : XR_NULL_HANDLE;
    expected.width = static_cast<int32_t>(width);
    expected.height = static_cast<int32_t>(height);
    expected.pose = pose;
    expected.poseTolerance = tolerance;
    expected.size = quadSize(scale, width, height);
    return expected;
}

// Null when there is no shown frame or it carries no quad. The pointer belongs to one recorded
// frame, so callers fetch it again after running frames; an old one would describe an earlier
// state of the panel.
const XrCompositionLayerQuad* lastQuad() {
    const SubmittedFrame* frame = shownFrame();
    return frame ? frame->quad() : nullptr;
}

// The address of the frame end info tells who built it: the simulator's own structure means it was
// handed on as it was, another address means a copy was submitted instead.
std::string frameText(const SubmittedFrame& frame) {
    std::string text = std::to_string(frame.layers.size()) + " layers, result " + std::to_string(frame.result);
    text += frame.infoPointer == &simulator.frameInfo ? ", the simulator's own frame end info" : ", a copy";
    return text;
}

}  // namespace

// ---- Start and end of a process's use of the layer (the panels' story uses them too)

bool startLayer(const char* gateAnswer, bool logFolderExists, bool offerColourScale) {
    // Each step needs the one before it, so the first failure ends the start and the caller must
    // stop too. The order is device, runtime, layer library, then instance, because the instance
    // made through the layer is created by the runtime. gateAnswer does not steer the layer: it is
    // the answer the log is expected to show for this program's path.
    std::string description;
    const bool device = createDevice(description);
    check(device, "a real Direct3D 11 device (" + description + ")");
    if (!device)
        return false;
    std::string error;
    const bool runtimeLoaded = loadTestRuntime(error);
    check(runtimeLoaded, "the test runtime DLL beside the simulator, loaded and negotiated as the loader does it",
          error);
    if (!runtimeLoaded)
        return false;
    // The kind of list SteamVR offers: without 87.
    offerFormats({29, 91, 28});
    // Formats and this knob are set before the library is loaded and the instance made, so the
    // layer meets the chosen runtime from its first question on.
    runtimeKnobs().offerColourScale = offerColourScale ? 1 : 0;

    // Taken before the library is loaded: the load banner is written during the load and would
    // fall outside the checked range if the mark came later.
    const std::size_t mark = logMark();
    const bool loaded = loadLayerLibrary(options.dll, error);
    check(loaded, "LoadLibrary of the real Tamsell_Overlay.dll; its export xrNegotiateLoaderApiLayerInterface found",
          error);
    if (!loaded)
        return false;
    const bool instance = negotiateAndCreateInstance(error);
    check(instance, "negotiation and instance creation through the layer, as the loader makes them", error);
    if (!instance)
        return false;

    const XrNegotiateApiLayerRequest& request = simulator.request;
    check(simulator.negotiateResult == XR_SUCCESS && request.layerInterfaceVersion == 1 &&
              request.layerApiVersion == XR_MAKE_VERSION(1, 1, 43),
          "the negotiation answers interface version 1 and API version 1.1.43");
    check(runtime().createInfoNextWasNull && simulator.instance == runtime().instance,
          "the runtime created the instance with the layer's next-info chain advanced past the layer");
    // Comparing function addresses shows what the layer intercepts. An equal address means the
    // simulator will call the runtime directly; a different one means the call passes through the
    // layer first. The overlay works in xrEndFrame and xrWaitFrame, so those two must differ.
    check(
        layerLookup("xrBeginFrame") == runtimeFunction("xrBeginFrame") &&
            layerLookup("xrLocateSpace") == runtimeFunction("xrLocateSpace") &&
            layerLookup("xrEndFrame") != runtimeFunction("xrEndFrame") &&
            layerLookup("xrWaitFrame") != runtimeFunction("xrWaitFrame"),
        "the simulator gets the runtime's own xrBeginFrame and xrLocateSpace, the layer's xrEndFrame and xrWaitFrame");
    // logOrder answers with an empty string when the lines follow each other in this order after
    // the mark, otherwise with text that serves as the check's detail.
    const std::string order =
        logOrder(mark, {"=== Tamsell_Overlay.dll CARGADA (FASE 2) ===", "Version: " TAMSELL_VERSION,
                        "Proceso: " + executablePath() + " | iRacing=" + gateAnswer,
                        std::string("xrNegotiateLoaderApiLayerInterface OK (layer=") + kLayerName + ")",
                        "Capa vinculada. xrEndFrame/xrWaitFrame interceptados."});
    // Log lines are judged only if the caller says the folder is there; without it the log has
    // nowhere to lie, and its absence proves nothing about the layer.
    if (logFolderExists)
        check(order.empty(),
              std::string("the log: load banner, the process gate (iRacing=") + gateAnswer +
                  "), negotiation and the linked layer, in order",
              order);
    // The runtime is named in the simulator's log only; elsewhere the layer
    // asks the runtime nothing.
    const std::string runtimeLine = std::string("Runtime: ") + kTestRuntimeName + " 1.2.3";
    const bool inSimulator = std::string(gateAnswer) == "SI";
    // Comparing the two truth values covers both cases in one check: with SI the line must be
    // there, with NO it must be missing.
    if (logFolderExists)
        check(logHas(mark, runtimeLine) == inSimulator,
              inSimulator ? "right after instance creation the log names the runtime: " + runtimeLine
                          : std::string("outside the simulator the log does not name the runtime"),
              linesText(logSince(mark)));
    return true;
}

// The banner is looked for after the library is gone, so it must have reached the file by the time
// FreeLibrary returns. Sessions are normally destroyed before this; scenarioUnload leaves one
// alive on purpose.
void endLayer() {
    const std::size_t mark = logMark();
    unloadLayerLibrary();
    check(logHas(mark, kUnloaded), "FreeLibrary writes the unload banner", linesText(logSince(mark)));
}

// Judges a session by what the runtime recorded, not by what the layer logged. The records pile up
// until resetRuntimeRecords, so a story of several sessions resets them before each one; otherwise
// objects and calls of an earlier session would be judged again.
void checkTeardown(const std::string& what) {
    bool allGone = true;
    for (const RuntimeSwapchain& swapchain : runtime().swapchains)
        allGone = allGone && swapchain.destroyed;
    for (const RuntimeSpace& space : runtime().spaces)
        allGone = allGone && space.destroyed;
    // Positions in the call list stand for time. If the last space goes at index 7 and the session
    // at index 8, then 8 > 7 passes. If the session is never destroyed its index stays 0 and the
    // comparison fails, even with no swapchain or space recorded.
    std::size_t lastDestroy = 0, sessionDestroy = 0;
    for (std::size_t i = 0; i < runtime().lifecycleCalls.size(); ++i) {
        const std::string& call = runtime().lifecycleCalls[i];
        // Matched by prefix, so whatever follows the function's name in the record does not
        // matter. The session's entry is compared as a whole.
        if (call.rfind("xrDestroySwapchain", 0) == 0 || call.rfind("xrDestroySpace", 0) == 0)
            lastDestroy = i;
        if (call == "xrDestroySession")
            sessionDestroy = i;
    }
    std::string calls;
    for (const std::string& call : runtime().lifecycleCalls)
        calls += call + "; ";
    check(allGone && sessionDestroy > lastDestroy,
          what + ": every swapchain and space of the layer destroyed before the session", calls);
    std::string errors;
    for (const std::string& error : runtime().errors)
        errors += error + "; ";
    check(runtime().errors.empty(), what + ": the runtime saw no OpenXR rule broken", errors);
}

namespace {

// ---- Scenarios

// A prefix that has never seen the layer: the log's folder does not exist,
// and the simulator's process makes it at the loader's first call, so the
// log keeps every line from the load banner on.
void scenarioFresh() {
    heading("Fresh prefix: the layer's folder is made at the loader's first call");
    // This scenario needs a prefix of its own: its cleanup deletes the configuration file but not
    // the folder, so a second run in the same prefix fails here.
    check(!folderExists(configFolderPath()), "the prefix has no Documents\\iRacing\\TamsellOverlays folder yet");
    if (!startLayer("SI"))
        return;
    check(folderExists(configFolderPath()), "the negotiation created " + configFolderPath());
    check(layerLogPath() == configFolderPath() + "\\tamsell.log", "the log lies beside the configuration file",
          layerLogPath());
    const XrResult result = createSimulatorSession();
    check(result == XR_SUCCESS, "xrCreateSession succeeds");
    // Reading from 0 takes the whole log, which is right only because the folder, and the log with
    // it, did not exist before this run.
    const std::vector<std::string> lines = logSince(0);
    // The size test comes first because the next operands index the list; with fewer than two
    // lines, size() - 2 would wrap round. The last two lines are tied to their places, so a line
    // logged after setup fails the check too.
    check(lines.size() >= 6 && lines[0] == "=== Tamsell_Overlay.dll CARGADA (FASE 2) ===" &&
              lines[lines.size() - 2] == kNoConfig && lines.back() == kSetupDone,
          "the log starts with the load banner and holds every line up to the LOAD line, then Overlay LISTO",
          linesText(lines));
    const LogFile log = readLayerLog();
    check(log.wellFormed && !log.messages.empty(), "every log line is \"[hh:mm:ss.mmm] \" + message + CR LF",
          log.firstBadLine);

    const std::size_t mark = logMark();
    destroySimulatorSession();
    check(logHas(mark, kSavedWorld), "the teardown saves the placement", linesText(logSince(mark)));
    // The whole text is compared, so key order, line ends and number format all count: 0.3 is
    // written without trailing zeros, and the quaternion parts have at most six decimals here.
    std::string text;
    readWholeFile(configFilePath(), text);
    const std::string expected =
        "mode=world\r\nscale=1\r\npx=0.3\r\npy=-0.12\r\npz=-0.55\r\nqx=-0.069756\r\nqy=0\r\nqz=0\r\nqw=0.997564\r\n";
    check(text == expected, "the configuration file holds the default placement in its nine lines, CR LF",
          "file: [" + text + "]");
    checkTeardown("fresh session");
    endLayer();
    // Leaves no saved placement behind, since a later session would load it in place of the
    // defaults.
    removeFile(configFilePath());
}

// The same program outside a folder named iRacing: the layer passes
// everything on and touches nothing.
void scenarioGate() {
    heading("Process gate: a program outside iRacing");
    // The gate's answer depends on where this program lies, so the test first makes sure that its
    // path fits the scenario. Upper case is folded by hand for A to Z, which lets a folder named
    // iRacing count as well.
    std::string lower = executablePath();
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    check(lower.find("iracing") == std::string::npos, "this program's path holds no \"iracing\"", executablePath());
    createLogFolder();
    // A file from an earlier run may be there already, so the end of the scenario compares its
    // existence with this value and does not demand that it be absent.
    const bool configBefore = fileExists(configFilePath());
    if (!startLayer("NO"))
        return;
    const std::size_t mark = logMark();
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds through the closed layer");
    const std::string order = logOrder(
        mark, {"xrCreateSession OK. Inicializando overlay.", "Proceso no-iRacing: overlay desactivado (fail-closed)."});
    check(order.empty(), "the log says the overlay is off outside iRacing", order);
    check(runtime().spaces.empty() && runtime().swapchains.empty(), "the layer created no space and no swapchain");
    // In the simulator this shortcut switches the panel on, as storySessionOne shows. Here it has
    // to change nothing, and the loop below covers the frames it ran as well as the three after
    // it.
    shortcut('V');
    frames(3);
    bool unchanged = true;
    for (const SubmittedFrame& frame : runtime().frames)
        unchanged = unchanged && passedUnchanged(frame);
    check(unchanged, "every frame, also after Ctrl+Shift+V, reaches the runtime as the simulator submitted it");
    destroySimulatorSession();
    check(fileExists(configFilePath()) == configBefore, "no configuration file was written");
    endLayer();
}

// Session 1: setup, switch-on, pattern, head mode, a wait timeout, the
// companion app, a size change, withdrawal, edit mode, recenter, mouse,
// save and a rejected frame.
ULONG contextReferences();
// The immediate context's references before session 1: its uploads must leave them so.
ULONG contextReferencesBeforeStory = 0;

// Begins with no configuration file and leaves the panel switched on, in world mode, at the
// default pose and with the head straight. storyCompanion and the steps after it build on that
// state, so a change at the end here shows up as failures there.
void storySessionOne() {
    heading("Session 1: setup");
    resetRuntimeRecords();
    std::size_t mark = logMark();
    contextReferencesBeforeStory = contextReferences();
    const XrResult created = createSimulatorSession();
    check(
        created == XR_SUCCESS && simulator.session == runtime().session && runtime().sessionDevice == simulator.device,
        "xrCreateSession with the D3D11 binding reaches the runtime and returns its session");

    // Exactly two spaces are wanted. The identity pose is compared with == on purpose: these
    // numbers are handed over, not calculated, so no tolerance is needed.
    bool spacesOk = runtime().spaces.size() == 2;
    for (const RuntimeSpace& space : runtime().spaces) {
        const XrPosef& pose = space.info.poseInReferenceSpace;
        spacesOk = spacesOk && pose.orientation.x == 0 && pose.orientation.y == 0 && pose.orientation.z == 0 &&
                   pose.orientation.w == 1 && pose.position.x == 0 && pose.position.y == 0 && pose.position.z == 0;
    }
    spacesOk = spacesOk && spaceOfType(XR_REFERENCE_SPACE_TYPE_VIEW) && spaceOfType(XR_REFERENCE_SPACE_TYPE_LOCAL);
    check(spacesOk, "the layer created a VIEW and a LOCAL space, both with the identity pose");

    // The first swapchain is indexed only when the count is 1; with another count the count itself
    // becomes the problem text.
    const std::string infoProblem = runtime().swapchains.size() == 1
                                        ? swapchainInfoDifference(runtime().swapchains[0].info, 800, 450)
                                        : std::to_string(runtime().swapchains.size()) + " swapchains created";
    check(infoProblem.empty(),
          "the runtime received the quad swapchain: 800x450, format 91 (the sRGB BGRA one offered without 87), "
          "usage 0x21, 1 sample, 1 face/array/mip",
          infoProblem);

    std::string order =
        logOrder(mark, {"xrCreateSession OK. Inicializando overlay.", "D3D11 device capturado.",
                        "FORMATOS del runtime: 29, 91, 28", "FORMATO elegido: 91 (B8G8R8A8_UNORM_SRGB)",
                        "Swapchain del quad -> 800x450 (3 imagenes).", kNoTelemetry, kAppAbsent, kSetupDone});
    check(order.empty(),
          "the log holds the setup lines in order (the runtime's formats and the choice, telemetry and app absent)",
          order);
    // A second pass over the same log, because the first list leaves the LOAD line out. It places
    // that line between the missing companion app and the end of setup.
    order = logOrder(mark, {kAppAbsent, kNoConfig, kSetupDone});
    check(order.empty(), "without a configuration file setup logs the LOAD line before Overlay LISTO", order);
    const LogFile log = readLayerLog();
    check(log.wellFormed, "every log line is \"[hh:mm:ss.mmm] \" + message + CR LF", log.firstBadLine);

    heading("Session 1: switch-on and the test pattern");
    frames(3);
    // Indexes 0 and 2 are this session's first and third frames, counted from the reset at the top
    // of the function.
    check(passedUnchanged(runtime().frames[0]) && passedUnchanged(runtime().frames[2]),
          "after setup the panel is off: frames reach the runtime unchanged");
    mark = logMark();
    // shortcut returns the index of the frame in which the keys took effect. That frame still goes
    // out without the panel, because the swapchain has just been recreated; the frame after it is
    // the first to carry the quad.
    const std::size_t fired = shortcut('V');
    check(passedUnchanged(runtime().frames[fired]) && logOrder(mark, {"TOGGLE -> ON", kTransition}).empty(),
          "Ctrl+Shift+V through SendInput: TOGGLE -> ON, then one transition frame without the panel",
          frameText(runtime().frames[fired]) + linesText(logSince(mark)));
    const std::size_t first = frame();
    const SubmittedFrame& shown = runtime().frames[first];
    // carriesPanel is asked first, since quad() is dereferenced in the other branch and is null
    // for a frame without a panel.
    const std::string quadProblem =
        carriesPanel(shown) ? quadDifference(*shown.quad(), worldQuad(kDefaultPose, 0.0f, 800, 450)) : frameText(shown);
    check(quadProblem.empty(),
          "the next frame carries the quad last: type 36, flags 0, both eyes, rect 0,0,800,450, 0.5 x 0.28125 m, "
          "pose (0.3,-0.12,-0.55) (-0.069756,0,0,0.997564) in LOCAL",
          quadProblem);
    check(logHas(mark, "INJECT #1 acq=0 wait=0 layers=2 tex=800x450 mode=0 pos(0.300000,-0.120000,-0.550000)"),
          "the first injected frame's report line", linesText(logSince(mark)));
    const Picture yellow = testPattern(800, 450, PatternInterior::World);
    std::string difference = shownDifference(yellow);
    check(difference.empty(), "the image the quad names holds the test pattern byte for byte (yellow, frame, corners)",
          difference);
    // A shown frame proves only the one image it names. The swapchain has three images, so three
    // further frames give each one its turn to be painted before all are compared.
    frames(3);
    difference = allImagesDifference(yellow);
    check(difference.empty(), "after three more frames every image of the swapchain holds the pattern", difference);
    saveShownPng("pattern_world_800x450.png");
    std::string eye = eyeViewDifference("eye_world.png", kDefaultPose.position);
    check(eye.empty(), "eye view, world mode: the panel's centre lands where the pose math puts it", eye);
    // With the head straight at the origin, world and head mode look the same. Turning it tells
    // them apart: in world mode the expected centre stays at the default position, while in head
    // mode it is passed through inHead.
    runtimeKnobs().headPose = kTurnedHead;
    frame();
    eye = eyeViewDifference("eye_world_head_turned.png", kDefaultPose.position);
    check(eye.empty(), "eye view, world mode, head turned 15 degrees right: the panel stays in the room", eye);

    heading("Session 1: head mode");
    mark = logMark();
    shortcut('M');
    frame();
    const XrCompositionLayerQuad* quad = lastQuad();
    check(logHas(mark, "MODO -> CABEZA (diag)") && quad && quad->space == spaceOfType(XR_REFERENCE_SPACE_TYPE_VIEW) &&
              poseNear(quad->pose, kDefaultPose, 0),
          "Ctrl+Shift+M: head mode, the same pose in the VIEW space");
    check(shownDifference(yellow).empty(), "head mode keeps the yellow pattern");
    eye = eyeViewDifference("eye_head_head_turned.png", inHead(kTurnedHead, kDefaultPose.position));
    check(eye.empty(), "eye view, head mode, head turned: the panel turns with the head", eye);
    // Head straight again, so that the eye views that follow in this session do not inherit the
    // turn.
    runtimeKnobs().headPose = XrPosef{{0, 0, 0, 1}, {0, 0, 0}};
    mark = logMark();
    shortcut('M');
    frame();
    quad = lastQuad();
    check(logHas(mark, "MODO -> MUNDO") && quad && quad->space == spaceOfType(XR_REFERENCE_SPACE_TYPE_LOCAL),
          "Ctrl+Shift+M again: back to world mode in LOCAL");

    heading("Session 1: an image wait that times out");
    // Only the next wait times out. In OpenXR a timed-out image stays acquired and must be waited
    // on again before it can be released. Hence the counts below: 1 acquire and 0 releases before
    // the first frame, 0 acquires and 1 release before the second.
    runtimeKnobs().nextWaitResult = XR_TIMEOUT_EXPIRED;
    const std::size_t timedOut = frame();
    const std::size_t after = frame();
    check(passedUnchanged(runtime().frames[timedOut]) && runtime().frames[timedOut].acquiresBefore == 1 &&
              runtime().frames[timedOut].releasesBefore == 0,
          "XR_TIMEOUT_EXPIRED: that frame goes without the panel and the image is not released");
    check(carriesPanel(runtime().frames[after]) && runtime().frames[after].acquiresBefore == 0 &&
              runtime().frames[after].releasesBefore == 1,
          "the next frame waits on the same image again instead of acquiring another, and shows the panel");
}

void storyCompanion() {
    heading("Session 1: the companion app (tamsell-publish as a separate process)");
    const Picture picture800 = companionPicture(800, 450, 0);
    const Picture picture640 = companionPicture(640, 360, 1);
    // Both files must exist before the tool starts, as it gets only their paths. Two sizes and two
    // different pictures make sure that neither can be mistaken for the other.
    const bool inputs = writePng(outPath("input_companion_800x450.png"), picture800.bgra, 800, 450) &&
                        writePng(outPath("input_companion_640x360.png"), picture640.bgra, 640, 360);
    check(inputs, "the pictures for the companion tool are written (PNG, alpha from 0 to 255)");

    std::size_t mark = logMark();
    const int publisher =
        startTool("tamsell-publish", "--image \"" + outPath("input_companion_800x450.png") + "\" --seconds 90");
    check(publisher >= 0, "tamsell-publish started");
    // Frames keep running while the test waits, because the layer looks for the app from within
    // the calls it intercepts. The limit of 8 s leaves room for its retry period and for the start
    // of another process.
    const bool connected = framesUntil([&] { return logHas(mark, "App conectada (retry)."); }, 8000);
    check(connected, "within the retry period the layer connects: App conectada (retry).", linesText(logSince(mark)));
    frame();
    // The PNG has alpha: tamsell-publish premultiplies it and sets the flag,
    // and the layer keeps it, so the quad blends it.
    std::string difference = shownDifference(premultiplied(picture800));
    check(difference.empty(),
          "the texture shows the published 800x450 picture byte for byte, premultiplied by its alpha", difference);
    const XrCompositionLayerQuad* blended = lastQuad();
    check(blended != nullptr && blended->layerFlags == XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT,
          "the quad goes out with the alpha bit alone (premultiplied colour)",
          blended ? "layerFlags " + std::to_string(blended->layerFlags) : "no quad");
    frames(3);
    difference = allImagesDifference(premultiplied(picture800));
    check(difference.empty(), "every image of the swapchain gets the picture", difference);
    // The count is for the whole session: the first companion picture has the 800x450 size of the
    // existing images, so a second entry would mean a needless recreation.
    check(runtime().swapchains.size() == 1, "a picture of the panel's size needs no new swapchain");
    saveShownPng("companion_800x450.png");

    heading("Session 1: the companion picture changes size to 640x360");
    mark = logMark();
    // The first publisher still holds the section: a second one needs --force.
    startTool("tamsell-publish", "--force --image \"" + outPath("input_companion_640x360.png") + "\" --seconds 90");
    // Marks where the change of picture begins. Every frame from here until the new size shows is
    // searched for a missing quad, since a gap of even one frame would be seen as a flicker in the
    // headset.
    const std::size_t framesBefore = runtime().frames.size();
    const auto smallerShown = [] {
        const XrCompositionLayerQuad* quad = lastQuad();
        return quad != nullptr && quad->subImage.imageRect.extent.width == 640;
    };
    const bool taken = framesUntil(smallerShown, 8000);
    check(taken && runtime().swapchains.size() == 1, "a smaller picture keeps the swapchain: no new one is asked for",
          std::to_string(runtime().swapchains.size()) + " swapchains");
    std::size_t withoutPanel = 0;
    for (std::size_t i = framesBefore; i < runtime().frames.size(); ++i)
        withoutPanel += runtime().frames[i].quad() == nullptr ? 1 : 0;
    check(withoutPanel == 0, "every frame meanwhile carries the panel", std::to_string(withoutPanel) + " without");
    // Skipped when the new size never arrived: the check above has failed already, and comparing
    // the old picture would only repeat that.
    if (taken) {
        const XrCompositionLayerQuad* quad = lastQuad();
        // The quad names a 640x360 part of images that stay 800x450. Its size in metres does not
        // change, as 360 / 640 x 0.5 is again 0.28125. The alpha flag is added by hand because
        // worldQuad leaves the flags alone.
        QuadExpectation expected = worldQuad(kDefaultPose, 0.0f, 640, 360);
        expected.layerFlags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
        const std::string quadProblem = quad ? quadDifference(*quad, expected) : "no quad";
        check(quadProblem.empty(),
              "the quad shows the picture's rectangle of the 800x450 images: 640x360, 0.5 x 0.28125 m", quadProblem);
        difference = shownDifference(premultiplied(picture640));
        check(difference.empty(), "the rectangle shows the 640x360 picture byte for byte", difference);
        frames(3);
        saveShownPng("companion_640x360.png");
    }

    heading("Session 1: the companion app withdraws its picture (--inactive)");
    startTool("tamsell-publish", "--inactive --seconds 2");
    CompanionHeader header;
    // First the shared section is watched until it says inactive, then two frames let the layer
    // notice it. Looking at the panel straight away could still find the old picture.
    const bool withdrawn = waitForSection([&] { return readCompanionHeader(header) && header.active == 0; }, 8000);
    frames(2);
    // The pattern is expected at 640x360, not 800x450: the panel keeps the size of the last
    // picture. The edit and mouse steps rely on this size too.
    difference = shownDifference(testPattern(640, 360, PatternInterior::World));
    check(withdrawn && difference.empty(), "the panel falls back to the yellow test pattern at 640x360", difference);
    saveShownPng("pattern_world_640x360.png");
}

// The sample companion app of examples/, built from plain C on the public
// writer header: its recenter request and its pictures reach the panel.
void storySampleCompanion() {
    heading("Session 1: the sample companion app in C (examples/)");
    const std::size_t mark = logMark();
    const int sample = startProgram(options.tools + "\\..\\examples", "tamsell-sample-companion", "5");
    check(sample >= 0, "tamsell-sample-companion started");
    const bool recentered =
        framesUntil([&] { return logHas(mark, "RECENTER -> posicion persistida restaurada."); }, 8000);
    check(recentered, "its one recenter request recenters the panel", linesText(logSince(mark)));

    // The picture the sample has published, as its section holds it.
    auto published = [](Picture& picture, uint32_t& seq) {
        CompanionHeader header;
        std::vector<uint8_t> bytes;
        // False until the section holds an active 640x360 picture with all of its 921,600 pixel
        // bytes. Header and pixels are read one after the other, so a picture replaced in between
        // may not match the panel; the caller's comparison then fails and framesUntil tries again.
        if (!readCompanionHeader(header) || header.active == 0 || header.width != 640 || header.height != 360 ||
            !readSection(kCompanionSection, TAMSELL_OVERLAY_OFFSET_PIXELS + 640 * 360 * 4, bytes)) {
            return false;
        }
        seq = header.frameSeq;
        picture.width = 640;
        picture.height = 360;
        picture.bgra.assign(bytes.begin() + TAMSELL_OVERLAY_OFFSET_PIXELS, bytes.end());
        return true;
    };
    // The sample premultiplies and sets the flag: the layer takes its bytes
    // as they are, alpha included.
    Picture first, second;
    uint32_t firstSeq = 0, secondSeq = 0;
    // The section is read afresh on each try, then compared with the panel. Reading it only once
    // could leave the test waiting for a picture that the sample has already replaced.
    bool shown = framesUntil([&] { return published(first, firstSeq) && shownDifference(first).empty(); }, 8000);
    check(shown, "the panel shows the sample's 640x360 picture byte for byte, its transparent corner too");
    const XrCompositionLayerQuad* blended = lastQuad();
    // The top right pixel is number 639 of the first row, and its alpha is the fourth of its
    // bytes: 639 x 4 + 3 = 2559. The size test before it keeps the index inside the buffer.
    check(blended != nullptr && blended->layerFlags == XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT &&
              first.bgra.size() > 639 * 4 + 3 && first.bgra[639 * 4 + 3] == 0,
          "its top right pixel is invisible (alpha 0) and the quad carries the alpha bit",
          blended ? "layerFlags " + std::to_string(blended->layerFlags) : "no quad");
    saveShownPng("sample_companion_640x360.png");
    const std::string eye = eyeViewDifference("eye_sample_companion.png", kDefaultPose.position);
    check(eye.empty(), "eye view of the sample's picture on the panel: its centre where the pose math puts it", eye);
    // A new sequence number alone is not enough, so the two pictures are also compared below and
    // must differ; the sample might otherwise count up while sending the same pixels.
    shown = framesUntil(
        [&] { return published(second, secondSeq) && secondSeq != firstSeq && shownDifference(second).empty(); }, 4000);
    check(shown && !pictureDifference(second, first).empty(),
          "within a second or so the panel shows its next, different picture");

    CompanionHeader header;
    // The sample ends by itself, so nothing is stopped here; the wait of 10 s covers the rest of
    // its run.
    const bool withdrawn = waitForSection([&] { return readCompanionHeader(header) && header.active == 0; }, 10000);
    frames(2);
    const std::string difference = shownDifference(testPattern(640, 360, PatternInterior::World));
    check(withdrawn && difference.empty(), "when it ends it withdraws its picture: the yellow pattern again",
          difference);
}

void storyEditAndRecenter() {
    heading("Session 1: edit mode, a nudge and a recenter from the companion app");
    std::size_t mark = logMark();
    const std::size_t fired = shortcut('E');
    const XrCompositionLayerQuad* quad = lastQuad();
    check(logHas(mark, "EDIT -> ON (raton).") && carriesPanel(runtime().frames[fired]), "Ctrl+Shift+E: edit mode on",
          linesText(logSince(mark)));
    std::string difference = shownDifference(testPattern(640, 360, PatternInterior::Edit));
    check(difference.empty(), "edit mode paints the orange pattern", difference);
    saveShownPng("pattern_edit_640x360.png");
    const std::string eye = eyeViewDifference("eye_edit.png", kDefaultPose.position);
    check(eye.empty(), "eye view, edit mode: the panel's centre where the pose math puts it", eye);
    XrPosef turned = kDefaultPose;
    // The turn is multiplied on the right, which makes it a turn about the panel's own Y axis.
    // With the factors swapped it would turn about the room's Y axis and give another pose, as the
    // default pose is already tilted about X.
    turned.orientation = quatProduct(kDefaultPose.orientation, aboutY(2.0));
    check(quad && poseNear(quad->pose, turned, 1e-5),
          "the E of the shortcut also nudges: the panel turns 2 degrees about its own Y axis",
          quad ? poseText(quad->pose) : "no quad");

    // The key is down for exactly one frame and up in the next, so one step of 0.02 m is expected.
    // Further frames with the key down could add more movement.
    keysDown({VK_RIGHT});
    frame();
    keysUp({VK_RIGHT});
    frame();
    quad = lastQuad();
    // Built on the turned pose and not on the default, since the turn from the shortcut is still
    // in place.
    XrPosef nudged = turned;
    nudged.position.x += 0.02f;
    check(quad && poseNear(quad->pose, nudged, 1e-6), "a tap on the right arrow moves the panel 0.02 m along LOCAL x",
          quad ? poseText(quad->pose) : "no quad");

    mark = logMark();
    startTool("tamsell-publish", "--recenter --seconds 2");
    const bool recentered =
        framesUntil([&] { return logHas(mark, "RECENTER -> posicion persistida restaurada."); }, 8000);
    frame();
    quad = lastQuad();
    // Nothing has been saved by shortcut or mouse yet and no file existed at setup, so the
    // placement that comes back is the default one. Both the turn and the nudge must be gone,
    // hence the tight tolerance.
    check(recentered && quad && poseNear(quad->pose, kDefaultPose, 1e-7),
          "tamsell-publish --recenter: RECENTER line and the saved (default) placement back",
          quad ? poseText(quad->pose) + linesText(logSince(mark)) : "no quad");
}

void storyMouse() {
    heading("Session 1: mouse gestures in edit mode (SendInput)");
    const XrCompositionLayerQuad* quad = lastQuad();
    const XrPosef start = quad ? quad->pose : kDefaultPose;
    // The drags below use absolute positions that start at 400,300, where scenarioStory put the
    // cursor before the layer was loaded.
    check(cursorAt(400, 300), "the cursor stands where it was placed (400,300)");
    std::size_t mark = logMark();
    // The button goes down first, then a move of 20 pixels begins the drag, and only the move from
    // 420 to 545 counts. Those 125 pixels give 0.1 m, or 0.0008 m a pixel. A frame runs after each
    // input so that the layer sees every step.
    mouseButton(MouseButton::Left, true);
    frame();
    moveCursor(420, 300);
    frame();
    moveCursor(545, 300);
    frame();
    quad = lastQuad();
    XrPosef moved = start;
    // The panel moves along its own right axis, not the room's. After the recenter its orientation
    // is only a tilt about X, which leaves that axis at (1, 0, 0), so x goes from 0.3 to 0.4 while
    // y and z stay.
    const XrVector3f right = rotated(start.orientation, {1, 0, 0});
    moved.position = {start.position.x + 0.1f * right.x, start.position.y + 0.1f * right.y,
                      start.position.z + 0.1f * right.z};
    check(quad && poseNear(quad->pose, moved, 2e-5),
          "a left drag of 125 pixels after its start moves the panel 0.1 m along its own right axis",
          quad ? poseText(quad->pose) : "no quad");
    mouseButton(MouseButton::Left, false);
    frame();
    check(logHas(mark, "LMB soltado: posicion guardada."), "releasing the left button logs the saved position",
          linesText(logSince(mark)));

    mark = logMark();
    // Same pattern as the left drag: 545 to 565 begins it, 565 to 665 counts. The 100 pixels raise
    // the scale from 1 to 1.4, and the expected 640x360 quad is 0.7 x 0.39375 m.
    mouseButton(MouseButton::Right, true);
    frame();
    moveCursor(565, 300);
    frame();
    moveCursor(665, 300);
    frame();
    quad = lastQuad();
    const XrExtent2Df size = quadSize(1.4f, 640, 360);
    check(
        quad && std::fabs(quad->size.width - size.width) < 1e-5f && std::fabs(quad->size.height - size.height) < 1e-5f,
        "a right drag of 100 pixels to the right scales the panel to 1.4 (0.7 m wide)");
    mouseButton(MouseButton::Right, false);
    frame();
    check(logHas(mark, "RMB soltado: escala/distancia guardada."), "releasing the right button logs the saved scale",
          linesText(logSince(mark)));

    mark = logMark();
    // Edit mode has to end here: storySaveAndReject saves and compares the panel in world mode,
    // and session 2 later expects the moved pose and the scale of 1.4 from this step.
    shortcut('E');
    const std::string difference = shownDifference(testPattern(640, 360, PatternInterior::World));
    check(logHas(mark, "EDIT -> OFF (guardado).") && difference.empty(),
          "Ctrl+Shift+E again: edit mode off, the yellow pattern back", difference + linesText(logSince(mark)));
}

void storySaveAndReject() {
    heading("Session 1: Ctrl+Shift+S saves the configuration file");
    std::size_t mark = logMark();
    shortcut('S');
    frame();
    // The file is read only after the SAVE line has appeared; reading it sooner could find the
    // state from before the save.
    awaitLogLine(mark, kSavedWorld);
    const XrCompositionLayerQuad* quad = lastQuad();
    std::string text;
    const bool read = readWholeFile(configFilePath(), text);
    // The expected text is made from the quad the runtime received, so all earlier gestures are
    // included without being added up again. The scale is recovered from the width: 0.7 / 0.5 =
    // 1.4.
    const std::string expected = quad ? worldConfigText(quad->size.width / 0.5f, quad->pose) : "";
    check(logHas(mark, kSavedWorld), "the SAVE line", linesText(logSince(mark)));
    check(read && quad && text == expected,
          "the file " + configFilePath() + " holds mode, scale and pose of the panel shown, nine lines, CR LF",
          "file: [" + text + "]\n      expected: [" + expected + "]");

    heading("Session 1: a save while another program holds the file open (C runtime sharing)");
    // fopen shares reading and writing but not deletion: the atomic replace
    // is refused, the rewrite in place is not.
    std::FILE* holder = std::fopen(configFilePath().c_str(), "r+b");
    check(holder != nullptr, "another program opens " + configFilePath() + " with fopen");
    if (holder != nullptr) {
        // Spoils the start of the file so that a save which wrote nothing is found out: without
        // this, the earlier correct content would pass the comparison. The flush moves the text
        // out of the C runtime's buffer before the layer saves.
        std::fputs("mode=junk\r\n", holder);
        std::fflush(holder);
    }
    mark = logMark();
    shortcut('S');
    awaitLogLine(mark, kSavedWorld);
    // readWholeFile leaves its output alone when it cannot open the file, so the earlier text,
    // which would match, must not remain here.
    text.clear();
    const bool reread = readWholeFile(configFilePath(), text);
    // Closed only after the save and the second read, so that both happen while the file is held
    // open.
    if (holder != nullptr)
        std::fclose(holder);
    bool saveError = false;
    for (const std::string& line : logSince(mark))
        saveError = saveError || line.rfind("SAVE: error", 0) == 0;
    check(logHas(mark, kSavedWorld) && !saveError, "the save still succeeds: the SAVE line, no error line",
          linesText(logSince(mark)));
    check(reread && text == expected, "the held file was rewritten in place with the placement, nine lines, CR LF",
          "file: [" + text + "]\n      expected: [" + expected + "]");

    heading("Session 1: a frame the runtime rejects");
    mark = logMark();
    // Fails the next xrEndFrame only. runSimulatorFrame is used in place of frame() because the
    // result seen by the simulator is what matters: the layer must hand the failure on and not
    // hide it.
    runtimeKnobs().failNextEndFrame = XR_ERROR_LAYER_LIMIT_EXCEEDED;
    const XrResult rejected = runSimulatorFrame();
    check(rejected == XR_ERROR_LAYER_LIMIT_EXCEEDED && carriesPanel(runtime().frames.back()),
          "the simulator sees the runtime's failure of the frame that carried the panel");
    check(logHas(mark,
                 "xrEndFrame fallo (codigo -24): overlay DESACTIVADO por seguridad (Ctrl+Shift+V para reintentar)."),
          "the failure guard's line", linesText(logSince(mark)));
    const std::size_t next = frame();
    check(passedUnchanged(runtime().frames[next]), "later frames pass unchanged: the panel is off");
    mark = logMark();
    // Unlike the first switch-on of the session, no transition frame is expected: the very frame
    // of the shortcut must carry the panel. The report counter starts at #1 again, and the
    // position is taken from the quad because the gestures have moved it.
    const std::size_t fired = shortcut('V');
    quad = lastQuad();
    const std::string report = quad ? "INJECT #1 acq=0 wait=0 layers=2 tex=640x360 mode=0 pos(" +
                                          fixed6(quad->pose.position.x) + "," + fixed6(quad->pose.position.y) + "," +
                                          fixed6(quad->pose.position.z) + ")"
                                    : "";
    check(carriesPanel(runtime().frames[fired]) && logOrder(mark, {"TOGGLE -> ON", report}).empty(),
          "Ctrl+Shift+V switches it on again at once, and the report lines count from #1", linesText(logSince(mark)));
}

void storyEndSessionOne() {
    heading("Session 1: xrDestroySession");
    // Measured while the session is still alive, so that a reference kept by an upload is seen and
    // not hidden by the cleanup that follows. The value to match was taken before the session was
    // created.
    const ULONG references = contextReferences();
    check(references == contextReferencesBeforeStory,
          "the session's uploads took the immediate context and gave it back each time",
          std::to_string(contextReferencesBeforeStory) + " -> " + std::to_string(references));
    const std::size_t mark = logMark();
    check(destroySimulatorSession() == XR_SUCCESS, "xrDestroySession through the layer succeeds");
    check(logHas(mark, kSavedWorld), "the teardown saves the placement", linesText(logSince(mark)));
    checkTeardown("session 1");
    // Session 2 expects to find no companion app, so the publishers must be gone before it starts.
    stopAllTools();
}

// Uses the file that session 1 left at its teardown; the expected pose and scale are read from
// that file here, apart from the layer's own reading.
void storySessionTwo() {
    heading("Session 2: the saved placement comes back");
    std::string text;
    readWholeFile(configFilePath(), text);
    const std::map<std::string, float> saved = configValues(text);
    const auto value = [&](const char* key) {
        // The keys include their equals sign. A missing key becomes NAN, and a comparison with NAN
        // is false, so a file without a scale fails the check below.
        const auto it = saved.find(key);
        return it == saved.end() ? NAN : it->second;
    };
    // An XrPosef holds its orientation before its position, so the four q values come first
    // although the file lists them last.
    XrPosef pose{{value("qx="), value("qy="), value("qz="), value("qw=")}, {value("px="), value("py="), value("pz=")}};
    const float scale = value("scale=");
    // If the file held the defaults, a layer that never loaded it would pass the rest of this
    // session. The pose and scale must therefore differ clearly first.
    check(!poseNear(pose, kDefaultPose, 1e-3) && std::fabs(scale - 1.4f) < 1e-6f,
          "the saved file differs from the defaults (moved, scale 1.4)", "file: [" + text + "]");

    // This time a runtime that offers only the RGBA pair.
    offerFormats({28, 29});
    resetRuntimeRecords();
    std::size_t mark = logMark();
    createSimulatorSession();
    check(runtime().swapchains.size() == 1 && runtime().swapchains[0].info.format == 29 &&
              logHas(mark, "FORMATO elegido: 29 (R8G8B8A8_UNORM_SRGB)"),
          "a runtime offering only 28 and 29 gets a swapchain of format 29", linesText(logSince(mark)));
    const std::string order = logOrder(mark, {kAppAbsent, "LOAD: config cargada (modo world)", kSetupDone});
    check(order.empty(), "setup loads the file: LOAD: config cargada (modo world)", order);
    shortcut('V');
    frame();
    const XrCompositionLayerQuad* quad = lastQuad();
    // The size is 800x450 again since no app gives a picture, and at scale 1.4 that is 0.7 x
    // 0.39375 m. The small tolerance allows for numbers that went through text.
    const std::string quadProblem = quad ? quadDifference(*quad, worldQuad(pose, 1e-6f, 800, 450, scale)) : "no quad";
    check(quadProblem.empty(), "the new session shows the panel at the saved pose and scale, 800x450 again",
          quadProblem);
    // testPattern gives bytes in the order B, G, R, A. Swapping the first and third byte of each
    // pixel gives R, G, B, A, the order of format 29; green and alpha stay in place.
    Picture inRgbaOrder = testPattern(800, 450, PatternInterior::World);
    for (std::size_t i = 0; i + 3 < inRgbaOrder.bgra.size(); i += 4)
        std::swap(inRgbaOrder.bgra[i], inRgbaOrder.bgra[i + 2]);
    const std::string difference = shownDifference(inRgbaOrder);
    check(difference.empty(),
          "with no companion app the panel shows the yellow pattern, red and blue in the RGBA texture's order",
          difference);
    destroySimulatorSession();
    checkTeardown("session 2");
    // The format list outlives the session, so the usual one is put back for session 3.
    offerFormats({29, 91, 28});
}

void storySessionThree() {
    heading("Session 3: car mode with tamsell-telemetry as a separate process");
    // Started before the session, and waited for until its values change, because setup is
    // expected to open the telemetry and list its variables.
    const int still = startTool("tamsell-telemetry", "--motion still --pos 0.1,0.6,-0.05 --hz 90 --seconds 90");
    const bool ticking = still >= 0 && waitForSection(telemetryTicking, 8000);
    check(ticking, "tamsell-telemetry publishes Local\\IRSDKMemMapFileName");

    resetRuntimeRecords();
    runtimeKnobs().headPose = kHeadPose;
    std::size_t mark = logMark();
    createSimulatorSession();
    std::string order = logOrder(
        mark,
        {"SDK telemetria: 5 vars. VarNames: DriverHeadPosX;DriverHeadPosY;DriverHeadPosZ;DriverHeadOrientation;"
         "PlayerCar_CarIdx;",
         "SDK vars encontradas: DriverHeadPosX=SI Y=SI Z=SI HeadOrient=SI PlayerCarIdx=SI", kAppAbsent, kSetupDone});
    check(order.empty(), "setup opens the telemetry and reports its variables", order);
    shortcut('V');
    frame();
    const XrCompositionLayerQuad* quad = lastQuad();
    // The pose just before fixing. Every later movement in this session is measured from it, so it
    // must be taken while the head and the telemetry are still.
    const XrPosef worldPose = quad ? quad->pose : kDefaultPose;

    mark = logMark();
    const std::size_t fired = shortcut('F');
    quad = lastQuad();
    check(logHas(mark, "FIX AL AUTO: panel anclado al coche. (Verde)"), "Ctrl+Shift+F fixes the panel to the car",
          linesText(logSince(mark)));
    check(carriesPanel(runtime().frames[fired]) && quad && quad->space == spaceOfType(XR_REFERENCE_SPACE_TYPE_LOCAL) &&
              poseNear(quad->pose, worldPose, 1e-5),
          "with head and telemetry still, the fixed panel stays where it was, in LOCAL",
          quad ? poseText(quad->pose) + " before " + poseText(worldPose) : "no quad");
    const std::string difference = shownDifference(testPattern(800, 450, PatternInterior::Car));
    check(difference.empty(), "car mode paints the green pattern", difference);
    saveShownPng("pattern_car_800x450.png");
    const std::string eye = eyeViewDifference("eye_car.png", worldPose.position);
    check(eye.empty(), "eye view, car mode: the fixed panel's centre where the pose math puts it", eye);
    // The pointer is null when nothing was located, and the check tests that first. The time must
    // be the one from the last xrWaitFrame: an older time would place the car for a moment that
    // has passed.
    const LocateCall* locate = runtime().locates.empty() ? nullptr : &runtime().locates.back();
    check(locate && locate->space == spaceOfType(XR_REFERENCE_SPACE_TYPE_VIEW) &&
              locate->baseSpace == spaceOfType(XR_REFERENCE_SPACE_TYPE_LOCAL) &&
              locate->time == runtime().lastPredictedTime,
          "the car pose locates VIEW in LOCAL at the predicted display time of the last xrWaitFrame");
    std::string text;
    // The saving line is awaited before the file is read, since the text is needed as it is after
    // fixing.
    awaitLogLine(mark, "SAVE: configuracion guardada (modo car)");
    readWholeFile(configFilePath(), text);
    const std::vector<std::string> lines = splitLines(text);
    // 23 lines are the nine of world mode, then seven starting at index 9 with the car's pose and
    // seven starting at index 16 with the fixed one: 9 + 7 + 7.
    check(lines.size() == 23 && lines[0] == "mode=car" && lines[9].rfind("car_px=", 0) == 0 &&
              lines[16].rfind("fix_px=", 0) == 0 && lines[22].rfind("fix_qw=", 0) == 0,
          "fixing saves the anchor: 23 lines, mode=car", "file: [" + text + "]");

    // DriverHeadPosX grows by 0.1 with the headset still: the car frame, and
    // the panel with it, moves 0.1 m along the head's own +Z axis.
    stopTool(still);
    const int further =
        startTool("tamsell-telemetry", "--force --motion still --pos 0.2,0.6,-0.05 --hz 90 --seconds 90");
    // Waits for a shift of more than 0.05 m, half of what is expected, which shows that the new
    // telemetry has arrived. The exact position is compared only after one more frame.
    const bool moved = further >= 0 && framesUntil(
                                           [&] {
                                               const XrCompositionLayerQuad* q = lastQuad();
                                               return q && distance(q->pose.position, worldPose.position) > 0.05;
                                           },
                                           8000);
    frame();
    quad = lastQuad();
    // The head is turned 10 degrees to the right, so its Z axis is about (-0.174, 0, 0.985) in the
    // room. A change of 0.1 therefore moves the panel by about (-0.017, 0, 0.098).
    const XrVector3f headZ = rotated(kHeadPose.orientation, {0, 0, 1});
    XrPosef expected = worldPose;
    expected.position = {worldPose.position.x + 0.1f * headZ.x, worldPose.position.y + 0.1f * headZ.y,
                         worldPose.position.z + 0.1f * headZ.z};
    check(moved && quad && poseNear(quad->pose, expected, 1e-4),
          "DriverHeadPosX +0.1: the panel moves 0.1 m along the head's +Z axis",
          quad ? poseText(quad->pose) + ", expected " + poseText(expected) : "no quad");

    // Moving telemetry: every displacement lies on the head's Z axis.
    stopTool(further);
    // The value swings by 0.05 round 0.2, while the panel was fixed at 0.1. The displacement must
    // then run between 0.05 and 0.15 m, which is where the limits of the check come from.
    const int surge =
        startTool("tamsell-telemetry",
                  "--force --motion surge --pos 0.2,0.6,-0.05 --amplitude 0.05 --period 1 --hz 90 --seconds 90");
    // The start values lie outside the expected range on the wrong side, so the first reading
    // replaces both. With no reading at all, the demand for at least 10 fails the check.
    double smallest = 1, largest = -1, worstOffAxis = 0;
    int reading = 0;
    // The function never returns true, so framesUntil serves as a sampling loop of 1.5 s here.
    // That is longer than the period of 1 s, so a whole swing is seen.
    framesUntil(
        [&] {
            const XrCompositionLayerQuad* q = lastQuad();
            if (!q)
                return false;
            const XrVector3f d{q->pose.position.x - worldPose.position.x, q->pose.position.y - worldPose.position.y,
                               q->pose.position.z - worldPose.position.z};
            // The dot product with the axis gives the part of the movement along it, and
            // Pythagoras gives the rest. For a pure axis movement of 0.1 m, along is 0.1 and off
            // is 0. Rounding can make the difference slightly negative, hence the max before the
            // root.
            const double along = d.x * headZ.x + d.y * headZ.y + d.z * headZ.z;
            const double off =
                std::sqrt(std::max(0.0, double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z - along * along));
            worstOffAxis = std::max(worstOffAxis, off);
            // Readings at or below 0.04 m are not counted, as the lowest point of the swing is
            // 0.05. The distance off the axis is still tracked for every frame with a quad.
            if (along > 0.04) {
                ++reading;
                smallest = std::min(smallest, along);
                largest = std::max(largest, along);
            }
            return false;
        },
        1500, 10);
    char detail[160];
    std::snprintf(detail, sizeof detail, "%d frames with telemetry, along head Z from %.4f to %.4f m, off axis %.6f m",
                  reading, smallest, largest, worstOffAxis);
    // The spread of more than 0.04 m proves that the panel really swings; a panel standing still
    // anywhere inside the limits would pass the other conditions.
    check(surge >= 0 && reading >= 10 && largest - smallest > 0.04 && smallest > 0.05 - 1e-3 && largest < 0.15 + 1e-3 &&
              worstOffAxis < 1e-4,
          "with DriverHeadPosX swinging, the panel follows along the head's Z axis only", detail);

    mark = logMark();
    shortcut('F');
    frame();
    check(logHas(mark, "UNFIX: de vuelta a modo mundo.") &&
              shownDifference(testPattern(800, 450, PatternInterior::World)).empty(),
          "Ctrl+Shift+F again: UNFIX, back to world mode and yellow", linesText(logSince(mark)));
    destroySimulatorSession();
    checkTeardown("session 3");
    stopAllTools();
}

// The steps form one chain and cannot be reordered or run alone. The configuration file is removed
// so that session 1 starts from the defaults, the cursor is placed for storyMouse, and each step
// takes over the panel's mode, pose and picture from the one before. The layer is loaded once and
// stays loaded through all three sessions.
void scenarioStory() {
    heading("Start: the simulator loads the layer");
    createLogFolder();
    removeFile(configFilePath());
    placeCursor(400, 300);
    if (!startLayer("SI"))
        return;
    storySessionOne();
    storyCompanion();
    storySampleCompanion();
    storyEditAndRecenter();
    storyMouse();
    storySaveAndReject();
    storyEndSessionOne();
    storySessionTwo();
    storySessionThree();
    endLayer();
}

// How many references the simulator's immediate context has.
ULONG contextReferences() {
    // Release returns the count after its own decrement, so the pair leaves the count unchanged
    // and returns what it was before. AddRef alone would report one too many and keep the
    // reference.
    simulator.context->AddRef();
    return simulator.context->Release();
}

// The real loader frees the layer at xrDestroyInstance, possibly while a
// session is still alive: the layer holds no reference on the simulator's
// immediate context to give back there (one kept could be the device's last,
// dropped inside DllMain), and calls nothing of OpenXR.
void scenarioUnload() {
    heading("FreeLibrary with a session still alive");
    createLogFolder();
    if (!startLayer("SI"))
        return;
    const ULONG before = contextReferences();
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds");
    const ULONG during = contextReferences();
    check(during == before, "setup holds no reference on the immediate context",
          std::to_string(before) + " -> " + std::to_string(during));
    // Counted just before the library is freed, with the session still alive; any destroy call
    // made during the unload would raise it.
    const std::size_t calls = runtime().lifecycleCalls.size();
    endLayer();
    const ULONG after = contextReferences();
    check(after == before, "FreeLibrary leaves the references as they were",
          std::to_string(during) + " -> " + std::to_string(after));
    check(runtime().lifecycleCalls.size() == calls, "FreeLibrary calls nothing of the runtime");
    removeFile(configFilePath());
}

// What the panel shows of the mirrored window: `panelWidth` x `panelHeight`
// pixels scaled from the window's, each within a small tolerance of the
// window's quarter colour (pixels next to a quarter's edge are left out:
// scaling blends them), alpha 255. Empty when it matches.
std::string mirrorDifference(uint32_t panelWidth, uint32_t panelHeight, int windowWidth, int windowHeight, int phase) {
    Picture shown;
    std::string error;
    if (!shownPicture(shown, error))
        return error;
    if (shown.width != panelWidth || shown.height != panelHeight)
        return "the panel is " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
    int worst = 0, compared = 0;
    std::string where;
    for (uint32_t y = 0; y < panelHeight; ++y) {
        for (uint32_t x = 0; x < panelWidth; ++x) {
            // Rows follow each other without padding, four bytes a pixel in the order B, G, R, A,
            // so p[3] is alpha.
            const uint8_t* p = &shown.bgra[(std::size_t(y) * panelWidth + x) * 4];
            if (p[3] != 255)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is not opaque";
            // Maps the middle of a panel pixel to the window. From 1280 to 800 the factor is 1.6:
            // pixel 400 lands at 640.8, less than 4 from the edge at 640, and is skipped. In that
            // case columns 398 to 401 are left out.
            const double sx = (x + 0.5) * windowWidth / panelWidth, sy = (y + 0.5) * windowHeight / panelHeight;
            const double edgeX = std::fabs(sx - windowWidth / 2), edgeY = std::fabs(sy - windowHeight / 2);
            if (edgeX < 4 || edgeY < 4)
                continue;
            // The colour is packed as red, green, blue from the high byte down, while the picture
            // stores blue first, so the indexes run the other way.
            const uint32_t want = mirrorColor(int(sx), int(sy), windowWidth, windowHeight, phase);
            const int dr = std::abs(int(p[2]) - int(want >> 16)), dg = std::abs(int(p[1]) - int((want >> 8) & 255)),
                      db = std::abs(int(p[0]) - int(want & 255));
            const int d = std::max({dr, dg, db});
            ++compared;
            if (d > worst) {
                worst = d;
                where = std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    if (worst > 3)
        return "pixel " + where + " differs by " + std::to_string(worst) + " from the window's colour";
    // Without this, a picture in which every pixel was skipped would count as a match.
    return compared > 0 ? std::string() : "nothing compared";
}

// The layer loaded in iRacing, a fresh session and the overlay switched on:
// where the scenarios that bring their own apps begin.
bool startSessionWithPanelOn() {
    if (!startLayer("SI"))
        return false;
    // Comes after startLayer, so the records that the scenario and its teardown check look at
    // begin with this session.
    resetRuntimeRecords();
    check(createSimulatorSession() == XR_SUCCESS, "xrCreateSession succeeds");
    shortcut('V');
    // The frame of the shortcut is the transition frame without a panel; this one carries the
    // first quad, so callers can look at the panel at once.
    frame();
    return true;
}

// tamsell-publish --window mirrors a desktop window made here into the real
// DLL's panel: the pixels after scaling, a changing window, a resize, an idle
// window that publishes nothing new, and the close that withdraws it.
void scenarioMirror() {
    heading("Mirror: a desktop window on the panel (tamsell-publish --window)");
    createLogFolder();
    removeFile(configFilePath());
    if (!startSessionWithPanelOn())
        return;
    // Started on purpose while no window has this title, so the tool must keep looking for it. The
    // wait for its section below makes sure that it is running before the window opens.
    const int publisher = startTool("tamsell-publish", std::string("--window \"") + kMirrorTitle + "\" --fps 30");
    check(publisher >= 0, "tamsell-publish --window started before the window exists");
    CompanionHeader header;
    waitForSection([&] { return readCompanionHeader(header); }, 8000);
    check(openMirrorWindow(1280, 720), "a 1280x720 window of four coloured quarters is open");

    std::string difference;
    // The function stores its result in difference while it polls, so the check that follows can
    // report the last mismatch if time runs out.
    bool shown = framesUntil([&] { return (difference = mirrorDifference(800, 450, 1280, 720, 0)).empty(); }, 15000);
    check(shown, "the panel shows the window scaled to 800x450, within 3 of each colour, alpha 255", difference);
    saveShownPng("mirror_1280x720.png");

    setMirrorPhase(3);
    shown = framesUntil([&] { return (difference = mirrorDifference(800, 450, 1280, 720, 3)).empty(); }, 8000);
    check(shown, "a change in the window reaches the panel", difference);

    // Read after the changed window has reached the panel, so that the number already includes
    // that change.
    readCompanionHeader(header);
    const uint32_t idleSeq = header.frameSeq;
    framesUntil([] { return false; }, 3000);
    CompanionHeader later;
    readCompanionHeader(later);
    // active must still be 1: a publisher that had withdrawn its picture would also stop counting,
    // and that is not the idle state meant here.
    check(later.frameSeq == idleSeq && later.active == 1, "an unchanged window publishes no new frame_seq over 3 s",
          std::to_string(idleSeq) + " then " + std::to_string(later.frameSeq));

    // 480 rows do not fit into images of 450, although 640 columns would fit into 800, so at least
    // one new swapchain must have been made. The window is now small enough to be shown at its own
    // size.
    resizeMirrorWindow(640, 480);
    shown = framesUntil([&] { return (difference = mirrorDifference(640, 480, 640, 480, 3)).empty(); }, 10000);
    check(shown && runtime().swapchains.size() >= 2,
          "the resized window (640x480, taller than 450) follows, in a grown swapchain", difference);
    saveShownPng("mirror_640x480.png");

    // Resized step by step, as a driver drags the window's corner: every
    // frame carries the panel, whatever size the picture has, and each size
    // shows in the panel.
    const std::size_t stepFrames = runtime().frames.size();
    const std::size_t stepSwapchains = runtime().swapchains.size();
    std::string stepsMissed;
    // No step is wider than 640 or taller than 480, so the grown swapchain can hold each one.
    // Height goes up again between steps, which tests growth within the images as well. The last
    // step returns to 640x480, the size expected after the window closes.
    const int steps[][2] = {{620, 468}, {600, 456}, {580, 444}, {600, 420},
                            {620, 400}, {560, 380}, {600, 440}, {640, 480}};
    for (const auto& step : steps) {
        const int width = step[0], height = step[1];
        resizeMirrorWindow(width, height);
        const auto matches = [&] {
            difference = mirrorDifference(uint32_t(width), uint32_t(height), width, height, 3);
            return difference.empty();
        };
        if (!framesUntil(matches, 10000)) {
            // A missed step is noted and the loop goes on, so that one report names all sizes that
            // failed, each with its last mismatch.
            stepsMissed += " " + std::to_string(width) + "x" + std::to_string(height) + ": " + difference;
        }
    }
    std::size_t withoutPanel = 0;
    for (std::size_t i = stepFrames; i < runtime().frames.size(); ++i)
        withoutPanel += runtime().frames[i].quad() == nullptr ? 1 : 0;
    check(stepsMissed.empty(), "each step of the resized window shows on the panel, within 3 of each colour",
          stepsMissed);
    // The second condition keeps the check from passing merely because no frame was recorded.
    check(withoutPanel == 0 && runtime().frames.size() > stepFrames,
          "no frame without the panel while the window is resized step by step",
          std::to_string(withoutPanel) + " of " + std::to_string(runtime().frames.size() - stepFrames));
    check(runtime().swapchains.size() == stepSwapchains, "the smaller steps keep the swapchain",
          std::to_string(runtime().swapchains.size() - stepSwapchains) + " more");
    saveShownPng("mirror_resized.png");

    closeMirrorWindow();
    const bool withdrawn = waitForSection([&] { return readCompanionHeader(header) && header.active == 0; }, 8000);
    frames(2);
    difference = shownDifference(testPattern(640, 480, PatternInterior::World));
    check(withdrawn && difference.empty(), "closing the window withdraws the picture: the yellow pattern is back",
          difference);

    stopTool(publisher);
    destroySimulatorSession();
    checkTeardown("mirror session");
    endLayer();
    removeFile(configFilePath());
}

// The control block of a section, as numbers: "command_seq N, command M".
std::string controlBlockText(const wchar_t* section) {
    std::vector<uint8_t> bytes;
    // Serves as detail text for a failed check. The fields are copied with memcpy and not through
    // a cast pointer, and the marker decides whether the other two numbers mean anything.
    if (!readSection(section, 96, bytes) || bytes.size() < 84)
        return "no section";
    uint32_t magic = 0, seq = 0, command = 0;
    std::memcpy(&magic, &bytes[TAMSELL_OVERLAY_OFFSET_EXT_MAGIC], 4);
    std::memcpy(&seq, &bytes[TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ], 4);
    std::memcpy(&command, &bytes[TAMSELL_OVERLAY_OFFSET_COMMAND], 4);
    return magic != TAMSELL_OVERLAY_EXT_MAGIC
               ? "no control block"
               : "command_seq " + std::to_string(seq) + ", command " + std::to_string(command);
}

// Presses and releases each key (hex virtual-key codes) from another
// process, tests/app-wine's key helper, while frames run. Under Wine the
// keys this process sends reach its own GetAsyncKeyState only; from a
// process of their own they reach every program's, as a keyboard's do.
bool pressKeysElsewhere(const std::string& keys) {
    Peer helper;
    std::string error;
    const std::string exe = options.tools + "\\..\\tests\\app-wine\\tamsell_app_keys.exe";
    if (!startPeer(exe, keys, outPath("peer-keys.txt"), helper, error))
        return false;
    // Starts as a failure, so a helper that does not end in time gives false. The wait of 0 only
    // looks whether it has ended, which lets frames go on between the looks.
    uint32_t exitCode = 1;
    framesUntil([&] { return waitForPeer(helper, 0, exitCode); }, 10000);
    return exitCode == 0;
}

// The number of quads the frame carried (one per panel shown).
std::size_t quadCount(const SubmittedFrame& frame) {
    return static_cast<std::size_t>(
        std::count_if(frame.layers.begin(), frame.layers.end(),
                      [](const SubmittedLayer& layer) { return layer.type == XR_TYPE_COMPOSITION_LAYER_QUAD; }));
}

// The colour is written as 0xRRGGBB and stored blue first: 0x3366CC becomes the bytes CC, 66, 33,
// FF in each pixel.
Picture solidPicture(uint32_t width, uint32_t height, uint32_t rgb) {
    Picture picture{width, height, std::vector<uint8_t>(std::size_t(width) * height * 4)};
    for (std::size_t i = 0; i < picture.bgra.size(); i += 4) {
        picture.bgra[i] = uint8_t(rgb);
        picture.bgra[i + 1] = uint8_t(rgb >> 8);
        picture.bgra[i + 2] = uint8_t(rgb >> 16);
        picture.bgra[i + 3] = 255;
    }
    return picture;
}

// The driver's program, Tamsell Overlay.exe, as a separate process: panels 1
// and 2 from its settings file, keys bound there reaching the layer as
// commands through the control blocks, and its Quit taking both pictures
// away.
void scenarioProgram() {
    heading("The driver's program: two panels, bound keys as commands, quitting");
    createLogFolder();
    removeFile(configFilePath());
    // The settings as a driver writes them by hand, where the program reads them.
    char appData[MAX_PATH] = {};
    const bool known = SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData));
    const std::string folder = std::string(appData) + "\\Tamsell Overlay";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::FILE* settings = known ? std::fopen((folder + "\\companion.ini").c_str(), "wb") : nullptr;
    check(settings != nullptr, "the program's settings file is written in %APPDATA%\\Tamsell Overlay");
    // Without its settings the program would have neither the two panels nor the bound keys, so
    // nothing below could be judged.
    if (!settings)
        return;
    std::fputs(
        "[panel1]\r\nsource=color\r\ncolor=3366CC\r\n[panel2]\r\nsource=color\r\ncolor=FF8000\r\n"
        "[bindings]\r\nrecenter=keyboard:F9\r\nhide_panel_2=keyboard:F10\r\n",
        settings);
    // Closed before the program starts, so the whole text is in the file when the program reads
    // it.
    std::fclose(settings);
    if (!startSessionWithPanelOn())
        return;
    std::size_t mark = logMark();
    const int program = startTool("Tamsell Overlay", "--minimized");
    check(program >= 0, "Tamsell Overlay.exe started (in the tray)");
    std::string difference;
    // The layer orders the frame's quads itself: the first is one of the two.
    bool shown = framesUntil(
        [&] {
            // Two quads are counted first, since one correct picture alone would not show that
            // both panels arrived. The size of 800x450 is the panel's starting size, and either
            // colour is accepted.
            return quadCount(runtime().frames.back()) == 2 &&
                   ((difference = shownDifference(solidPicture(800, 450, 0x3366CC))).empty() ||
                    shownDifference(solidPicture(800, 450, 0xFF8000)).empty());
        },
        15000);
    check(shown, "both panels reach the headset, in the program's blue and orange",
          difference + " / " + frameText(runtime().frames.back()) + " / " + linesText(logSince(mark)));
    saveShownPng("program_panel.png");

    // A second start only brings the running one forward.
    Peer forward;
    std::string error;
    uint32_t exitCode = 0;
    // The wait must succeed too: an exit code of 0 is the start value and would mean nothing if
    // the second process were still running.
    check(startPeer(options.tools + "\\Tamsell Overlay.exe", "--page bindings", outPath("peer-forward.txt"), forward,
                    error) &&
              waitForPeer(forward, 15000, exitCode) && exitCode == 0,
          "a second start brings the running program forward and ends", error);

    mark = logMark();
    pressKeysElsewhere("78");  // F9
    // The result is not kept because the check reads the log again; a timeout shows up there
    // together with the log lines.
    framesUntil([&] { return logHas(mark, "RECENTER -> posicion persistida restaurada."); }, 3000);
    check(logHas(mark, "ORDEN 2 de la app.") && logHas(mark, "RECENTER -> posicion persistida restaurada."),
          "F9, bound to recenter, reaches the layer as command 2 on panel 1, and the layer recenters it",
          linesText(logSince(mark)) + " / " + controlBlockText(kCompanionSection));

    mark = logMark();
    pressKeysElsewhere("79");  // F10
    // Waits for the log line and for the drop to one quad together, since the message alone does
    // not show that the runtime stopped receiving the panel.
    framesUntil([&] { return logHas(mark, "PANEL 2 -> OCULTO") && quadCount(runtime().frames.back()) == 1; }, 3000);
    check(logHas(mark, "ORDEN 4 de la app del panel 2.") && logHas(mark, "PANEL 2 -> OCULTO") &&
              quadCount(runtime().frames.back()) == 1,
          "F10, bound to hide panel 2, reaches the layer as command 4 on panel 2: panel 2 leaves the frames",
          linesText(logSince(mark)) + " / " + frameText(runtime().frames.back()));
    mark = logMark();
    pressKeysElsewhere("79");
    framesUntil([&] { return logHas(mark, "PANEL 2 -> VISIBLE") && quadCount(runtime().frames.back()) == 2; }, 3000);
    check(logHas(mark, "PANEL 2 -> VISIBLE") && quadCount(runtime().frames.back()) == 2,
          "pressed again, F10 shows panel 2 again", linesText(logSince(mark)));

    Peer quitter;
    const bool asked =
        startPeer(options.tools + "\\Tamsell Overlay.exe", "--quit", outPath("peer-quit.txt"), quitter, error);
    bool ended = false;
    if (asked) {
        // One quad is left at the end and not none: the overlay itself is still switched on, so
        // panel 1 goes on with the test pattern. Frames must run for the layer to see that the
        // pictures are withdrawn, and only then is the quitting process awaited.
        ended = framesUntil([&] { return quadCount(runtime().frames.back()) == 1; }, 15000);
        waitForPeer(quitter, 15000, exitCode);
    }
    frames(3);
    difference = shownDifference(testPattern(800, 450, PatternInterior::World));
    check(asked && ended && exitCode == 0 && difference.empty(),
          "Tamsell Overlay.exe --quit withdraws both pictures: panel 2 leaves, panel 1 shows the yellow pattern",
          error + difference + " / " + frameText(runtime().frames.back()));

    stopTool(program);
    destroySimulatorSession();
    checkTeardown("driver's program session");
    endLayer();
    removeFile(configFilePath());
}

void scenarioDemo() {
    setQuiet(true);
    createLogFolder();
    // Also used as a line index at the end, where the log is printed from this point on, so that
    // earlier runs are left out.
    const std::size_t mark = logMark();
    const int telemetry =
        startTool("tamsell-telemetry", "--force --motion sway --amplitude 0.1 --period 2 --seconds 60");
    // The telemetry must be ticking before the layer sets up its session, as in session 3, because
    // car mode is shown later.
    waitForSection(telemetryTicking, 8000);
    if (!startLayer("SI"))
        return;
    runtimeKnobs().headPose = kHeadPose;
    createSimulatorSession();
    shortcut('V');
    frames(4);
    saveShownPng("demo_1_pattern_world.png");
    saveEyeViewPng("demo_1_eye_world.png");
    std::size_t published = logMark();
    const int animation = startTool("tamsell-publish", "--animate --size 800x450 --fps 30 --seconds 60");
    framesUntil([&] { return logHas(published, "App conectada (retry)."); }, 8000);
    // Simply lets 0.7 s of frames pass, so that the animation has moved on before the picture is
    // saved.
    framesUntil([] { return false; }, 700);
    saveShownPng("demo_2_companion.png");
    saveEyeViewPng("demo_2_eye_companion.png");
    // A running animation would set `active` again with its next picture.
    stopTool(animation);
    startTool("tamsell-publish", "--inactive --seconds 2");
    CompanionHeader header;
    waitForSection([&] { return readCompanionHeader(header) && header.active == 0; }, 8000);
    frames(2);
    shortcut('F');
    framesUntil([] { return false; }, 700);
    saveShownPng("demo_3_pattern_car.png");
    saveEyeViewPng("demo_3_eye_car.png");
    shortcut('E');
    frames(2);
    saveShownPng("demo_4_pattern_edit.png");
    saveEyeViewPng("demo_4_eye_edit.png");
    shortcut('E');
    frames(2);
    destroySimulatorSession();
    stopTool(telemetry);
    stopAllTools();
    // Called directly and not through endLayer, so no check is made. It comes before the log is
    // read, which lets the printed part include the unload banner.
    unloadLayerLibrary();
    std::printf("Log %s (this run):\n", layerLogPath().c_str());
    std::string text;
    readWholeFile(layerLogPath(), text);
    const std::vector<std::string> lines = splitLines(text);
    for (std::size_t i = mark; i < lines.size(); ++i)
        std::printf("  %s\n", lines[i].c_str());
}

bool parseArguments(int argc, char** argv) {
    // Arguments are taken in pairs of key and value, and an unknown key ends the parse at once. A
    // last key without a value is not looked at here.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--dll")
            options.dll = value;
        else if (key == "--tools")
            options.tools = value;
        else if (key == "--out")
            options.out = value;
        else if (key == "--scenario")
            options.scenario = value;
        else
            return false;
    }
    // The program's name plus whole pairs gives an odd count, so a lone key at the end is refused
    // here. Only the DLL and the output folder are required; the tools folder and the scenario may
    // keep what options holds already.
    return argc % 2 == 1 && !options.dll.empty() && !options.out.empty();
}

}  // namespace

// The exit code is 0 when every check passed, 1 when one or more failed, and 2 when the arguments
// or the scenario's name were wrong and nothing was run. One process runs one scenario.
int main(int argc, char** argv) {
    if (!parseArguments(argc, argv)) {
        std::fprintf(stderr,
                     "usage: %s --dll Tamsell_Overlay.dll --tools TOOLS_DIR --out OUT_DIR [--scenario "
                     "fresh|gate|story|unload|mirror|panels|program|opacity|colourscale|demo]\n",
                     argc > 0 ? argv[0] : "e2e");
        return 2;
    }
    // Made before any scenario, since pictures and the output of helper processes are written
    // there. Only the last folder of the path is created, so its parent must exist.
    CreateDirectoryA(options.out.c_str(), nullptr);
    if (options.scenario == "fresh")
        scenarioFresh();
    else if (options.scenario == "gate")
        scenarioGate();
    else if (options.scenario == "story")
        scenarioStory();
    else if (options.scenario == "unload")
        scenarioUnload();
    else if (options.scenario == "demo")
        scenarioDemo();
    else if (options.scenario == "mirror")
        scenarioMirror();
    else if (options.scenario == "panels")
        scenarioPanels();
    else if (options.scenario == "program")
        scenarioProgram();
    else if (options.scenario == "opacity")
        scenarioOpacity();
    else if (options.scenario == "colourscale")
        scenarioColourScale();
    else {
        std::fprintf(stderr, "unknown scenario %s\n", options.scenario.c_str());
        return 2;
    }
    // Reached also when a scenario gave up early, for example when scenarioDemo has started the
    // telemetry but the layer does not load; helper processes would otherwise outlive the test.
    stopAllTools();
    std::printf("E2E %s: %d passed, %d failed\n", options.scenario.c_str(), passedChecks(), failedChecks());
    std::fflush(stdout);
    return failedChecks() == 0 ? 0 : 1;
}
