// The table scan and the head-position read over views in memory. Every view
// is a heap block of exactly its size, so a read past it is caught under ASan.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "telemetry/telemetry.h"
#include "telemetry_image.h"

namespace {

using namespace telemetry_image;

// Runs scanTelemetryTable and readHeadPositionFrom over hand-built images, without a section or a
// simulated machine. A scan turns the variable table into offsets kept in a link; a read adds
// those offsets to the start of the buffer with the greatest tick, taking the buffer count and
// descriptors from the view as it is then. A test can therefore change the view after the scan, or
// try a link scanned from one view on another. bufferRead() turns the values back into a buffer
// index, with kNone for a refused read.
constexpr int kNone = -1;

std::vector<uint8_t> standardView() {
    std::vector<uint8_t> view(kTelemetryViewSize, 0);
    writeStandard(view.data());
    return view;
}

// EXPECT and not ASSERT, as GoogleTest's fatal ASSERT macros work only in functions returning
// void. The link comes back without a section and not ready, which readHeadPositionFrom does not
// mind.
TelemetryLink scanned(const std::vector<uint8_t>& view) {
    TelemetryLink link;
    EXPECT_TRUE(scanTelemetryTable(view.data(), view.size(), link));
    return link;
}

void expectRef(const TelemetryVarRef& ref, int32_t valueOffset, int32_t elementCount, bool found) {
    EXPECT_EQ(ref.valueOffset, valueOffset);
    EXPECT_EQ(ref.elementCount, elementCount);
    EXPECT_EQ(ref.found, found);
}

// A refused scan must not leave a half-filled link: the offsets stay at -1 and no table copy is
// kept.
void expectNothingFound(const TelemetryLink& link) {
    for (const TelemetryVarRef* ref : {&link.driverHeadPosX, &link.driverHeadPosY, &link.driverHeadPosZ,
                                       &link.driverHeadOrientation, &link.playerCarIdx})
        expectRef(*ref, -1, 0, false);
    EXPECT_TRUE(link.varHeaders.empty());
}

// Which buffer's head came back (buffer i holds x = (i + 1) tenths).
int bufferRead(const HeadPosition& head) {
    if (!head.ok)
        return kNone;
    for (int i = 0; i < 8; ++i) {
        if (head.x == 0.1f * (i + 1) && head.y == 0.1f * (i + 2) && head.z == 0.1f * (i + 3))
            return i;
    }
    // The read succeeded but the values fit no buffer, for example X from one and Y from another;
    // -2 keeps that apart from kNone.
    return -2;
}

TEST(ScanTelemetryTable, FindsTheFiveVariablesAndCopiesTheTable) {
    const std::vector<uint8_t> view = standardView();
    const TelemetryLink link = scanned(view);
    expectRef(link.driverHeadPosX, 0, 1, true);
    expectRef(link.driverHeadPosY, 4, 1, true);
    expectRef(link.driverHeadPosZ, 8, 1, true);
    expectRef(link.driverHeadOrientation, 12, 3, true);
    expectRef(link.playerCarIdx, 24, 1, true);
    ASSERT_EQ(link.varHeaders.size(), 5 * kTelemetryVarHeaderSize);
    EXPECT_EQ(std::memcmp(link.varHeaders.data(), view.data() + kTableAt, link.varHeaders.size()), 0);
}

TEST(ScanTelemetryTable, TheVariableCountMustLieInOneTo4096) {
    struct Case {
        int32_t count;
        bool ok;
    } cases[] = {{1, true}, {4096, true}, {0, false}, {4097, false}, {-1, false}, {INT_MIN, false}, {INT_MAX, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> view(kTelemetryViewSize, 0);
        // The looked-up names come last, so that a count of one finds only X.
        std::vector<Var> vars;
        // All 4097 records are really written, so a count of 4097 is refused for exceeding the
        // limit and not for lack of data.
        for (int i = 0; i < 4097; ++i)
            vars.push_back({"Filler" + std::to_string(i), 100 + 4 * i, 1});
        vars[0] = headVars()[0];
        // Y, Z, the orientation and PlayerCar_CarIdx go to indexes 4092 to 4095, so
        // PlayerCar_CarIdx is the very last record that a count of 4096 reaches.
        for (int i = 1; i < 5; ++i)
            vars[4091 + i] = headVars()[static_cast<std::size_t>(i)];
        writeTable(view.data(), vars);
        putInt32(view.data(), irsdk::kVarCount, c.count);
        TelemetryLink link;
        EXPECT_EQ(scanTelemetryTable(view.data(), view.size(), link), c.ok) << "count " << c.count;
        if (!c.ok) {
            expectNothingFound(link);
            continue;
        }
        EXPECT_EQ(link.varHeaders.size(), static_cast<std::size_t>(c.count) * kTelemetryVarHeaderSize);
        EXPECT_TRUE(link.driverHeadPosX.found);
        EXPECT_EQ(link.playerCarIdx.found, c.count == 4096) << "count " << c.count;
    }
}

TEST(ScanTelemetryTable, ATableOutsideTheViewFailsTheScan) {
    const int32_t size = static_cast<int32_t>(kTelemetryViewSize);
    const int32_t tableSize = 5 * static_cast<int32_t>(kTelemetryVarHeaderSize);
    // Negative offsets cannot be caught by the table's end alone: -1 plus the table's size is
    // still below the view's size. INT_MAX plus the table's size no longer fits in 32 bits.
    struct Case {
        int32_t tableAt;
        bool ok;
    } cases[] = {
        {size - tableSize, true},  // ends on the view's last byte
        {0, true},                 // over the header itself: odd, but inside
        {size - tableSize + 1, false},
        {size, false},
        {-1, false},
        {-tableSize, false},
        {INT_MIN, false},
        {INT_MAX, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> view(kTelemetryViewSize, 0);
        // A bad offset would make writeTable itself write outside the block, so only the valid
        // cases get a table.
        if (c.ok)
            writeTable(view.data(), headVars(), c.tableAt);
        // Written again after the table: at offset 0 the first record has overwritten the header's
        // count and table offset.
        putInt32(view.data(), irsdk::kVarCount, 5);
        putInt32(view.data(), irsdk::kVarTableOffset, c.tableAt);
        TelemetryLink link;
        EXPECT_EQ(scanTelemetryTable(view.data(), view.size(), link), c.ok) << "table at " << c.tableAt;
        if (!c.ok)
            expectNothingFound(link);
    }
    // Views too short for the header's two fields.
    for (const std::size_t shortSize : {std::size_t{0}, std::size_t{27}}) {
        // One byte even for size 0, so that data() points to a real block while the scan is told
        // 0; the null pointer is tried separately below.
        std::vector<uint8_t> view(shortSize == 0 ? 1 : shortSize, 1);
        TelemetryLink link;
        EXPECT_FALSE(scanTelemetryTable(view.data(), shortSize, link));
    }
    TelemetryLink link;
    EXPECT_FALSE(scanTelemetryTable(nullptr, 0, link));
}

TEST(ScanTelemetryTable, NamesMatchWholeAndExactlyAndTheLastDuplicateWins) {
    std::vector<uint8_t> view(kTelemetryViewSize, 0);
    writeTable(view.data(), {
                                {"DriverHeadPosX", 40, 1},
                                {"driverHeadPosY", 44, 1},
                                {"DriverHeadPosY ", 48, 1},
                                {"DriverHeadPosYZ", 52, 1},
                                {"DriverHeadPos", 56, 1},
                                // Fills its 32 bytes: no NUL, no match.
                                {"DriverHeadPosZ__________________", 60, 1},
                                {"DriverHeadPosX", 64, 2},
                                {"PlayerCar_CarIdx", 68, 1},
                            });
    const TelemetryLink link = scanned(view);
    // Offset and element count both come from the later record: 64 and 2, not 40 and 1.
    expectRef(link.driverHeadPosX, 64, 2, true);
    expectRef(link.driverHeadPosY, -1, 0, false);
    expectRef(link.driverHeadPosZ, -1, 0, false);
    expectRef(link.driverHeadOrientation, -1, 0, false);
    expectRef(link.playerCarIdx, 68, 1, true);
}

TEST(ReadHeadPositionFrom, ReadsTheBufferWithTheGreatestTick) {
    // A tick must be at least 0 to count, and of equal ticks the first buffer wins: 10, 12, 12
    // gives buffer 1, and so does -1, 0, -1, 0.
    struct Case {
        std::vector<int32_t> ticks;
        int expected;
    } cases[] = {
        {{10, 12, 12}, 1},       {{1, 2, 3}, 2},      {{3, 2, 1}, 0},        {{0}, 0},
        {{5, -3, 4}, 0},         {{-5, 7}, 1},        {{-1, -1, -1}, kNone}, {{INT_MIN, -2}, kNone},
        {{INT_MAX, INT_MAX}, 0}, {{-1, 0, -1, 0}, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> view(kTelemetryViewSize, 0);
        writeTable(view.data(), headVars());
        std::vector<Buffer> buffers;
        for (std::size_t i = 0; i < c.ticks.size(); ++i) {
            buffers.push_back({c.ticks[i], kFirstBufferAt + static_cast<int32_t>(i) * kBufferStride});
            writeHead(view.data(), static_cast<int>(i), 0.1f * (i + 1), 0.1f * (i + 2), 0.1f * (i + 3));
        }
        writeBuffers(view.data(), buffers);
        const TelemetryLink link = scanned(view);
        EXPECT_EQ(bufferRead(readHeadPositionFrom(view.data(), view.size(), link)), c.expected)
            << "ticks " << ::testing::PrintToString(c.ticks);
    }
}

TEST(ReadHeadPositionFrom, NeedsBuffersAndTheThreePositionVariables) {
    std::vector<uint8_t> view = standardView();
    for (const int32_t count : {0, -1, INT_MIN}) {
        // Offset 32 holds the buffer count. The table is untouched, so the scan still succeeds and
        // only the read fails.
        putInt32(view.data(), 32, count);
        EXPECT_FALSE(readHeadPositionFrom(view.data(), view.size(), scanned(view)).ok) << "count " << count;
    }
    putInt32(view.data(), 32, 3);

    // Leave each variable out in turn: only X, Y and Z are needed.
    for (std::size_t omitted = 0; omitted < 5; ++omitted) {
        std::vector<Var> vars = headVars();
        vars.erase(vars.begin() + static_cast<std::ptrdiff_t>(omitted));
        writeTable(view.data(), vars);
        const HeadPosition head = readHeadPositionFrom(view.data(), view.size(), scanned(view));
        // The standard ticks are 1, 2, 3, so a read that works comes from buffer 2. Indexes 3 and
        // 4 are the orientation and PlayerCar_CarIdx.
        EXPECT_EQ(bufferRead(head), omitted < 3 ? kNone : 2) << vars.size() << " vars, omitted " << omitted;
    }
}

TEST(ReadHeadPositionFrom, ReturnsTheValuesBitForBit) {
    std::vector<uint8_t> view = standardView();
    const uint32_t patterns[] = {0x80000000u /* -0 */, 0x7FC12345u /* NaN with payload */, 0x00000001u /* subnormal */};
    std::memcpy(view.data() + kFirstBufferAt + 2 * kBufferStride, patterns, sizeof patterns);
    const HeadPosition head = readHeadPositionFrom(view.data(), view.size(), scanned(view));
    ASSERT_TRUE(head.ok);
    const float values[] = {head.x, head.y, head.z};
    // Compared as bytes, since == would take -0 for 0 and call the NaN unequal to itself.
    EXPECT_EQ(std::memcmp(values, patterns, sizeof patterns), 0);
}

TEST(ReadHeadPositionFrom, ADescriptorListOrValueOutsideTheViewFailsTheRead) {
    const int32_t size = static_cast<int32_t>(kTelemetryViewSize);
    // The two negative cases give sums inside the view: for X, -4 + 4 is 0 and 8 - 4 is 4. They
    // fail only if each offset is checked by itself. In the 32-bit case INT_MAX + (INT_MAX - 4)
    // would wrap to -6.
    struct Case {
        const char* what;
        int32_t bufferAt;
        int32_t xOffset;  // Y follows X by 4 bytes
        int32_t zOffset;
        bool ok;
    } cases[] = {
        {"last float ends on the last byte", size - 12, 0, 8, true},
        {"last float one byte past", size - 11, 0, 8, false},
        {"buffer at the end", size, 0, 0, false},
        {"negative buffer offset", -4, 4, 12, false},
        {"negative value offset", 8, -4, 8, false},
        {"sum past 32 bits", INT_MAX, INT_MAX - 4, INT_MAX, false},
        {"huge value offset", 0, 0, INT_MAX, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> view(kTelemetryViewSize, 0);
        std::vector<Var> vars = headVars();
        vars[0].valueOffset = c.xOffset;
        vars[1].valueOffset = c.xOffset + 4;
        vars[2].valueOffset = c.zOffset;
        writeTable(view.data(), vars);
        writeBuffers(view.data(), {{1, c.bufferAt}});
        EXPECT_EQ(readHeadPositionFrom(view.data(), view.size(), scanned(view)).ok, c.ok) << c.what;
    }

    // Descriptors filling the view to its last byte are read; one more is not.
    std::vector<uint8_t> view(kTelemetryViewSize, 0);
    writeTable(view.data(), headVars());
    const int32_t fitting = (size - int32_t(irsdk::kBufferDescriptors)) / int32_t(irsdk::kDescriptorBytes);
    // Scanned now, because the descriptor list about to be written runs over the table at 0x1000.
    // The read works from the offsets kept in the link.
    const TelemetryLink link = scanned(view);
    // The last one, on the view's last 16 bytes, is the newest (the head
    // values written below also count as ticks, smaller ones).
    for (int32_t i = 0; i < fitting; ++i)
        putInt32(view.data(), descriptorAt(i) + irsdk::kDescriptorTick, -1);
    writeBuffers(view.data(), {});
    // 0.5f read as an integer is 0x3F000000, below INT_MAX (0x7FFFFFFF), so the head values cannot
    // win.
    putInt32(view.data(), descriptorAt(fitting - 1) + irsdk::kDescriptorTick, INT_MAX);
    putInt32(view.data(), descriptorAt(fitting - 1) + irsdk::kDescriptorOffset, kFirstBufferAt);
    // Comes after the loop, which puts a tick of -1 where X goes: 48 + 16 * 4093 is 0x10000.
    writeHead(view.data(), 0, 0.5f, 0.25f, 0.125f);
    putInt32(view.data(), irsdk::kBufferCount, fitting);
    const HeadPosition last = readHeadPositionFrom(view.data(), view.size(), link);
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.x, 0.5f);
    putInt32(view.data(), 32, fitting + 1);
    EXPECT_FALSE(readHeadPositionFrom(view.data(), view.size(), link).ok);
    // Times 16 bytes a descriptor, this count no longer fits in 32 bits.
    putInt32(view.data(), 32, INT_MAX);
    EXPECT_FALSE(readHeadPositionFrom(view.data(), view.size(), link).ok);

    // A short view: the standard layout lies beyond it.
    const std::vector<uint8_t> full = standardView();
    // Ends 11 bytes into buffer 2, so Z lacks its last byte.
    const std::vector<uint8_t> shortView(full.begin(), full.begin() + kFirstBufferAt + 2 * kBufferStride + 11);
    // The link comes from the full view, so the read has to check against the size it is given.
    EXPECT_FALSE(readHeadPositionFrom(shortView.data(), shortView.size(), scanned(full)).ok);
    EXPECT_FALSE(readHeadPositionFrom(nullptr, 0, scanned(full)).ok);
}

// The stand-in the panel's tests use: a ready link over a view in memory,
// with no section handle at all.
TEST(ReadHeadPosition, NeedsOnlyAReadyLinkWithAView) {
    std::vector<uint8_t> view = standardView();
    TelemetryLink link = scanned(view);
    // The link only borrows the vector's memory, so this test does not hand it to closeTelemetry,
    // which is for mapped views.
    link.section.view = view.data();
    link.section.size = view.size();
    EXPECT_FALSE(readHeadPosition(link).ok) << "not ready";
    link.telemetryReady = true;
    EXPECT_EQ(bufferRead(readHeadPosition(link)), 2);
    // Changed in place without a new scan: the next read must show it, so no head may be cached
    // between reads.
    writeHead(view.data(), 2, 0.6f, 0.7f, 0.8f);
    const HeadPosition head = readHeadPosition(link);
    EXPECT_EQ(head.x, 0.6f);
    EXPECT_EQ(head.y, 0.7f);
    EXPECT_EQ(head.z, 0.8f);
}

}  // namespace
