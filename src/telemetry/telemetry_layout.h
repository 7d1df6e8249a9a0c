// The layout of iRacing's telemetry section, as far as this project reads
// or writes it: the header, the 144-byte variable records and the rotating
// value buffers. Little-endian int32 throughout. The layer's reader, the
// telemetry tool, the tests and the fuzzers all take their offsets from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace irsdk {

inline constexpr wchar_t kSectionName[] = L"Local\\IRSDKMemMapFileName";
// What the layer maps; a whole number of pages already.
inline constexpr std::size_t kMappedBytes = 1191936;  // 0x123000
inline constexpr std::size_t kSectionBytes = kMappedBytes;

// Header offsets.
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kStatus = 4;  // 1 while the simulator is connected
inline constexpr std::size_t kTickRate = 8;
inline constexpr std::size_t kVarCount = 24;
inline constexpr std::size_t kVarTableOffset = 28;
inline constexpr std::size_t kBufferCount = 32;
inline constexpr std::size_t kBufferLength = 36;
inline constexpr std::size_t kBufferDescriptors = 48;
inline constexpr int kMaxBuffers = 4;

// Buffer descriptor: its tick count, then the buffer's offset in the section.
inline constexpr std::size_t kDescriptorBytes = 16;
inline constexpr std::size_t kDescriptorTick = 0;
inline constexpr std::size_t kDescriptorOffset = 4;

// Variable record.
inline constexpr std::size_t kVarRecordBytes = 144;
inline constexpr std::size_t kVarType = 0;
inline constexpr std::size_t kVarOffset = 4;
inline constexpr std::size_t kVarCountField = 8;
inline constexpr std::size_t kVarName = 16;
inline constexpr std::size_t kVarNameBytes = 32;
inline constexpr std::size_t kVarDescription = 48;
inline constexpr std::size_t kVarDescriptionBytes = 64;
inline constexpr std::size_t kVarUnit = 112;
inline constexpr std::size_t kVarUnitBytes = 32;

enum class VarType : std::int32_t { Char = 0, Bool = 1, Int = 2, BitField = 3, Float = 4, Double = 5 };

}  // namespace irsdk
