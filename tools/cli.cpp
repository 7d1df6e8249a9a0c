/*
 * Turns command-line text into checked values, gives the tools their exit codes, and carries a
 * stop request from signal and console handlers to a run loop. Sizes and rectangles are parsed
 * through parseInteger and triples through parseNumber, with an empty optional as the sign of bad
 * input. A loop calls installStopHandlers first, then polls stopRequested or waits in sleepUntil;
 * both read one shared flag, which is set here and not cleared. After its cleanup the loop calls
 * stopHandled, which lets a waiting Windows console handler return.
 */
#include "cli.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

#include "tamsell_version.h"
#include "utf16.h"

namespace tools {

int usageError(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry %s --help.\n", tool, message.c_str(), tool);
    return 2;
}

int failure(const char* tool, const std::string& sentence) {
    std::fprintf(stderr, "%s: %s\n", tool, sentence.c_str());
    return 1;
}

bool isHelpArgument(std::string_view arg) {
    return arg == "--help" || arg == "-h" || arg == "/?";
}

std::vector<std::string> commandArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
#ifdef _WIN32
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    // A null result is not fatal: control falls through to the narrow argv loop below.
    if (args) {
        for (int i = 1; i < count; ++i)
            arguments.push_back(utf8(args[i]));
        // The pointer array and its strings are one allocation, so this single call releases both,
        // once the strings are copied.
        LocalFree(args);
        return arguments;
    }
#endif
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

int printVersion(const char* tool) {
    std::printf("%s %s\n", tool, TAMSELL_VERSION);
    return 0;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    // from_chars skips no leading blanks and takes no plus sign, so " 5" and "+5" fail, as does a
    // number outside 64 bits.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<double> parseNumber(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseColor(std::string_view text) {
    if (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    // Exactly six digits must remain, so "#FFF" fails here, while "0x1234" passes the length test
    // and then fails at the x.
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Size> parseSize(std::string_view text) {
    std::size_t cross = text.find_first_of("xX");
    if (cross == std::string_view::npos)
        return std::nullopt;
    auto width = parseInteger(text.substr(0, cross));
    // Takes everything after the first x, so "800x450x2" fails on "450x2".
    auto height = parseInteger(text.substr(cross + 1));
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 65535 || *height > 65535)
        return std::nullopt;
    return Size{std::uint32_t(*width), std::uint32_t(*height)};
}

std::optional<Triple> parseTriple(std::string_view text) {
    double values[3];
    for (int i = 0; i < 3; ++i) {
        // The last part takes all the remaining text, so a fourth number is caught: "1,2,3,4"
        // leaves "3,4", which parseNumber refuses.
        std::size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos)
            return std::nullopt;
        auto value = parseNumber(text.substr(0, comma));
        if (!value)
            return std::nullopt;
        values[i] = *value;
        text.remove_prefix(i < 2 ? comma + 1 : comma);
    }
    return Triple{float(values[0]), float(values[1]), float(values[2])};
}

std::optional<Rect> parseRect(std::string_view text) {
    std::int64_t values[4];
    for (int i = 0; i < 4; ++i) {
        std::size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos)
            return std::nullopt;
        auto value = parseInteger(text.substr(0, comma));
        // The range is checked before the narrowing casts below, which would turn -1 into a huge
        // unsigned value.
        if (!value || *value < 0 || *value > 65535)
            return std::nullopt;
        values[i] = *value;
        text.remove_prefix(i < 3 ? comma + 1 : comma);
    }
    if (values[2] == 0 || values[3] == 0)
        return std::nullopt;
    return Rect{std::uint32_t(values[0]), std::uint32_t(values[1]), std::uint32_t(values[2]), std::uint32_t(values[3])};
}

namespace {
// sig_atomic_t is the integer type that a signal handler may write without the write being seen
// half done.
volatile std::sig_atomic_t stopFlag = 0;
std::atomic<bool> handled{false};
void onStopSignal(int) {
    stopFlag = 1;
}
#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
    stopFlag = 1;
    // Windows runs this handler on a thread of its own, so the tool's loop goes on while this one
    // waits, at most 80 times 50 ms, or 4 seconds. Ctrl+C and Ctrl+Break return at once.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning ends the process: give the loop time to withdraw.
        for (int i = 0; i < 80 && !handled.load(); ++i)
            Sleep(50);
    }
    return TRUE;
}
#endif
}  // namespace

void installStopHandlers() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef _WIN32
    // Console handlers are called last registered first, and this one returns TRUE, so earlier
    // ones do not see the event.
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

void stopHandled() {
    handled.store(true);
}

bool stopRequested() {
    return stopFlag != 0;
}

bool sleepUntil(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    // The stop is tested before the clock, so a pending stop gives false even when the time has
    // already passed.
    while (!stopRequested()) {
        auto now = steady_clock::now();
        if (now >= until)
            return true;
        // Sleeps in slices of at most 50 ms, because setting the flag does not wake the thread by
        // itself.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(50)));
    }
    return false;
}

}  // namespace tools
