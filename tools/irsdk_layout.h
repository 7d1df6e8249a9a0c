// Reading and writing iRacing's telemetry section in the tools, over the
// layout the layer reads it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/telemetry_layout.h"

namespace irsdk {

// Copies the bytes out instead of casting the pointer, so `offset` need not be aligned. There is
// no bounds check here: the caller must have shown that four bytes at `offset` lie in the view.
inline std::int32_t readInt(const std::uint8_t* base, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}
inline void writeInt(std::uint8_t* base, std::size_t offset, std::int32_t value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// A reading of the section as the layer would take it, bounded by `size`.
struct Reading {
    std::int32_t varCount = 0;
    std::int32_t bufferCount = 0;
    std::string names;  // "A;B;" as the layer lists them
    int newestBuffer = -1;
    std::int32_t newestTick = -1;
    bool headFound[3] = {false, false, false};
    bool orientationFound = false;
    bool carIdxFound = false;
    std::optional<float> head[3];
};

// Compares the length with what remains after `offset` instead of adding the two, so large values
// cannot wrap. With size 100, offset 96 and length 4 pass (4 <= 4), while offset 97 fails (4 > 3).
inline bool inside(std::size_t size, std::int64_t offset, std::int64_t length) {
    return offset >= 0 && length >= 0 && std::uint64_t(offset) <= size &&
           std::uint64_t(length) <= size - std::uint64_t(offset);
}

// Empty when the header or the table lies outside the view.
inline std::optional<Reading> read(const std::uint8_t* view, std::size_t size) {
    // One check covers every descriptor slot, so the buffer loop below reads ticks and offsets
    // without testing each one.
    if (size < kBufferDescriptors + kDescriptorBytes * kMaxBuffers)
        return std::nullopt;
    Reading reading;
    reading.varCount = readInt(view, kVarCount);
    std::int64_t table = readInt(view, kVarTableOffset);
    // The product is formed in 64 bits, so a huge count cannot overflow into a small length that
    // would pass. A count of zero is accepted and gives an empty list of names.
    if (reading.varCount < 0 || !inside(size, table, std::int64_t(reading.varCount) * kVarRecordBytes))
        return std::nullopt;
    static constexpr std::string_view kHead[3] = {"DriverHeadPosX", "DriverHeadPosY", "DriverHeadPosZ"};
    std::int32_t headOffset[3] = {-1, -1, -1};
    for (std::int32_t i = 0; i < reading.varCount; ++i) {
        const std::uint8_t* record = view + table + std::int64_t(i) * kVarRecordBytes;
        const char* nameField = reinterpret_cast<const char*>(record + kVarName);
        const void* nul = std::memchr(nameField, 0, kVarNameBytes);
        // A name that fills its whole field has no terminator, and the view then ends at the
        // field's last byte instead of running into the next one.
        std::string_view name(nameField, nul ? std::size_t(static_cast<const char*>(nul) - nameField) : kVarNameBytes);
        reading.names.append(name).append(";");
        for (int axis = 0; axis < 3; ++axis) {
            if (name == kHead[axis]) {
                reading.headFound[axis] = true;
                // If a name occurs twice in the table, the later record's offset replaces the
                // earlier one.
                headOffset[axis] = readInt(record, kVarOffset);
            }
        }
        if (name == "DriverHeadOrientation")
            reading.orientationFound = true;
        if (name == "PlayerCar_CarIdx")
            reading.carIdxFound = true;
    }
    reading.bufferCount = readInt(view, kBufferCount);
    // bufferCount keeps the raw value for the caller, while the loop stops at kMaxBuffers. A zero
    // or negative count leaves newestBuffer at -1, and no head values are read.
    for (int b = 0; b < reading.bufferCount && b < kMaxBuffers; ++b) {
        std::int32_t tick = readInt(view, kBufferDescriptors + kDescriptorBytes * b + kDescriptorTick);
        // The strict comparison keeps the first of equal ticks: 7, 9, 9 selects buffer 1. Starting
        // from -1, a buffer whose tick is -1 or lower is not selected.
        if (tick > reading.newestTick) {
            reading.newestTick = tick;
            reading.newestBuffer = b;
        }
    }
    if (reading.newestBuffer >= 0) {
        std::int64_t buffer =
            readInt(view, kBufferDescriptors + kDescriptorBytes * reading.newestBuffer + kDescriptorOffset);
        for (int axis = 0; axis < 3; ++axis) {
            // The sum of buffer and variable offset is tested in 64 bits. An axis that fails stays
            // empty in `head` even though headFound says that its name was listed.
            if (!reading.headFound[axis] || !inside(size, buffer + std::int64_t(headOffset[axis]), 4))
                continue;
            float value;
            std::memcpy(&value, view + buffer + headOffset[axis], sizeof value);
            reading.head[axis] = value;
        }
    }
    return reading;
}

}  // namespace irsdk
