// Placeholder until this part is built.
#include "log/layer_log.h"

void logLine(std::string_view) {}
std::string formatLogTime(const platform::LocalTime&) { return {}; }
std::string fixed6(double) { return {}; }
std::string decimal(int64_t) { return {}; }
std::string decimalUnsigned(uint64_t) { return {}; }
