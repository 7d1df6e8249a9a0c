// The iRacing telemetry reader: opens Local\IRSDKMemMapFileName, finds the
// driver's head position variables and reads their newest values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer/layer_state.h"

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
