// iRacing's telemetry layout written into any block of bytes: an in-memory
// view or a section published on the simulated machine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "layer/layer_state.h"

namespace telemetry_image {

inline constexpr int32_t kTableAt = 0x1000;
inline constexpr int32_t kFirstBufferAt = 0x10000;
inline constexpr int32_t kBufferStride = 0x1000;

struct Var {
    std::string name;  // up to 32 bytes; exactly 32 leaves no NUL
    int32_t valueOffset = 0;
    int32_t elementCount = 1;
};

// Where buffer descriptor `index` starts.
inline uint64_t descriptorAt(int64_t index) {
    return irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * static_cast<uint64_t>(index);
}

inline void putInt32(uint8_t* bytes, uint64_t at, int32_t value) {
    std::memcpy(bytes + at, &value, 4);
}
inline void putFloat(uint8_t* bytes, uint64_t at, float value) {
    std::memcpy(bytes + at, &value, 4);
}

// The variables the layer looks up, at the offsets of the telemetry tool.
inline std::vector<Var> headVars() {
    return {{"DriverHeadPosX", 0, 1},
            {"DriverHeadPosY", 4, 1},
            {"DriverHeadPosZ", 8, 1},
            {"DriverHeadOrientation", 12, 3},
            {"PlayerCar_CarIdx", 24, 1}};
}

// Header count and table offset, then the records.
inline void writeTable(uint8_t* bytes, const std::vector<Var>& vars, int32_t tableAt = kTableAt) {
    putInt32(bytes, irsdk::kVarCount, static_cast<int32_t>(vars.size()));
    putInt32(bytes, irsdk::kVarTableOffset, tableAt);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        uint8_t* record = bytes + tableAt + i * kTelemetryVarHeaderSize;
        std::memset(record, 0, kTelemetryVarHeaderSize);
        putInt32(record, irsdk::kVarType, 4);  // type float; the layer does not look
        putInt32(record, irsdk::kVarOffset, vars[i].valueOffset);
        putInt32(record, irsdk::kVarCountField, vars[i].elementCount);
        std::memcpy(record + irsdk::kVarName, vars[i].name.data(), std::min(vars[i].name.size(), irsdk::kVarNameBytes));
    }
}

struct Buffer {
    int32_t tick;
    int32_t offset;
};

inline void writeBuffers(uint8_t* bytes, const std::vector<Buffer>& buffers) {
    putInt32(bytes, irsdk::kBufferCount, static_cast<int32_t>(buffers.size()));
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        putInt32(bytes, irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * i + irsdk::kDescriptorTick,
                 buffers[i].tick);
        putInt32(bytes, irsdk::kBufferDescriptors + irsdk::kDescriptorBytes * i + irsdk::kDescriptorOffset,
                 buffers[i].offset);
    }
}

// The head position at the standard offsets of buffer `index`.
inline void writeHead(uint8_t* bytes, int index, float x, float y, float z) {
    const uint64_t at = static_cast<uint64_t>(kFirstBufferAt) + static_cast<uint64_t>(index) * kBufferStride;
    putFloat(bytes, at + 0, x);
    putFloat(bytes, at + 4, y);
    putFloat(bytes, at + 8, z);
}

// A complete view: the five variables, three buffers with ticks 1, 2, 3 and
// a different head in each (buffer i holds i+1, i+2, i+3 tenths).
inline void writeStandard(uint8_t* bytes) {
    writeTable(bytes, headVars());
    writeBuffers(bytes,
                 {{1, kFirstBufferAt}, {2, kFirstBufferAt + kBufferStride}, {3, kFirstBufferAt + 2 * kBufferStride}});
    for (int i = 0; i < 3; ++i)
        writeHead(bytes, i, 0.1f * (i + 1), 0.1f * (i + 2), 0.1f * (i + 3));
}

}  // namespace telemetry_image
