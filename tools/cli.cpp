#include "cli.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#include "tamsell_version.h"

namespace tools {

int usageError(const char* tool, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry %s --help.\n", tool, message.c_str(), tool);
    return 2;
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
    auto height = parseInteger(text.substr(cross + 1));
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 65535 || *height > 65535)
        return std::nullopt;
    return Size{std::uint32_t(*width), std::uint32_t(*height)};
}

std::optional<Triple> parseTriple(std::string_view text) {
    double values[3];
    for (int i = 0; i < 3; ++i) {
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

namespace {
volatile std::sig_atomic_t stopFlag = 0;
void onStopSignal(int) {
    stopFlag = 1;
}
}  // namespace

void installStopHandlers() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopRequested() {
    return stopFlag != 0;
}

bool sleepUntil(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    while (!stopRequested()) {
        auto now = steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(50)));
    }
    return false;
}

}  // namespace tools
