// A session's overlay driven directly on layerState: the fake runtime's
// session functions resolved as the session hook would, the fake device in a
// D3D11 binding, and the companion app played through a host section.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_publisher.h"
#include "fake_runtime.h"
#include "layer/lifecycle.h"
#include "layer_harness.h"
#include "overlay/overlay.h"
#include "platform/host/host_control.h"

class OverlayFixture : public ::testing::Test {
protected:
    LayerHarness harness;  // fresh machine, LayerState, fake runtime and log folder
    XrGraphicsBindingD3D11KHR binding{};
    XrSessionCreateInfo sessionInfo{};

    OverlayFixture() {
        binding.type = XR_TYPE_GRAPHICS_BINDING_D3D11_KHR;
        binding.device = &harness.device;
        sessionInfo.type = XR_TYPE_SESSION_CREATE_INFO;
        sessionInfo.next = &binding;
    }

    void SetUp() override {
        layerState.hostIsIRacing = true;
        layerState.panels[0].overlay.session = kFakeSession;
        resolveSessionFunctions();
    }

    FakeRuntime& runtime() { return fakeRuntime(); }
    FakeContext& context() { return harness.device.context; }

    // What the session hook looks up, honouring the fake's missing entries.
    void resolveSessionFunctions() {
        resolveNextFunctions(NextGroup::Session, &fakeGetInstanceProcAddr, kFakeInstance, layerState.next);
    }

    void setup() { setupOverlay(kFakeInstance, &sessionInfo); }

    std::vector<std::string> log() const { return harness.logMessages(); }
    // Messages logged after the first `skip` ones.
    std::vector<std::string> logSince(std::size_t skip) const { return harness.logMessages(skip); }

    FakeSwapchain& currentFakeSwapchain() {
        FakeSwapchain* swapchain = runtime().findSwapchain(layerState.panels[0].overlay.swapchain);
        EXPECT_NE(swapchain, nullptr);
        return *swapchain;
    }
};
