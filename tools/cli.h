// Small pieces shared by the tools' command lines and run loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
struct Rect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};
// "X,Y,W,H" with W and H above zero.
std::optional<Rect> parseRect(std::string_view text);

// --help, -h and /? all ask for the usage text.
bool isHelpArgument(std::string_view arg);

// The command line as UTF-8 text, without the program's name. On Windows it
// comes from the wide command line, so that file names in any language
// survive; the narrow argv there is in the ANSI code page.
std::vector<std::string> commandArguments(int argc, char** argv);

// Prints "TOOL: MESSAGE" and a pointer to --help on stderr; returns the
// exit code of a bad command line.
int usageError(const char* tool, const std::string& message);
// Prints "TOOL: SENTENCE" on stderr; returns the exit code of a failure that
// is not the command line's fault (1).
int failure(const char* tool, const std::string& sentence);
// "TOOL 1.0.0" on stdout; returns the exit code of --version.
int printVersion(const char* tool);
// One line on stdout, flushed at once so that a test reading the pipe sees
// it while the tool still runs.
void say(const std::string& line);

// Ctrl+C, Ctrl+Break, closing the console window and termination end a
// tool's loop cleanly, so that its section is released and on the host its
// name removed.
void installStopHandlers();
bool stopRequested();
// Called once the tool has tidied up after a stop. Windows ends a process
// whose console is closed as soon as its handler returns, so the handler
// waits for this (a few seconds at most).
void stopHandled();
// Sleeps until `until`, waking early when a stop is requested. False then.
bool sleepUntil(std::chrono::steady_clock::time_point until);

}  // namespace tools
