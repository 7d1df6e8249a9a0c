// Small pieces shared by the tools' command lines and run loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct Triple {
    float x = 0, y = 0, z = 0;
};

// Whole-text parsers: trailing characters make them fail.
std::optional<std::int64_t> parseInteger(std::string_view text);
std::optional<double> parseNumber(std::string_view text);
// "RRGGBB" (or "#RRGGBB") as 0xRRGGBB.
std::optional<std::uint32_t> parseColor(std::string_view text);
// "800x450".
std::optional<Size> parseSize(std::string_view text);
// "0.1,-0.2,0.65".
std::optional<Triple> parseTriple(std::string_view text);

// Prints "TOOL: MESSAGE" and a pointer to --help on stderr; returns the
// exit code of a bad command line.
int usageError(const char* tool, const std::string& message);
// "TOOL 1.0.0" on stdout; returns the exit code of --version.
int printVersion(const char* tool);
// One line on stdout, flushed at once so that a test reading the pipe sees
// it while the tool still runs.
void say(const std::string& line);

// Ctrl+C and termination end a tool's loop cleanly, so that its section is
// released and on the host its name removed.
void installStopHandlers();
bool stopRequested();
// Sleeps until `until`, waking early when a stop is requested. False then.
bool sleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace tools
