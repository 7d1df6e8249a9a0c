// The layer log: one append-only text file, written a line at a time.
// Owns nothing but the file format; touches only the platform seam.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

inline constexpr const char* kLogPathTemplate = "%USERPROFILE%\\Documents\\iRacing\\TamsellOverlays\\tamsell.log";

// Appends "[hh:mm:ss.mmm] message" and CR LF. Never fails towards the caller:
// a line that cannot be written is dropped.
void logLine(std::string_view message);

// "hh:mm:ss.mmm", as in "%02d:%02d:%02d.%03d".
std::string formatLogTime(const platform::LocalTime& time);

// Number text for messages, independent of the C runtime: "%f" with six
// decimals, and plain decimal integers.
std::string fixed6(double value);
std::string decimal(int64_t value);
std::string decimalUnsigned(uint64_t value);
