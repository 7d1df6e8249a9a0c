// setupOverlay: where each missing essential stops it, what it leaves, and a
// complete run.
#include "overlay_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each case arranges its inputs on top of what OverlayFixture prepares, then calls setup() and
// reads the result back from layerState, the captured log and the fake runtime's call record.
// Changes have to come before setup(), because the results are read as one finished run.
class SetupTest : public OverlayFixture {};

// What a stopped or completed setup leaves behind.
struct Left {
    // Both leftNow() and the rows of kStopCases fill these by position, so a reordered field would
    // silently change the meaning of every row.
    bool device, viewSpace, localSpace, swapchain, ready;
};

// Reads panel 0's session handles and the global ready flag as plain booleans, so a table row can
// say what exists without knowing any handle value.
Left leftNow() {
    const OverlaySession& o = layerState.panels[0].overlay;
    return {o.device != nullptr, o.viewSpace != XR_NULL_HANDLE, o.localSpace != XR_NULL_HANDLE,
            o.swapchain != XR_NULL_HANDLE, layerState.overlayReady};
}

// Refuses LOCAL spaces and passes VIEW spaces on to the fake.
PFN_xrCreateReferenceSpace fakeCreateReferenceSpace = nullptr;
// Takes the place of the layer's next xrCreateReferenceSpace. A plain function pointer cannot
// capture, so the entry point it replaces travels through fakeCreateReferenceSpace.
XrResult XRAPI_CALL refuseLocalSpace(XrSession session, const XrReferenceSpaceCreateInfo* info, XrSpace* space) {
    if (info->referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL)
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    // Needs fakeCreateReferenceSpace to be assigned beforehand. Forwarding keeps the VIEW space
    // recorded by the fake like any other.
    return fakeCreateReferenceSpace(session, info, space);
}

// One way for setup to stop: arrange spoils a single prerequisite, messages is the complete log
// expected, and left is the state that must remain.
struct StopCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing. They reach layerState
    // and the fake runtime as globals and get the session structures by reference.
    void (*arrange)(XrSessionCreateInfo& info, XrGraphicsBindingD3D11KHR& binding);
    Lines messages;
    Left left;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// First line of each run that got as far as a D3D11 binding. BindingWithANullDevice expects it
// too, followed by the binding error and with no device kept.
constexpr const char* kCaptured = "D3D11 device capturado.";

// The rows follow setup's own order, each stopping at the same step as the one before or later, so
// what is left grows: nothing, then the device, then both spaces. A stop does not roll back what
// earlier steps took.
const StopCase kStopCases[] = {
    {"NotIRacing",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR&) { layerState.hostIsIRacing = false; },
     {"Proceso no-iRacing: overlay desactivado (fail-closed)."},
     {false, false, false, false, false}},
    {"NoD3D11Binding",
     [](XrSessionCreateInfo& info, XrGraphicsBindingD3D11KHR&) { info.next = nullptr; },
     {"ERROR: sin D3D11 binding."},
     {false, false, false, false, false}},
    {"BindingWithANullDevice",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR& b) { b.device = nullptr; },
     {kCaptured, "ERROR: sin D3D11 binding."},
     {false, false, false, false, false}},
    {"NoCreateReferenceSpace",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR&) { layerState.next.xrCreateReferenceSpace = nullptr; },
     {kCaptured, "ERROR: sin xrCreateReferenceSpace."},
     {true, false, false, false, false}},
    {"ViewSpaceRefused",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR&) {
         // Forced results are keyed by function name and cannot tell VIEW from LOCAL. VIEW is
         // requested first, so setup stops there; refusing LOCAL alone takes refuseLocalSpace.
         fakeRuntime().results["xrCreateReferenceSpace"] = XR_ERROR_RUNTIME_FAILURE;
     },
     {kCaptured, "ERROR: no se pudo crear espacio VIEW."},
     {true, false, false, false, false}},
    {"NoCreateSwapchain",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR&) { layerState.next.xrCreateSwapchain = nullptr; },
     {kCaptured, "ERROR: sin xrCreateSwapchain."},
     {true, true, true, false, false}},
    {"InitialSwapchainRefused",
     [](XrSessionCreateInfo&, XrGraphicsBindingD3D11KHR&) {
         // XR_ERROR_LIMIT_REACHED is -10, the number in the message. Two errors follow: the first
         // is createQuadSwapchain's own, the second is added by setup. The format lines come
         // before them because the format is chosen before the creation is tried.
         fakeRuntime().results["xrCreateSwapchain"] = XR_ERROR_LIMIT_REACHED;
     },
     {kCaptured, "FORMATOS del runtime: 87", "FORMATO elegido: 87 (B8G8R8A8_UNORM)",
      "ERROR: swapchain 800x450 rechazada (-10). Se conserva la actual.",
      "ERROR: no se pudo crear la swapchain inicial del quad."},
     {true, true, true, false, false}},
};

// OverlayFixture already brings the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class SetupStopTest : public OverlayFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(SetupStopTest, StopsWithItsMessageAndLeavesWhatWasTaken) {
    const StopCase& c = GetParam();
    c.arrange(sessionInfo, binding);
    setup();
    // Compares the whole log, so an extra, missing or reordered message fails as well as a wrong
    // one.
    EXPECT_EQ(log(), c.messages);
    const Left left = leftNow();
    EXPECT_EQ(left.device, c.left.device);
    EXPECT_EQ(left.viewSpace, c.left.viewSpace);
    EXPECT_EQ(left.localSpace, c.left.localSpace);
    EXPECT_EQ(left.swapchain, c.left.swapchain);
    EXPECT_FALSE(left.ready);
    // The device is only borrowed: no reference on it or its context is taken.
    EXPECT_EQ(harness.device.immediateContextCalls, 0);
    EXPECT_EQ(harness.device.context.refs, 1u);
    EXPECT_EQ(harness.device.refs, 1u);
    EXPECT_TRUE(layerState.panels[0].image.pixels.empty());
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), 0u) << "neither telemetry nor app is opened";
    if (!c.left.device) {
        EXPECT_TRUE(runtime().calls.empty()) << "no OpenXR object without a device";
    }
}

// The generator turns the name field into the test's suffix, so names must be unique and made of
// characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Stops, SetupStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(SetupTest, ACompleteSetupLogsInOrderAndLeavesThePanelOff) {
    // Set to true on purpose: the panel being off afterwards then shows that setup cleared the
    // flag, not that it was never set.
    layerState.overlayEnabled = true;
    setup();
    // The two AVISO lines and the LOAD line are about things that may be absent: telemetry, the
    // companion app and the configuration file. None of them stops setup, unlike the stops in
    // kStopCases.
    EXPECT_EQ(log(), (Lines{"D3D11 device capturado.", "FORMATOS del runtime: 87",
                            "FORMATO elegido: 87 (B8G8R8A8_UNORM)", "Swapchain del quad -> 800x450 (3 imagenes).",
                            "AVISO: telemetria SDK no disponible (ancla al auto inactivo).",
                            "AVISO: app no presente (memoria compartida no encontrada). Cuadro de prueba activo.",
                            "LOAD: sin config previa, uso defaults.", "Overlay LISTO. Swapchain=800x450 imagenes=3"}));
    EXPECT_TRUE(layerState.overlayReady);
    EXPECT_FALSE(layerState.overlayEnabled);
    EXPECT_TRUE(layerState.panels[0].overlay.transitionFrame);
    EXPECT_TRUE(layerState.panels[0].image.uploadPending);
    EXPECT_EQ(layerState.panels[0].overlay.device, &harness.device);
    EXPECT_EQ(harness.device.immediateContextCalls, 0) << "taken at each upload, not kept from setup";
    EXPECT_EQ(harness.device.refs, 1u);
    EXPECT_EQ(layerState.panels[0].image.pixels.size(), 800u * 450u * 4u);
}

TEST_F(SetupTest, SpacesAreViewThenLocalWithTheIdentityPoseOnTheSession) {
    setup();
    // Has to be fatal, since the loop and the handle checks below index both entries.
    ASSERT_EQ(runtime().spaces.size(), 2u);
    const XrReferenceSpaceType types[] = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL};
    for (std::size_t i = 0; i < 2; ++i) {
        const XrReferenceSpaceCreateInfo& info = runtime().spaces[i].createInfo;
        EXPECT_EQ(info.type, XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
        EXPECT_EQ(info.next, nullptr);
        EXPECT_EQ(info.referenceSpaceType, types[i]);
        const XrPosef& pose = info.poseInReferenceSpace;
        EXPECT_EQ(pose.orientation.x, 0.0f);
        EXPECT_EQ(pose.orientation.y, 0.0f);
        EXPECT_EQ(pose.orientation.z, 0.0f);
        EXPECT_EQ(pose.orientation.w, 1.0f);
        EXPECT_EQ(pose.position.x, 0.0f);
        EXPECT_EQ(pose.position.y, 0.0f);
        EXPECT_EQ(pose.position.z, 0.0f);
    }
    EXPECT_EQ(layerState.panels[0].overlay.viewSpace, runtime().spaces[0].handle);
    EXPECT_EQ(layerState.panels[0].overlay.localSpace, runtime().spaces[1].handle);
    // Both kinds of object must be created on the session the fixture supplied. The fake records
    // the handle as an integer, hence the cast.
    for (const FakeCall& call : runtime().calls) {
        if (call.name == "xrCreateReferenceSpace" || call.name == "xrCreateSwapchain") {
            EXPECT_EQ(call.handle, reinterpret_cast<uint64_t>(kFakeSession)) << call.name;
        }
    }
}

TEST_F(SetupTest, ARefusedLocalSpaceStillCompletes) {
    // Save first, replace second. In the other order the saved pointer would be refuseLocalSpace
    // itself, and a VIEW request would call it without end.
    fakeCreateReferenceSpace = layerState.next.xrCreateReferenceSpace;
    layerState.next.xrCreateReferenceSpace = refuseLocalSpace;
    setup();
    const Lines messages = log();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[1], "AVISO: espacio LOCAL no disponible; modo mundo/auto deshabilitado.");
    // The LOCAL warning at index 1 pushes the later lines down by one: the swapchain line is at
    // index 3 in a complete run and at index 4 here.
    EXPECT_EQ(messages[4], "Swapchain del quad -> 800x450 (3 imagenes).");
    EXPECT_EQ(messages.back(), "Overlay LISTO. Swapchain=800x450 imagenes=3");
    EXPECT_TRUE(layerState.overlayReady);
    EXPECT_NE(layerState.panels[0].overlay.viewSpace, XR_NULL_HANDLE);
    EXPECT_EQ(layerState.panels[0].overlay.localSpace, XR_NULL_HANDLE);
}

TEST_F(SetupTest, TheFirstD3D11BindingOfTheChainIsUsed) {
    FakeDevice second;
    XrGraphicsBindingD3D11KHR secondBinding{};
    secondBinding.type = XR_TYPE_GRAPHICS_BINDING_D3D11_KHR;
    secondBinding.device = &second;
    // A D3D12 header stands first, so the search has to step over a structure of another type. It
    // must then stop at the first D3D11 binding and not go on to the last.
    XrBaseInStructure other{};
    other.type = XR_TYPE_GRAPHICS_BINDING_D3D12_KHR;
    // other -> binding (fixture's device) -> secondBinding
    binding.next = &secondBinding;
    // OpenXR structures share the leading type and next members, which is what lets a chain be
    // walked through XrBaseInStructure.
    other.next = reinterpret_cast<const XrBaseInStructure*>(&binding);
    sessionInfo.next = &other;

    setup();
    EXPECT_EQ(layerState.panels[0].overlay.device, &harness.device);
    EXPECT_NE(layerState.panels[0].overlay.device, &second);
    EXPECT_TRUE(layerState.overlayReady);
}

TEST_F(SetupTest, AChainWithoutD3D11CreatesNothing) {
    XrBaseInStructure d3d12{};
    d3d12.type = XR_TYPE_GRAPHICS_BINDING_D3D12_KHR;
    sessionInfo.next = &d3d12;
    setup();
    // Without any D3D11 binding the capture message is missing too, unlike the case of a binding
    // whose device is null.
    EXPECT_EQ(log(), Lines{"ERROR: sin D3D11 binding."});
    EXPECT_TRUE(runtime().calls.empty());
    EXPECT_EQ(layerState.panels[0].overlay.device, nullptr);
}

TEST_F(SetupTest, ASecondSessionWhileReadyDoesNothing) {
    setup();
    // The counters are read between the two calls, so the first setup's own work is part of the
    // baseline and only the second call could move them.
    const std::size_t logged = log().size();
    const std::size_t calls = runtime().calls.size();
    const uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    setup();
    EXPECT_EQ(log().size(), logged);
    EXPECT_EQ(runtime().calls.size(), calls);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), opens);
}

TEST_F(SetupTest, NothingHappensWithoutASession) {
    // The fixture supplies a session, so it is removed here. This stop is silent, while the stops
    // in kStopCases log an error.
    layerState.panels[0].overlay.session = XR_NULL_HANDLE;
    setup();
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(runtime().calls.empty());
    EXPECT_EQ(layerState.panels[0].overlay.device, nullptr);
}

TEST_F(SetupTest, AnOpenTelemetryIsNotOpenedAgain) {
    // Set before setup, which then skips the opening. Otherwise the log would carry the line about
    // unavailable telemetry that a complete run shows.
    layerState.telemetry.telemetryReady = true;
    setup();
    for (const std::string& line : log())
        EXPECT_EQ(line.find("telemetria"), std::string::npos) << line;
    // Only the companion app's section was asked for.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), 1u);
    EXPECT_TRUE(layerState.telemetry.telemetryReady);
}

TEST_F(SetupTest, ThePlacementIsResetBeforeLoadingAndThePatternFollowsTheMode) {
    PanelState& panel = layerState.panels[0].placement;
    // Values far from the defaults, so that each equality below proves a reset and not a field
    // that happened to match.
    panel.worldPose = {{0.0f, 1.0f, 0.0f, 0.0f}, {5.0f, 5.0f, 5.0f}};
    panel.scale = 2.5f;
    panel.carAnchored = true;
    panel.mode = PanelMode::Head;
    layerState.editMode = true;
    setup();
    // Compared exactly, not within a tolerance. The pair is sin and cos of 4 degrees with a
    // negative sine, a rotation of -8 degrees about the X axis.
    EXPECT_EQ(panel.worldPose.orientation.x, -0.069756f);
    EXPECT_EQ(panel.worldPose.orientation.w, 0.997564f);
    EXPECT_EQ(panel.worldPose.position.x, 0.3f);
    EXPECT_EQ(panel.worldPose.position.y, -0.12f);
    EXPECT_EQ(panel.worldPose.position.z, -0.55f);
    EXPECT_EQ(panel.scale, 1.0f);
    EXPECT_FALSE(panel.carAnchored);
    EXPECT_EQ(panel.mode, PanelMode::Head) << "no configuration file: the mode is left alone";
    // Row 225, column 400 of an 800-pixel-wide picture: pixel 180,400, byte 721,600. The format is
    // B8G8R8A8, so the bytes below are blue, green and red in that order.
    const uint8_t* centre = layerState.panels[0].image.pixels.data() + (225u * 800u + 400u) * 4u;
    EXPECT_EQ(centre[0], 0x10);
    EXPECT_EQ(centre[1], 0x80);
    EXPECT_EQ(centre[2], 0xF0) << "edit mode paints the orange interior";
}

}  // namespace
