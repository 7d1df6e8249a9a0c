// What the reliability tests share: the two peer programs' sections played
// through the host backend (the companion app and iRacing's telemetry), and
// the keyboard chords the user presses.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "layer/layer_state.h"
#include "panel/input.h"
#include "platform/host/host_control.h"

inline const std::wstring kCompanionSectionName = TAMSELL_OVERLAY_SECTION_NAME;
inline const std::wstring kTelemetrySectionName = irsdk::kSectionName;

// The companion app's side of its section.
struct CompanionApp {
    uint8_t* view = nullptr;

    bool create() {
        view = hostctl::createSection(kCompanionSectionName, kAppViewSize);
        if (view != nullptr)
            field(TAMSELL_OVERLAY_OFFSET_MAGIC, kAppMagic);
        return view != nullptr;
    }
    void vanish() {
        hostctl::destroySection(kCompanionSectionName);
        view = nullptr;
    }
    void field(std::size_t offset, uint32_t value) const { std::memcpy(view + offset, &value, 4); }
    uint32_t field(std::size_t offset) const {
        uint32_t value;
        std::memcpy(&value, view + offset, 4);
        return value;
    }
    void setMagic(uint32_t magic) const { field(TAMSELL_OVERLAY_OFFSET_MAGIC, magic); }
    void setActive(bool active) const { field(TAMSELL_OVERLAY_OFFSET_ACTIVE, active ? 1 : 0); }
    void recenter() const {
        field(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, field(TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ) + 1);
    }

    // Pixels, then the size, then a new frame_seq, as the app publishes.
    // Pictures whose pixels would not fit the section get their size only.
    void publish(uint32_t width, uint32_t height, uint8_t salt) const {
        const std::size_t bytes = std::size_t{width} * height * 4;
        if (kAppPixelOffset + bytes <= kAppViewSize)
            std::memset(view + kAppPixelOffset, salt, bytes);
        field(TAMSELL_OVERLAY_OFFSET_WIDTH, width);
        field(TAMSELL_OVERLAY_OFFSET_HEIGHT, height);
        field(TAMSELL_OVERLAY_OFFSET_ACTIVE, 1);
        field(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, field(TAMSELL_OVERLAY_OFFSET_FRAME_SEQ) + 1);
    }
};

// iRacing's side of its telemetry section: five variables in one table and
// three value buffers, the newest one by tick count holding the head position.
struct TelemetrySim {
    static constexpr std::size_t kTableAt = 1024;
    static constexpr std::size_t kBuffersAt = 8192;
    static constexpr std::size_t kBufferSize = 1024;
    uint8_t* view = nullptr;
    int32_t tick = 0;

    bool create() {
        view = hostctl::createSection(kTelemetrySectionName, kTelemetryViewSize);
        if (view == nullptr)
            return false;
        const char* names[] = {"DriverHeadPosX", "DriverHeadPosY", "DriverHeadPosZ", "DriverHeadOrientation",
                               "PlayerCar_CarIdx"};
        put(irsdk::kVarCount, 5);
        put(irsdk::kVarTableOffset, static_cast<int32_t>(kTableAt));
        put(irsdk::kBufferCount, 3);
        for (int i = 0; i < 5; ++i) {
            uint8_t* record = view + kTableAt + std::size_t(i) * kTelemetryVarHeaderSize;
            const int32_t offset = 4 * i;
            const int32_t count = 1;
            std::memcpy(record + irsdk::kVarOffset, &offset, 4);
            std::memcpy(record + irsdk::kVarCountField, &count, 4);
            std::strncpy(reinterpret_cast<char*>(record + irsdk::kVarName), names[i], irsdk::kVarNameBytes);
        }
        for (int b = 0; b < 3; ++b)
            put(descriptor(b) + irsdk::kDescriptorOffset, static_cast<int32_t>(kBuffersAt + b * kBufferSize));
        publishHead(0.1f, 0.2f, 0.3f);
        return true;
    }
    void put(std::size_t offset, int32_t value) const { std::memcpy(view + offset, &value, 4); }
    static std::size_t descriptor(int b) {
        return irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * std::size_t(b);
    }
    // Writes the values into the oldest buffer and makes it the newest.
    void publishHead(float x, float y, float z) {
        const int buffer = ++tick % 3;
        uint8_t* values = view + kBuffersAt + buffer * kBufferSize;
        std::memcpy(values + 0, &x, 4);
        std::memcpy(values + 4, &y, 4);
        std::memcpy(values + 8, &z, 4);
        put(descriptor(buffer) + irsdk::kDescriptorTick, tick);
    }
    // No buffer with data: every head-position read fails until the next publish.
    void stall() const {
        for (int b = 0; b < 3; ++b)
            put(descriptor(b) + irsdk::kDescriptorTick, -1);
    }
};

// Ctrl+Shift+letter held for the next poll; releaseKeys() lets go.
inline void pressChord(int letter) {
    hostctl::setKey(vk::Control, true);
    hostctl::setKey(vk::Shift, true);
    hostctl::setKey(letter, true);
}

inline void releaseKeys() {
    hostctl::releaseAllKeys();
}
