// A session's overlay driven directly on layerState: the fake runtime's
// session functions resolved as the session hook would, the fake device in a
// D3D11 binding, and the companion app played through a host section.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_runtime.h"
#include "layer/lifecycle.h"
#include "layer_harness.h"
#include "overlay/overlay.h"
#include "platform/host/host_control.h"

inline const std::wstring kAppSection = TAMSELL_OVERLAY_SECTION_NAME;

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

// The companion app's side of the section.
struct AppPublisher {
    uint8_t* view = nullptr;
    std::size_t size = 0;

    bool create(std::size_t sectionSize = kAppViewSize) {
        view = hostctl::createSection(kAppSection, sectionSize);
        size = view != nullptr ? sectionSize : 0;
        return view != nullptr;
    }
    // A section made with SEC_RESERVE: nothing committed until commit().
    bool createReserved(std::size_t sectionSize = kAppViewSize) {
        view = hostctl::createReservedSection(kAppSection, sectionSize);
        size = view != nullptr ? sectionSize : 0;
        return view != nullptr;
    }
    void commit(std::size_t offset, std::size_t length) const { hostctl::commitSection(kAppSection, offset, length); }
    void setField(std::size_t offset, uint32_t value) const { std::memcpy(view + offset, &value, 4); }
    void setMagic(uint32_t magic = kAppMagic) const { setField(TAMSELL_OVERLAY_OFFSET_MAGIC, magic); }
    void setActive(uint32_t active) const { setField(TAMSELL_OVERLAY_OFFSET_ACTIVE, active); }
    void setFrameSeq(uint32_t seq) const { setField(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, seq); }
    void setSize(uint32_t width, uint32_t height) const {
        setField(TAMSELL_OVERLAY_OFFSET_WIDTH, width);
        setField(TAMSELL_OVERLAY_OFFSET_HEIGHT, height);
    }
    void setRecenterSeq(uint32_t seq) const { setField(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, seq); }

    // A width x height picture whose bytes tell where they came from, alpha
    // deliberately not 255.
    static std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint8_t salt = 0) {
        std::vector<uint8_t> bytes(std::size_t{width} * height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i % 4 == 3 ? (i / 4 + salt) % 200 : (i * 13 + i / 4096 + salt) % 251);
        }
        return bytes;
    }

    // Through the public writer, as an app author's program does. Sizes the
    // writer refuses (a side out of range, more pixels than this section
    // holds for the layer) are written field by field, as a faulty app would.
    void publish(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t seq) const {
        ASSERT_LE(kAppPixelOffset + pixels.size(), size) << "the test's picture does not fit its section";
        if (tamsell_overlay_check_size_in(size, width, height) == TAMSELL_OVERLAY_OK &&
            pixels.size() == std::size_t{width} * height * 4) {
            ASSERT_EQ(tamsell_overlay_publish_seq(view, size, pixels.data(), width, height, 0, seq),
                      TAMSELL_OVERLAY_OK);
            return;
        }
        std::memcpy(view + kAppPixelOffset, pixels.data(), pixels.size());
        setSize(width, height);
        setActive(1);
        setFrameSeq(seq);
    }
    // The writer's own sequence and recenter calls.
    uint32_t publishNext(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) const {
        uint32_t seq = 0;
        EXPECT_EQ(tamsell_overlay_publish(view, size, pixels.data(), width, height, 0, &seq), TAMSELL_OVERLAY_OK);
        return seq;
    }
    void withdraw() const { tamsell_overlay_withdraw(view); }
    uint32_t requestRecenter() const { return tamsell_overlay_request_recenter(view); }
};
