// The iRacing telemetry reader: opens Local\IRSDKMemMapFileName, finds the
// driver's head position variables and reads their newest values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mapped_section.h"
#include "telemetry/telemetry_layout.h"

// One variable of iRacing's telemetry table.
struct TelemetryVarRef {
    int32_t valueOffset = -1;
    int32_t elementCount = 0;
    bool found = false;
};

inline constexpr std::size_t kTelemetryViewSize = irsdk::kMappedBytes;
inline constexpr std::size_t kTelemetryVarHeaderSize = irsdk::kVarRecordBytes;

// The link to iRacing's telemetry section.
struct TelemetryLink {
    platform::MappedSection section;           // mapped for reading only
    const uint8_t* telemetryHeader = nullptr;  // section.view, once the table is read
    std::vector<uint8_t> varHeaders;           // count x 144 bytes, copied at open
    TelemetryVarRef driverHeadPosX;
    TelemetryVarRef driverHeadPosY;
    TelemetryVarRef driverHeadPosZ;
    TelemetryVarRef driverHeadOrientation;
    TelemetryVarRef playerCarIdx;
    bool telemetryReady = false;
};

struct HeadPosition {
    bool ok = false;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

bool openTelemetry(TelemetryLink& link);
HeadPosition readHeadPosition(const TelemetryLink& link);
void closeTelemetry(TelemetryLink& link);

// The parts of openTelemetry and readHeadPosition that read the section's
// bytes, over a view of `size` bytes: nothing outside it is read.
// scanTelemetryTable fills varHeaders and the five references and returns
// false on a count outside 1..4096 or a table outside the view.
bool scanTelemetryTable(const uint8_t* view, std::size_t size, TelemetryLink& link);
HeadPosition readHeadPositionFrom(const uint8_t* view, std::size_t size, const TelemetryLink& link);
