// Number text that does not depend on the C runtime, so that the file's bytes
// are the same from the Windows DLL and from the host build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// printf("%g") of a float widened to double: six significant digits.
std::string formatG(double value);
// atof's rules: skip leading white space, take the longest prefix that forms
// a number (decimal, hex, inf, nan), 0 when there is none. Reads no further
// than data + size.
double parseAtof(const char* data, std::size_t size);

// "%f" with six decimals, and plain decimal integers, for log lines.
std::string fixed6(double value);
std::string decimal(int64_t value);
std::string decimalUnsigned(uint64_t value);

// "" for panel 1, whose lines keep their words; " del panel K" for the others.
std::string panelLabel(uint32_t panelNumber);
