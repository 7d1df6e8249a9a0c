#include "log/layer_log.h"

#include <charconv>
#include <system_error>

namespace {

void appendPadded(std::string& out, unsigned value, int width) {
    char digits[8];
    const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
    const auto length = error == std::errc{} ? static_cast<int>(end - digits) : 0;
    for (int i = length; i < width; ++i)
        out.push_back('0');
    out.append(digits, static_cast<std::size_t>(length));
}

}  // namespace

std::string formatLogTime(const platform::LocalTime& time) {
    std::string text;
    text.reserve(12);
    appendPadded(text, time.hour, 2);
    text.push_back(':');
    appendPadded(text, time.minute, 2);
    text.push_back(':');
    appendPadded(text, time.second, 2);
    text.push_back('.');
    appendPadded(text, time.milliseconds, 3);
    return text;
}

std::string fixed6(double value) {
    // Large enough for any double in fixed notation with six decimals.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (error != std::errc{})
        return {};
    return std::string(buffer, end);
}

std::string decimal(int64_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return error == std::errc{} ? std::string(buffer, end) : std::string();
}

std::string decimalUnsigned(uint64_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return error == std::errc{} ? std::string(buffer, end) : std::string();
}

void logLine(std::string_view message) {
    try {
        // Expanded afresh for every line: nothing about the file is kept.
        std::string path;
        if (!platform::expandEnvironment(kLogPathTemplate, path, platform::kMaxPath))
            return;
        std::string line;
        line.reserve(message.size() + 19);
        line += '[';
        line += formatLogTime(platform::localTime());
        line += "] ";
        line += message;
        // Written as bytes, so both builds store the same CR LF.
        line += "\r\n";
        platform::appendFile(path, line.data(), line.size());
    } catch (...) {
        // The log never influences the layer: a line that cannot be written is lost.
    }
}
