#include "text/number_text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithWord(const char* p, const char* end, const char* word) {
    for (; *word != '\0'; ++word, ++p) {
        if (p == end || lower(*p) != *word)
            return false;
    }
    return true;
}

// Whether a number starts at p: a digit, or a point followed by one.
bool startsNumber(const char* p, const char* end, bool (*digit)(char)) {
    if (p == end)
        return false;
    if (digit(*p))
        return true;
    return *p == '.' && p + 1 < end && digit(p[1]);
}

// The exponent of the number's leading non-zero digit, in units of the
// radix (digitWeight 1 for decimal, 4 bits per hex digit), saturated. Only
// its sign is used: from_chars reports overflow and underflow alike, where
// atof gives infinity for one and zero for the other.
int64_t leadingExponent(const char* p, const char* end, bool (*digit)(char), char exponentMark, int digitWeight) {
    int64_t integerDigits = 0;
    int64_t leadIndex = -1;
    int64_t fractionZeros = 0;
    bool leadInFraction = false;
    for (; p < end && digit(*p); ++p) {
        if (leadIndex < 0 && *p != '0')
            leadIndex = integerDigits;
        ++integerDigits;
    }
    if (p < end && *p == '.') {
        for (++p; p < end && digit(*p); ++p) {
            if (leadIndex >= 0 || leadInFraction)
                continue;
            if (*p == '0')
                ++fractionZeros;
            else
                leadInFraction = true;
        }
    }
    int64_t lead = 0;
    if (leadIndex >= 0)
        lead = integerDigits - 1 - leadIndex;
    else if (leadInFraction)
        lead = -(fractionZeros + 1);
    else
        return std::numeric_limits<int32_t>::min();
    lead *= digitWeight;
    int64_t exponent = 0;
    if (p < end && lower(*p) == exponentMark) {
        const char* q = p + 1;
        bool negative = false;
        if (q < end && (*q == '+' || *q == '-'))
            negative = *q++ == '-';
        for (; q < end && isDigit(*q); ++q) {
            if (exponent < 1000000000)
                exponent = exponent * 10 + (*q - '0');
        }
        if (negative)
            exponent = -exponent;
    }
    return lead + exponent;
}

// Where the number starting at `p` ends: digits, a point and digits, and an
// exponent only when its mark is followed by an optional sign and a digit.
// from_chars is handed exactly that, since libstdc++'s hex reader takes a
// malformed exponent such as "p+-5" for an out-of-range one.
const char* numberEnd(const char* p, const char* end, bool (*digit)(char), char exponentMark) {
    while (p < end && digit(*p))
        ++p;
    if (p < end && *p == '.') {
        for (++p; p < end && digit(*p); ++p) {
        }
    }
    if (p < end && lower(*p) == exponentMark) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q < end && isDigit(*q)) {
            for (p = q; p < end && isDigit(*p); ++p) {
            }
        }
    }
    return p;
}

double parseMagnitude(const char* p, const char* end, std::chars_format format, bool (*digit)(char), char exponentMark,
                      int digitWeight) {
    end = numberEnd(p, end, digit, exponentMark);
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, format);
    if (result.ec == std::errc::result_out_of_range) {
        return leadingExponent(p, end, digit, exponentMark, digitWeight) > 0 ? std::numeric_limits<double>::infinity()
                                                                             : 0.0;
    }
    return result.ec == std::errc{} ? value : 0.0;
}

}  // namespace

std::string formatG(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 6);
    if (error != std::errc{})
        return {};
    return std::string(buffer, end);
}

double parseAtof(const char* data, std::size_t size) {
    if (data == nullptr)
        return 0.0;
    const char* p = data;
    const char* const end = data + size;
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';

    double magnitude = 0.0;
    // "infinity" and "nan(...)" give the same values as their short forms.
    if (startsWithWord(p, end, "inf")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (startsWithWord(p, end, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (end - p >= 2 && p[0] == '0' && lower(p[1]) == 'x' && startsNumber(p + 2, end, isHexDigit)) {
        magnitude = parseMagnitude(p + 2, end, std::chars_format::hex, isHexDigit, 'p', 4);
    } else if (startsNumber(p, end, isDigit)) {
        magnitude = parseMagnitude(p, end, std::chars_format::general, isDigit, 'e', 1);
    } else {
        return 0.0;
    }
    return negative ? -magnitude : magnitude;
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

std::string panelLabel(uint32_t panelNumber) {
    return panelNumber == 1 ? std::string() : " del panel " + decimalUnsigned(panelNumber);
}
