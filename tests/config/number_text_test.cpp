/*
 * Checks formatG and parseAtof, which turn numbers into text and back, against tables of exact
 * cases, against each other and, where glibc is present, against its snprintf and strtod. Most
 * texts are parsed through parseExact, and sameDouble compares results by their bits, so the sign
 * of a zero counts. The random generators start from fixed seeds, so a failure shows up again on
 * the next run with the same library. The glibc comparisons count every mismatch but print no more
 * than ten.
 */
#include "text/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

namespace {

// The text in a heap block of exactly its length, without a terminator, so
// that a read past the end is a read past the allocation (caught under ASan).
double parseExact(const std::string& text) {
    // An empty text still gets one byte, so the parser receives a real pointer together with size
    // 0 and has to obey the size.
    std::unique_ptr<char[]> bytes(new char[text.size() == 0 ? 1 : text.size()]);
    std::memcpy(bytes.get(), text.data(), text.size());
    return parseAtof(bytes.get(), text.size());
}

// Copies the bytes because reading a double through an integer pointer is undefined behaviour.
// Comparing bits also separates 0.0 from -0.0, which == treats as equal.
uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Same value, same sign; any NaN matches any NaN of the same sign (glibc
// keeps the nan(...) payload, the file's reader has no use for it).
::testing::AssertionResult sameDouble(double expected, double actual) {
    // NaN needs its own branch because two NaNs can differ in their payload bits and still count
    // as the same result here.
    if (std::isnan(expected) && std::isnan(actual) && std::signbit(expected) == std::signbit(actual))
        return ::testing::AssertionSuccess();
    if (bitsOf(expected) == bitsOf(actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << expected << " (0x" << std::hex << bitsOf(expected)
                                         << "), got " << actual << " (0x" << bitsOf(actual) << ")";
}

// Covers the choice between plain and exponent form. Plain form holds from 0.0001 up to values
// that round to fewer than seven digits: 999999 stays plain, but 999999.5 first rounds to 1000000
// and so becomes "1e+06". Trailing zeros are dropped, and the exponent has at least two digits.
TEST(FormatG, WritesLikePrintfG) {
    const float maxFloat = std::numeric_limits<float>::max();
    const float minSubnormal = std::numeric_limits<float>::denorm_min();
    struct Case {
        // Float entries are widened to double. 0.3f becomes about 0.300000012, and rounding to six
        // digits brings back "0.3".
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1"},
        {0.3f, "0.3"},
        {1e-7, "1e-07"},
        {1e-7f, "1e-07"},
        {123456789.0, "1.23457e+08"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1.23456789f, "1.23457"},
        {-0.069756f, "-0.069756"},
        {0.997564f, "0.997564"},
        {-0.12f, "-0.12"},
        {0.2f, "0.2"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {100000.0, "100000"},
        {999999.0, "999999"},
        {999999.5, "1e+06"},
        {1e6, "1e+06"},
        {1e100, "1e+100"},
        {maxFloat, "3.40282e+38"},
        {minSubnormal, "1.4013e-45"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatG(c.value), c.text) << "value " << c.value;
}

TEST(FormatG, EveryWrittenFloatReadsBackWithinSixDigits) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> metres(-20.0f, 20.0f);
    for (int i = 0; i < 20000; ++i) {
        const float f = metres(random);
        const std::string text = formatG(static_cast<double>(f));
        const float back = static_cast<float>(parseExact(text));
        // Rounding to six digits moves a number by at most half a unit in the sixth digit, which
        // relative to the number is at most 5e-6. For 1.23456789 the text "1.23457" is off by
        // about 2.1e-6, and the bound is about 6.2e-6. The tiny constant keeps the bound above
        // zero for f = 0.
        EXPECT_LE(std::fabs(back - f), std::fabs(f) * 5e-6f + 1e-30f) << text;
        // Six digits are within what a float holds: written again, the same text.
        EXPECT_EQ(formatG(static_cast<double>(back)), text);
    }
}

// Parsing has no error result: text without a number gives 0, and anything after the longest valid
// prefix is ignored. An exponent without digits is dropped, so "1e+-5" is 1, and "0x" alone reads
// as its leading 0. A "p" exponent belongs to hexadecimal: "0x1.8p1" is 1.5 * 2 = 3, while "1p3"
// is 1. In the two long entries e-300 and e300 would fit by themselves; the zeros push the value
// out of range, so digits and exponent must be weighed together.
TEST(ParseAtof, TakesTheLongestNumberPrefix) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {" 2", 2},
        {"\t\n\v\f\r 3", 3},
        {"1.5x", 1.5},
        {"2\r", 2},
        {"+4", 4},
        {"-4", -4},
        {"+-4", 0},
        {"--4", 0},
        {"- 4", 0},
        {"+", 0},
        {".5", 0.5},
        {"5.", 5},
        {"-.25", -0.25},
        {".", 0},
        {".e1", 0},
        {"1e", 1},
        {"1e+", 1},
        {"1e-", 1},
        {"1ex", 1},
        {"1e-2x", 0.01},
        {"1E2", 100},
        {"2.5e+3", 2500},
        {"1.2.3", 1.2},
        {"007", 7},
        {"0x10", 16},
        {"0X1p4", 16},
        {"0x1.8p1", 3},
        {"0x.8", 0.5},
        {"0xAbC", 2748},
        {"-0x10", -16},
        {"0x1p", 1},
        {"0x1p-", 1},
        {"0xe.p+-8813", 14},
        {"0x1p+-1", 1},
        {"1e+-5", 1},
        {"0x", 0},
        {"0xg", 0},
        {"0x.", 0},
        {"0x.p1", 0},
        {"1p3", 1},
        {"inf", inf},
        {"INFINITY", inf},
        {"-Inf", -inf},
        {"infx", inf},
        {"in", 0},
        {"nan", nan},
        {"NaN(abc)", nan},
        {"nan(", nan},
        {"na", 0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"0x1p2000", inf},
        {"1e-400", 0},
        {"-1e-400", -0.0},
        {"0x1p-2000", 0},
        {"4e-324", std::numeric_limits<double>::denorm_min()},
        {"0e999999999999", 0},
        {"1e99999999999999999999", inf},
        {"0.00000000000000000000000000000000000000001e-300", 0},
        {"1000000000000000000000000000000000000000000e300", inf},
        {"0.3", 0.3},
        {"-0.069756", -0.069756},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(sameDouble(c.value, parseExact(c.text))) << '"' << c.text << '"';
    // The sign applies to a NaN too, but "-x" has no number for it to belong to.
    EXPECT_TRUE(std::signbit(parseExact("-nan")));
    EXPECT_FALSE(std::signbit(parseExact("-x"))) << "no number reads as plain zero";
}

// The buffer holds more valid characters after each cut, so reading too far would change the
// value: six characters, "12345e", give 12345, and the seventh makes it 1234500.
TEST(ParseAtof, StopsAtTheGivenSize) {
    const char text[] = "12345e2";
    struct Case {
        std::size_t size;
        double value;
    } cases[] = {{0, 0}, {1, 1}, {3, 123}, {5, 12345}, {6, 12345}, {7, 1234500}};
    for (const Case& c : cases)
        EXPECT_EQ(parseAtof(text, c.size), c.value) << "size " << c.size;
    // The cut leaves "0x1p", whose exponent has no digits, so the result is 1 and not 16.
    EXPECT_EQ(parseAtof("0x1p4", 4), 1.0);
    EXPECT_EQ(parseAtof("0x1", 2), 0.0);
    EXPECT_EQ(parseAtof("infinity", 2), 0.0);
    // A null pointer is accepted with size 0, as nothing may be read from it.
    EXPECT_EQ(parseAtof(nullptr, 0), 0.0);
}

// The C library as the reference: glibc prints and reads as the file's
// format wants, Windows' msvcrt.dll does not (exponent digits, "nan").
#if defined(__GLIBC__)

std::string glibcG(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

TEST(FormatG, MatchesGlibcPrintfOverTheFloatRange) {
    // A stride through every sign, exponent and mantissa pattern of float,
    // then random ones.
    int mismatches = 0;
    // Takes the bit pattern of a float, so a caller can reach subnormals, infinities and both
    // zeros by counting. NaN patterns are skipped.
    auto check = [&](uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isnan(f))
            return;
        const double widened = static_cast<double>(f);
        const std::string expected = glibcG(widened);
        const std::string actual = formatG(widened);
        // The increment runs only after a difference, so the counter holds all mismatches while
        // the first ten are printed.
        if (expected != actual && ++mismatches <= 10)
            ADD_FAILURE() << "bits 0x" << std::hex << bits << ": " << actual << " vs " << expected;
    };
    // The counter is 64 bits wide because a 32-bit one would wrap past 0xFFFFFFFF and never end
    // the loop. The stride gives about a million values, some two thousand for each exponent.
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099)
        check(static_cast<uint32_t>(bits));
    std::mt19937 random(7);
    for (int i = 0; i < 300000; ++i)
        check(static_cast<uint32_t>(random()));
    EXPECT_EQ(mismatches, 0);
}

// Text built from the pieces that matter to atof, compared with glibc's
// strtod (the reader follows atof's rules, which glibc implements).
TEST(ParseAtof, MatchesGlibcStrtodOnGeneratedText) {
    // Many pieces are fragments that mean something only when joined: "0x", "1", "p-" and "5" make
    // a complete hexadecimal number, and "nan(" with "_1)" a NaN with a payload. Other orders
    // produce the broken forms where a parser must fall back to a shorter prefix.
    static const char* const pieces[] = {"0",   "1",   "5",        "9",   "00",  "123",  "7.",  ".",  "e", "E",
                                         "e-",  "e+",  "p",        "P",   "p-",  "0x",   "0X",  "a",  "F", "b",
                                         "inf", "INF", "infinity", "nan", "NaN", "nan(", "_1)", ")",  "+", "-",
                                         " ",   "\t",  "\n",       "x",   "z",   "i",    "n",   "999"};
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> count(0, 8);
    // Both ends of this distribution are included, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    int mismatches = 0;
    for (int i = 0; i < 300000; ++i) {
        std::string text;
        // Zero pieces are possible too, which tests the empty text.
        for (std::size_t k = count(random); k > 0; --k)
            text += pieces[pick(random)];
        // Now and then a long run of digits, where rounding and range matter.
        if (random() % 40 == 0)
            text.insert(text.size() / 2, std::string(random() % 400, "0123456789"[random() % 10]));
        // strtod stops at the terminator and parseExact at the size. No piece contains a null
        // character, so both see the same text.
        const double expected = std::strtod(text.c_str(), nullptr);
        const auto result = sameDouble(expected, parseExact(text));
        if (!result && ++mismatches <= 10)
            ADD_FAILURE() << '"' << text << "\": " << result.message();
    }
    EXPECT_EQ(mismatches, 0);
}

#endif  // __GLIBC__

}  // namespace
