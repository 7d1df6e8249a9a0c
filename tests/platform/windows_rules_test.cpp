// The win32 backend's decisions over Windows' answers, put every answer
// Windows can give, also those Wine never gives (Protect on reserved pages,
// guard pages, a sharing violation from MoveFileEx).
#include "platform/windows_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace rules = platform::rules;

// A fake address space: regions as VirtualQuery would describe them.
struct FakeSpace {
    // Searched in order, and the first region holding the address wins. Gaps are allowed: an
    // address in no region makes the query fail.
    std::vector<rules::MemoryRegion> regions;
    int queries = 0;
    // Takes the place of the query that pagesReadable calls. A region covers its base up to but
    // not including base + size, and the output is left untouched on failure.
    bool operator()(const void* at, rules::MemoryRegion& region) {
        ++queries;
        for (const rules::MemoryRegion& r : regions) {
            const auto* base = static_cast<const uint8_t*>(r.base);
            if (at >= base && static_cast<const uint8_t*>(at) < base + r.size) {
                region = r;
                return true;
            }
        }
        return false;  // VirtualQuery fails past the user address space
    }
};

// Only a number to compare with and never dereferenced, so nothing has to be mapped there. It is a
// multiple of the page size.
const auto* const kBase = reinterpret_cast<const uint8_t*>(std::uintptr_t{0x10000000});
constexpr std::size_t kPage = 4096;

// Positions are counted in pages from kBase: region(2, 2, ...) starts 8192 bytes in and is 8192
// bytes long. State and protection have the same type, so swapping them would still compile.
rules::MemoryRegion region(std::size_t firstPage, std::size_t pages, uint32_t state, uint32_t protect) {
    return {kBase + firstPage * kPage, pages * kPage, state, protect};
}

// Two traps are covered. The guard flag is combined with an ordinary protection, so finding
// read-write in the value is not enough. The protection also means something only for committed
// pages, so the state has to decide first.
TEST(WindowsRules, PagesAreReadableOnlyWhenCommittedWithAReadableProtection) {
    const struct {
        const char* name;
        uint32_t state;
        uint32_t protect;
        bool readable;
    } cases[] = {
        {"committed read-write", rules::kMemCommit, rules::kPageReadWrite, true},
        {"committed read-only", rules::kMemCommit, rules::kPageReadOnly, true},
        {"committed write-copy", rules::kMemCommit, rules::kPageWriteCopy, true},
        {"execute-read", rules::kMemCommit, rules::kPageExecuteRead, true},
        {"execute-read-write", rules::kMemCommit, rules::kPageExecuteReadWrite, true},
        {"execute only", rules::kMemCommit, rules::kPageExecute, false},
        {"no access", rules::kMemCommit, rules::kPageNoAccess, false},
        {"guard over read-write", rules::kMemCommit, rules::kPageGuard | rules::kPageReadWrite, false},
        {"guard over read-only", rules::kMemCommit, rules::kPageGuard | rules::kPageReadOnly, false},
        // Protect is undefined for reserved pages: Wine says 0, Windows may say anything.
        {"reserved, protect 0", rules::kMemReserve, 0, false},
        {"reserved, protect read-write", rules::kMemReserve, rules::kPageReadWrite, false},
        {"reserved, protect read-only", rules::kMemReserve, rules::kPageReadOnly, false},
        {"free", rules::kMemFree, rules::kPageNoAccess, false},
        {"free, protect read-write", rules::kMemFree, rules::kPageReadWrite, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules::regionReadable(region(0, 4, c.state, c.protect)), c.readable);
        FakeSpace space{{region(0, 4, c.state, c.protect)}};
        // Starts off a page boundary and ends at byte 100 + 12288 = 12388, inside the 16384-byte
        // region, so one region's answer decides the result.
        EXPECT_EQ(rules::pagesReadable(kBase + 100, 3 * kPage, space), c.readable);
    }
}

// The walk goes from region to region and stops at the first unreadable one or at the end of the
// range. Two pages end at byte 8192, where the next region begins, so one query is enough; one
// byte more needs a second query and fails on it. An empty range is readable without asking, even
// inside a reserved region.
TEST(WindowsRules, ARangeIsReadableOnlyWhenEveryRegionItCrossesIs) {
    const rules::MemoryRegion committed = region(0, 2, rules::kMemCommit, rules::kPageReadWrite);
    const rules::MemoryRegion alsoCommitted = region(2, 2, rules::kMemCommit, rules::kPageReadOnly);
    const rules::MemoryRegion reserved = region(2, 2, rules::kMemReserve, rules::kPageReadWrite);
    const struct {
        const char* name;
        std::vector<rules::MemoryRegion> regions;
        std::size_t offset, size;
        bool readable;
        int queries;
    } cases[] = {
        {"inside the first region", {committed, reserved}, 0, 2 * kPage, true, 1},
        {"one byte into a reserved region", {committed, reserved}, 0, 2 * kPage + 1, false, 2},
        {"a region shorter than the range, then nothing", {committed}, kPage, 2 * kPage, false, 2},
        {"two readable regions", {committed, alsoCommitted}, 10, 4 * kPage - 10, true, 2},
        {"starting in the reserved one", {committed, reserved}, 2 * kPage, 10, false, 1},
        {"nothing asked", {reserved}, 2 * kPage, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpace space{c.regions};
        EXPECT_EQ(rules::pagesReadable(kBase + c.offset, c.size, space), c.readable);
        // The count shows that the walk neither queries past the end of the range nor goes on
        // after a refusal. It relies on pagesReadable using this object and not a copy.
        EXPECT_EQ(space.queries, c.queries);
    }
}

// Treating an existing but unreadable file as absent would hide it from the caller, so any doubt
// counts as present. The two not-found errors decide alone; access denied counts as absent only if
// the attributes show a folder.
TEST(WindowsRules, OnlyAMissingFileOrAFolderInItsPlaceCountsAsAbsent) {
    const struct {
        const char* name;
        uint32_t error;
        // In Win32 the invalid value has all bits set, the directory bit included. The last row
        // therefore fails if that bit is tested without first ruling out unknown attributes.
        uint32_t attributes;
        bool absent;
    } cases[] = {
        {"file not found", rules::kErrorFileNotFound, rules::kInvalidFileAttributes, true},
        {"folder not found", rules::kErrorPathNotFound, rules::kInvalidFileAttributes, true},
        {"a folder in its place", rules::kErrorAccessDenied, rules::kFileAttributeDirectory, true},
        {"access denied to a file", rules::kErrorAccessDenied, 0x20 /* archive */, false},
        {"held without read sharing", rules::kErrorSharingViolation, 0x20, false},
        {"a cloud file offline", 362 /* ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING */, 0x400000 /* recall on access */,
         false},
        {"denied, attributes unknown", rules::kErrorAccessDenied, rules::kInvalidFileAttributes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rules::fileAbsent(c.error, c.attributes), c.absent);
    }
}

}  // namespace
