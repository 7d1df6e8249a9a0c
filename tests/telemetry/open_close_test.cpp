// Opening and closing the link against a section that the simulated machine
// publishes, as iRacing does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layer_harness.h"
#include "platform/host/host_control.h"
#include "telemetry/telemetry.h"
#include "telemetry_image.h"

namespace {

using namespace telemetry_image;
using Lines = std::vector<std::string>;

// Checks openTelemetry, closeTelemetry and readHeadPosition against a named section of the
// simulated machine. Typically a test writes a telemetry image through the pointer that publish()
// returns, opens the link, and then looks at the link's members, the log lines and the section
// calls made. The call counters and the log run on through a whole test, so a check on one step
// takes a SectionCalls snapshot or a log mark just before it.
const wchar_t* const kSection = irsdk::kSectionName;

// Two entries, not three: the first two literals have no comma between them and join into one
// line. They match the table of headVars(), with the names in table order, each followed by a
// semicolon.
const char* const kAllFoundLines[] = {
    "SDK telemetria: 5 vars. VarNames: DriverHeadPosX;DriverHeadPosY;DriverHeadPosZ;DriverHeadOrientation;"
    "PlayerCar_CarIdx;",
    "SDK vars encontradas: DriverHeadPosX=SI Y=SI Z=SI HeadOrient=SI PlayerCarIdx=SI",
};

void expectClosed(const TelemetryLink& link) {
    EXPECT_EQ(link.section.handle, nullptr);
    EXPECT_EQ(link.section.view, nullptr);
    EXPECT_EQ(link.telemetryHeader, nullptr);
    EXPECT_TRUE(link.varHeaders.empty());
    // clear() alone would keep the memory; zero capacity shows that the table copy was really
    // freed.
    EXPECT_EQ(link.varHeaders.capacity(), 0u);
    for (const TelemetryVarRef* ref : {&link.driverHeadPosX, &link.driverHeadPosY, &link.driverHeadPosZ,
                                       &link.driverHeadOrientation, &link.playerCarIdx}) {
        // -1 marks a missing offset because 0 is a real one: DriverHeadPosX sits at offset 0 in
        // headVars().
        EXPECT_EQ(ref->valueOffset, -1);
        EXPECT_EQ(ref->elementCount, 0);
        EXPECT_FALSE(ref->found);
    }
    EXPECT_FALSE(link.telemetryReady);
}

// The member initializers read the live counters, so SectionCalls{} is a snapshot of this moment,
// while a list of four numbers, in the order open, map, unmap, close, is an expected value.
struct SectionCalls {
    uint64_t opens = hostctl::callCount(hostctl::Call::OpenSection);
    uint64_t maps = hostctl::callCount(hostctl::Call::MapSection);
    uint64_t unmaps = hostctl::callCount(hostctl::Call::UnmapSection);
    uint64_t closes = hostctl::callCount(hostctl::Call::CloseSection);
    SectionCalls since(const SectionCalls& before) const {
        return {opens - before.opens, maps - before.maps, unmaps - before.unmaps, closes - before.closes};
    }
    bool operator==(const SectionCalls&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SectionCalls; without it a failure would show raw bytes.
void PrintTo(const SectionCalls& c, std::ostream* out) {
    *out << "{open " << c.opens << ", map " << c.maps << ", unmap " << c.unmaps << ", close " << c.closes << "}";
}

class TelemetryOpenTest : public ::testing::Test {
protected:
    // Declared before the link, so that the machine is reset before the link exists and outlives
    // it. Tests that compare SectionCalls{} with plain numbers rely on the counts starting at zero
    // here.
    LayerHarness harness;
    TelemetryLink link;

    // Covers tests that end with the link open, also when an ASSERT leaves one early; after a
    // close in the test itself it makes no further section calls.
    void TearDown() override { closeTelemetry(link); }

    uint8_t* publish(std::size_t size = kTelemetryViewSize) { return hostctl::createSection(kSection, size); }
};

TEST_F(TelemetryOpenTest, WithoutTheSectionTheOpenFailsAfterOneLookUp) {
    EXPECT_FALSE(openTelemetry(link));
    EXPECT_EQ(SectionCalls{}, (SectionCalls{1, 0, 0, 0}));
    expectClosed(link);
    EXPECT_TRUE(harness.logMessages().empty());
    EXPECT_FALSE(readHeadPosition(link).ok);
}

TEST_F(TelemetryOpenTest, OpensReadsTheNewestBufferAndFollowsTheWriter) {
    uint8_t* section = publish();
    ASSERT_NE(section, nullptr);
    writeStandard(section);

    ASSERT_TRUE(openTelemetry(link));
    EXPECT_TRUE(link.telemetryReady);
    EXPECT_NE(link.section.view, nullptr);
    EXPECT_EQ(link.telemetryHeader, link.section.view);
    EXPECT_EQ(harness.logMessages(), (Lines{kAllFoundLines[0], kAllFoundLines[1]}));

    HeadPosition head = readHeadPosition(link);
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.x, 0.1f * 3);
    EXPECT_EQ(head.y, 0.1f * 4);
    EXPECT_EQ(head.z, 0.1f * 5);

    // The simulator moves on to buffer 0.
    writeHead(section, 0, -1.0f, 2.0f, -3.0f);
    // Raises the tick in buffer 0's descriptor from 1 to 4, past buffer 2's 3. The link is not
    // reopened, so the read has to look at the ticks afresh.
    putInt32(section, 48, 4);
    head = readHeadPosition(link);
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.x, -1.0f);
    EXPECT_EQ(head.y, 2.0f);
    EXPECT_EQ(head.z, -3.0f);
    EXPECT_EQ(harness.logMessages().size(), 2u) << "reads log nothing";
}

// The second table has a name that fills all 32 bytes without a NUL, which must be logged whole,
// and an empty name, which shows as a lone semicolon.
TEST_F(TelemetryOpenTest, TheLogListsEveryNameAndWhatWasFound) {
    struct Case {
        std::vector<Var> vars;
        Lines lines;
    } cases[] = {
        {{{"DriverHeadPosX", 0, 1}, {"PlayerCar_CarIdx", 24, 1}},
         {"SDK telemetria: 2 vars. VarNames: DriverHeadPosX;PlayerCar_CarIdx;",
          "SDK vars encontradas: DriverHeadPosX=SI Y=no Z=no HeadOrient=no PlayerCarIdx=SI"}},
        {{{"Speed", 40, 1},
          {"DriverHeadPosZ", 8, 1},
          {"DriverHeadPosY", 4, 1},
          {"DriverHeadPosX", 0, 1},
          {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 44, 1},
          {"", 48, 1}},
         {"SDK telemetria: 6 vars. VarNames: Speed;DriverHeadPosZ;DriverHeadPosY;DriverHeadPosX;"
          "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345;;",
          "SDK vars encontradas: DriverHeadPosX=SI Y=SI Z=SI HeadOrient=no PlayerCarIdx=no"}},
    };
    for (const Case& c : cases) {
        uint8_t* section = publish();
        ASSERT_NE(section, nullptr);
        writeTable(section, c.vars);
        writeBuffers(section, {{1, kFirstBufferAt}});
        writeHead(section, 0, 0.1f, 0.2f, 0.3f);
        const std::size_t mark = harness.logMark();
        ASSERT_TRUE(openTelemetry(link));
        EXPECT_EQ(harness.logMessages(mark), c.lines);
        // Without DriverHeadOrientation the position is still read; without Y it is not.
        EXPECT_EQ(readHeadPosition(link).ok, link.driverHeadPosY.found);
        closeTelemetry(link);
    }
}

TEST_F(TelemetryOpenTest, AFailedOpenLetsGoOfTheSectionAtOnce) {
    struct Case {
        const char* what;
        std::size_t sectionSize;
        int32_t count;
        int32_t tableAt;
        // A map that fails leaves nothing to unmap, hence {1, 1, 0, 1}; once mapped, a refused
        // table must give back both the view and the handle.
        SectionCalls calls;
    } cases[] = {
        {"smaller than the view", 4096, 5, kTableAt, {1, 1, 0, 1}},
        {"no variables", kTelemetryViewSize, 0, kTableAt, {1, 1, 1, 1}},
        {"4097 variables", kTelemetryViewSize, 4097, kTableAt, {1, 1, 1, 1}},
        {"negative count", kTelemetryViewSize, -3, kTableAt, {1, 1, 1, 1}},
        {"table past the view", kTelemetryViewSize, 5, static_cast<int32_t>(kTelemetryViewSize) - 700, {1, 1, 1, 1}},
        {"negative table offset", kTelemetryViewSize, 5, -144, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        uint8_t* section = publish(c.sectionSize);
        ASSERT_NE(section, nullptr);
        // The table starts at 0x1000, which is 4096, so in the 4096-byte section even its first
        // record would be written past the end.
        if (c.sectionSize >= kTelemetryViewSize)
            writeStandard(section);
        putInt32(section, irsdk::kVarCount, c.count);
        putInt32(section, irsdk::kVarTableOffset, c.tableAt);
        const SectionCalls before;
        const std::size_t mark = harness.logMark();

        EXPECT_FALSE(openTelemetry(link)) << c.what;
        EXPECT_EQ(SectionCalls{}.since(before), c.calls) << c.what;
        expectClosed(link);
        EXPECT_TRUE(harness.logMessages(mark).empty()) << c.what;

        // Nothing is left for the close.
        const SectionCalls afterOpen;
        closeTelemetry(link);
        EXPECT_EQ(SectionCalls{}.since(afterOpen), (SectionCalls{0, 0, 0, 0})) << c.what;
    }
}

TEST_F(TelemetryOpenTest, OpenCloseOpenStartsAfresh) {
    uint8_t* section = publish();
    ASSERT_NE(section, nullptr);
    writeStandard(section);
    ASSERT_TRUE(openTelemetry(link));

    const SectionCalls beforeClose;
    closeTelemetry(link);
    EXPECT_EQ(SectionCalls{}.since(beforeClose), (SectionCalls{0, 0, 1, 1}));
    expectClosed(link);
    EXPECT_FALSE(readHeadPosition(link).ok);

    // A second close finds nothing to release.
    const SectionCalls beforeSecond;
    closeTelemetry(link);
    EXPECT_EQ(SectionCalls{}.since(beforeSecond), (SectionCalls{0, 0, 0, 0}));

    // The next session's table has no DriverHeadPosX any more.
    std::vector<Var> vars = headVars();
    // Drops DriverHeadPosX, which headVars() lists first. The buffers written earlier stay, so the
    // read below fails for the missing variable alone.
    vars.erase(vars.begin());
    writeTable(section, vars);
    const std::size_t mark = harness.logMark();
    ASSERT_TRUE(openTelemetry(link));
    EXPECT_EQ(harness.logMessages(mark),
              (Lines{"SDK telemetria: 4 vars. VarNames: DriverHeadPosY;DriverHeadPosZ;DriverHeadOrientation;"
                     "PlayerCar_CarIdx;",
                     "SDK vars encontradas: DriverHeadPosX=no Y=SI Z=SI HeadOrient=SI PlayerCarIdx=SI"}));
    EXPECT_FALSE(link.driverHeadPosX.found);
    EXPECT_FALSE(readHeadPosition(link).ok);
}

TEST_F(TelemetryOpenTest, ClosingANeverOpenedLinkCallsNothing) {
    closeTelemetry(link);
    EXPECT_EQ(SectionCalls{}, (SectionCalls{0, 0, 0, 0}));
    expectClosed(link);
}

TEST_F(TelemetryOpenTest, ALargerSectionIsMappedForItsFirstBytesOnly) {
    uint8_t* section = publish(2 * kTelemetryViewSize);
    ASSERT_NE(section, nullptr);
    writeStandard(section);
    // A value beyond the mapped bytes, though inside the section.
    putInt32(section, descriptorAt(2) + irsdk::kDescriptorOffset, static_cast<int32_t>(kTelemetryViewSize));
    // Buffer 2 is the newest and now starts right after the mapped bytes. The open still succeeds,
    // as it does not judge the buffers; the read is what refuses.
    ASSERT_TRUE(openTelemetry(link));
    EXPECT_FALSE(readHeadPosition(link).ok);
    // X, Y and Z take 12 bytes, so from here Z ends on the last mapped byte.
    putInt32(section, descriptorAt(2) + irsdk::kDescriptorOffset, static_cast<int32_t>(kTelemetryViewSize) - 12);
    EXPECT_TRUE(readHeadPosition(link).ok);
}

}  // namespace
