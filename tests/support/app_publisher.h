// A companion app's side of a panel's section, played by a test through a
// host section: through the public writer, as an app author's program does,
// or field by field, as a faulty or old app would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "overlay/overlay.h"
#include "platform/host/host_control.h"
#include "tamsell/overlay_writer.h"

inline const std::wstring kAppSection = TAMSELL_OVERLAY_SECTION_NAME;

// What the layer keeps of a picture published without the premultiplied
// flag: every alpha forced to 255.
inline std::vector<uint8_t> opaque(std::vector<uint8_t> pixels) {
    for (std::size_t i = 3; i < pixels.size(); i += 4)
        pixels[i] = 255;
    return pixels;
}

struct AppPublisher {
    std::wstring name = kAppSection;
    uint8_t* view = nullptr;
    std::size_t size = 0;

    // Panel `panel`'s section as the app's own mapping leaves it: all zero,
    // nothing written yet.
    bool create(std::size_t sectionSize = kAppViewSize, uint32_t panel = 1) {
        name = tamsell_overlay_section_name(panel);
        view = hostctl::createSection(name, sectionSize);
        size = view != nullptr ? sectionSize : 0;
        return view != nullptr;
    }
    // The same, then set up by the writer's init, as an app author's program
    // starts.
    bool createWithWriter(uint32_t panel = 1, std::size_t sectionSize = TAMSELL_OVERLAY_SECTION_BYTES) {
        if (!create(sectionSize, panel))
            return false;
        tamsell_overlay_init(view, size);
        return true;
    }
    // A section made with SEC_RESERVE: nothing committed until commit().
    bool createReserved(std::size_t sectionSize = kAppViewSize) {
        view = hostctl::createReservedSection(name, sectionSize);
        size = view != nullptr ? sectionSize : 0;
        return view != nullptr;
    }
    void commit(std::size_t offset, std::size_t length) const { hostctl::commitSection(name, offset, length); }
    void setField(std::size_t offset, uint32_t value) const { std::memcpy(view + offset, &value, 4); }
    void setMagic(uint32_t magic = kAppMagic) const { setField(TAMSELL_OVERLAY_OFFSET_MAGIC, magic); }
    void setActive(uint32_t active) const { setField(TAMSELL_OVERLAY_OFFSET_ACTIVE, active); }
    void setFrameSeq(uint32_t seq) const { setField(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, seq); }
    void setSize(uint32_t width, uint32_t height) const {
        setField(TAMSELL_OVERLAY_OFFSET_WIDTH, width);
        setField(TAMSELL_OVERLAY_OFFSET_HEIGHT, height);
    }
    void setRecenterSeq(uint32_t seq) const { setField(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, seq); }
    // The control block opened by the writer, then the flags word written.
    void setFlags(uint32_t flags) const {
        tamsell_overlay_control_init(view);
        setField(TAMSELL_OVERLAY_OFFSET_FLAGS, flags);
    }

    // A width x height picture whose bytes tell where they came from, alpha
    // deliberately not 255.
    static std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint8_t salt = 0) {
        std::vector<uint8_t> bytes(std::size_t{width} * height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i % 4 == 3 ? (i / 4 + salt) % 200 : (i * 13 + i / 4096 + salt) % 251);
        }
        return bytes;
    }

    // Through the public writer with the test's own sequence number. Sizes
    // the writer refuses (a side out of range, more pixels than this section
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
    // Through the writer's own sequence; `seq`, when given, gets the number
    // it wrote.
    void publishNext(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                     uint32_t* seq = nullptr) const {
        ASSERT_EQ(tamsell_overlay_publish(view, size, pixels.data(), width, height, 0, seq), TAMSELL_OVERLAY_OK);
    }
    void withdraw() const { tamsell_overlay_withdraw(view); }
    uint32_t requestRecenter() const { return tamsell_overlay_request_recenter(view); }
};
