// Placeholder until this part is built.
#include "telemetry/telemetry.h"

bool openTelemetry(TelemetryLink&) { return false; }
HeadPosition readHeadPosition(const TelemetryLink&) { return {}; }
void closeTelemetry(TelemetryLink&) {}
bool scanTelemetryTable(const uint8_t*, std::size_t, TelemetryLink&) { return false; }
HeadPosition readHeadPositionFrom(const uint8_t*, std::size_t, const TelemetryLink&) { return {}; }
