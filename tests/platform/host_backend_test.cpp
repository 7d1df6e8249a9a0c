// The simulated Windows must refuse what the real one refuses, or host tests
// pass on behaviour the DLL never shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/host/host_control.h"
#include "platform/platform.h"

namespace {

// Checks the simulated platform layer that host tests run on. Each test arranges the pretend
// machine through hostctl, calls the platform functions as product code would, and compares
// results, file contents and shared bytes. The simulation's sections, files, environment, injected
// failures and call counts are shared global state, so the fixture resets it before each test.
// Paths are written the Windows way and turned into real ones with hostPath when the test looks at
// the disk itself. Within a test the order matters, because an armed failure or a held file
// affects later calls until it is lifted.
class HostBackend : public ::testing::Test {
protected:
    // Runs before each test body, so sections, held files or armed failures left by an earlier
    // test cannot change the next one. No test needs to tidy up the simulation at its end.
    void SetUp() override { hostctl::reset(); }
};

TEST_F(HostBackend, SectionMapsUpToItsPageRoundedSizeAndNoFurther) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Not a page multiple, like iRacing's telemetry section.
    const std::size_t size = 1444096;
    // Integer division rounds up to whole pages. With 4096-byte pages, 1444096 fills 352 pages and
    // 2304 bytes of another, so the result is 353 pages, or 1445888 bytes.
    const std::size_t rounded = (size + page - 1) / page * page;
    ASSERT_NE(hostctl::createSection(L"Local\\HostTestSize", size), nullptr);

    platform::SectionHandle handle = platform::openSection(L"Local\\HostTestSize", false);
    ASSERT_NE(handle, nullptr);
    // One byte above the rounded size would need a further page, so the limit is tested at its
    // exact edge and then a whole page beyond.
    EXPECT_EQ(platform::mapSection(handle, false, rounded + 1), nullptr);
    EXPECT_EQ(platform::mapSection(handle, false, rounded + page), nullptr);
    // The slack between the requested size and the page end can be mapped, although the creator
    // asked for less.
    void* whole = platform::mapSection(handle, false, rounded);
    EXPECT_NE(whole, nullptr);
    void* exact = platform::mapSection(handle, false, size);
    EXPECT_NE(exact, nullptr);
    platform::unmapSection(whole);
    platform::unmapSection(exact);
    platform::closeSection(handle);
}

TEST_F(HostBackend, OpenedSectionSharesTheCreatorsBytesBothWays) {
    uint8_t* creator = hostctl::createSection(L"Local\\HostTestShare", 64);
    ASSERT_NE(creator, nullptr);
    // A new section starts zeroed. This is checked before the copy below puts the first bytes in.
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(creator[i], 0u) << i;
    std::memcpy(creator, "peer bytes", 10);

    platform::SectionHandle handle = platform::openSection(L"Local\\HostTestShare", true);
    ASSERT_NE(handle, nullptr);
    auto* view = static_cast<uint8_t*>(platform::mapSection(handle, true, 64));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, "peer bytes", 10), 0);
    // Offset 20 lies outside the ten bytes copied earlier, so the value the creator sees can only
    // have come through this view.
    view[20] = 0x5A;
    EXPECT_EQ(creator[20], 0x5A);

    // A read-only handle cannot give a writable view.
    platform::SectionHandle readOnly = platform::openSection(L"Local\\HostTestShare", false);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(platform::mapSection(readOnly, true, 64), nullptr);
    platform::closeSection(readOnly);

    // Once the creator is gone the name is absent, the held view still reads.
    hostctl::destroySection(L"Local\\HostTestShare");
    // The name disappears although a handle and a view are still open. Those keep the memory
    // itself alive, which is why the byte written earlier can still be read.
    EXPECT_EQ(platform::openSection(L"Local\\HostTestShare", false), nullptr);
    EXPECT_EQ(view[20], 0x5A);
    platform::unmapSection(view);
    platform::closeSection(handle);

    EXPECT_EQ(platform::openSection(L"Local\\HostTestNeverMade", false), nullptr);
}

// SEC_RESERVE: the layer's view is mapped whole, but only committed pages
// may be read; committing later reaches views already mapped.
TEST_F(HostBackend, ReservedSectionPagesBecomeReadableOnlyWhenCommitted) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::wstring name = L"Local\\HostTestReserved";
    // Four pages, numbered 0 to 3 below, all reserved and none committed at first.
    uint8_t* creator = hostctl::createReservedSection(name, 4 * page);
    ASSERT_NE(creator, nullptr);
    platform::SectionHandle handle = platform::openSection(name.c_str(), false);
    ASSERT_NE(handle, nullptr);
    auto* view = static_cast<const uint8_t*>(platform::mapSection(handle, false, 4 * page));
    ASSERT_NE(view, nullptr);

    // The view is mapped, yet its first byte is not readable: a non-null view says nothing about
    // committed pages.
    EXPECT_FALSE(platform::readablePages(view, 1));
    EXPECT_FALSE(platform::readablePages(view + 2 * page, page));
    EXPECT_TRUE(platform::readablePages(view, 0)) << "an empty range touches no page";

    // Written through the creator's pointer before the commit, to show later that committing
    // exposes existing bytes and does not clear them.
    creator[page + 5] = 0x77;
    // The range is widened to whole pages. With 4096-byte pages it covers bytes 4097 to 8192, and
    // byte 8192 is the first of page 2, so both pages are committed in full.
    hostctl::commitSection(name, page + 1, page);  // touches pages 1 and 2
    EXPECT_FALSE(platform::readablePages(view, page));
    // The range takes the last byte of page 0, still reserved, and the first of page 1, which is
    // committed.
    EXPECT_FALSE(platform::readablePages(view + page - 1, 2)) << "one byte in a reserved page is enough";
    EXPECT_TRUE(platform::readablePages(view + page, 2 * page));
    // Pages 1 and 2 would pass, but the range also reaches page 3, which was never committed.
    EXPECT_FALSE(platform::readablePages(view + page, 3 * page));
    EXPECT_EQ(view[page + 5], 0x77) << "the committed page reads the creator's bytes";
    EXPECT_FALSE(platform::readablePages(view + page, 4 * page)) << "past the view";

    // A view mapped after the commit gets the same pages.
    auto* later = static_cast<const uint8_t*>(platform::mapSection(handle, false, 4 * page));
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(platform::readablePages(later + 2 * page, page));
    EXPECT_FALSE(platform::readablePages(later + 3 * page, 1));

    // An ordinary section under the same name is committed throughout.
    platform::unmapSection(view);
    platform::unmapSection(later);
    platform::closeSection(handle);
    // Same name and size as before, so a different answer from readablePages can only come from
    // the kind of section.
    ASSERT_NE(hostctl::createSection(name, 4 * page), nullptr);
    handle = platform::openSection(name.c_str(), false);
    view = static_cast<const uint8_t*>(platform::mapSection(handle, false, 4 * page));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(platform::readablePages(view, 4 * page));
    std::vector<uint8_t> own(16);
    EXPECT_TRUE(platform::readablePages(own.data(), own.size())) << "memory outside every view is the process's own";
    platform::unmapSection(view);
    platform::closeSection(handle);
}

TEST_F(HostBackend, ResetRemovesSectionsAndStartsAnEmptyRoot) {
    ASSERT_NE(hostctl::createSection(L"Local\\HostTestReset", 16), nullptr);
    // Copied before the reset, since root() names another folder afterwards.
    const std::string before = hostctl::root();
    // Leaves a file behind, so the reset has to delete a folder with contents and not just an
    // empty one.
    ASSERT_TRUE(platform::appendFile(before + "\\left.txt", "x", 1));
    hostctl::reset();
    EXPECT_EQ(platform::openSection(L"Local\\HostTestReset", false), nullptr);
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_NE(hostctl::root(), before);
    EXPECT_TRUE(std::filesystem::is_empty(hostctl::root()));
}

TEST_F(HostBackend, WindowsPathsLandUnderTheRoot) {
    std::string documents;
    ASSERT_TRUE(platform::documentsFolder(documents));
    EXPECT_EQ(documents, hostctl::root() + "\\user\\Documents");
    EXPECT_FALSE(std::filesystem::exists(hostctl::hostPath(documents))) << "Documents is not created";

    // One level at a time, like CreateDirectoryA.
    platform::createFolder(documents + "\\iRacing\\TamsellOverlays");
    // Both parent folders are missing at this point, so the call above creates nothing, not even
    // the first level.
    EXPECT_FALSE(std::filesystem::exists(hostctl::hostPath(documents + "\\iRacing")));
    // Parents come first: each call adds one level, and the next depends on it.
    platform::createFolder(hostctl::root() + "\\user");
    platform::createFolder(documents);
    platform::createFolder(documents + "\\iRacing");
    ASSERT_TRUE(std::filesystem::is_directory(hostctl::root() + "/user/Documents/iRacing"));

    const std::string file = documents + "\\iRacing\\a.txt";
    // The first append creates the file and the second adds to its end. The line endings are kept
    // byte for byte, giving ten bytes in all.
    ASSERT_TRUE(platform::appendFile(file, "one\r\n", 5));
    ASSERT_TRUE(platform::appendFile(file, "two\r\n", 5));
    std::string contents;
    // Reads by the forward-slash path what was appended by the backslash path, which shows that
    // both lead to the same file.
    ASSERT_TRUE(platform::readFile(hostctl::root() + "/user/Documents/iRacing/a.txt", contents));
    EXPECT_EQ(contents, "one\r\ntwo\r\n");
    EXPECT_FALSE(platform::readFile(documents + "\\missing.txt", contents));
    // Appending creates a missing file but not a missing folder.
    EXPECT_FALSE(platform::appendFile(documents + "\\nofolder\\b.txt", "x", 1));
}

TEST_F(HostBackend, ExpandsEnvironmentTheWindowsWay) {
    const std::string profile = hostctl::root() + "\\user";
    hostctl::setEnvironment("Tamsell_Var", "v");
    struct Case {
        const char* text;
        std::string expanded;
    };
    // Names match in any letter case, so the third row gives a, v, b, v. An unknown name keeps its
    // percent signs, and in "50% and %" the text between the signs names no variable, so the whole
    // string stays as it was.
    const Case cases[] = {
        {"%USERPROFILE%\\Documents", profile + "\\Documents"},
        {"%userprofile%", profile},
        {"a%TAMSELL_VAR%b%tamsell_var%", "avbv"},
        {"%UNKNOWN%\\x", "%UNKNOWN%\\x"},
        {"50% and %", "50% and %"},
        {"%%", "%%"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        std::string expanded;
        EXPECT_TRUE(platform::expandEnvironment(c.text, expanded)) << c.text;
        EXPECT_EQ(expanded, c.expanded) << c.text;
    }

    // The terminator needs room too.
    std::string expanded = "untouched";
    // The limit counts characters including the terminator: a 20-character profile path needs 21,
    // and 20 is refused.
    const std::size_t needed = profile.size() + 1;
    EXPECT_FALSE(platform::expandEnvironment("%USERPROFILE%", expanded, needed - 1));
    // A refused expansion leaves the caller's string alone instead of handing back a cut path.
    EXPECT_EQ(expanded, "untouched");
    EXPECT_TRUE(platform::expandEnvironment("%USERPROFILE%", expanded, needed));
    EXPECT_EQ(expanded, profile);

    hostctl::clearEnvironment("USERPROFILE");
    ASSERT_TRUE(platform::expandEnvironment("%USERPROFILE%", expanded));
    EXPECT_EQ(expanded, "%USERPROFILE%");
}

TEST_F(HostBackend, ExecutablePathIsCutLikeAFixedBuffer) {
    EXPECT_EQ(platform::executablePath(), "C:\\Program Files\\App\\app.exe");
    // The path has 403 characters, three for the drive and 400 letters. It comes back shortened
    // without an error, with one place of kMaxPath left for the terminator.
    hostctl::setExecutablePath("C:\\" + std::string(400, 'a'));
    EXPECT_EQ(platform::executablePath().size(), platform::kMaxPath - 1);
}

TEST_F(HostBackend, FailedReplaceKeepsTheOldFile) {
    const std::string path = hostctl::root() + "\\panel.txt";
    ASSERT_EQ(platform::replaceFile(path, "old", 3), platform::WriteResult::Ok);

    // Each row breaks one stage of the replace and names the result that reports it.
    const struct {
        hostctl::Call call;
        platform::WriteResult result;
    } failures[] = {
        {hostctl::Call::ReplaceFileOpen, platform::WriteResult::CannotOpen},
        {hostctl::Call::ReplaceFileWrite, platform::WriteResult::WriteFailed},
    };
    for (const auto& failure : failures) {
        hostctl::failCall(failure.call);
        EXPECT_EQ(platform::replaceFile(path, "new", 3), failure.result);
        // Lifted at once, because an armed failure would also hit the next round and the
        // successful replace at the end.
        hostctl::failCall(failure.call, false);
        std::string contents;
        ASSERT_TRUE(platform::readFile(path, contents));
        EXPECT_EQ(contents, "old");
        // The new bytes go to a neighbouring .tmp file first, so a failure must remove that file
        // as well as spare the old one.
        EXPECT_FALSE(std::filesystem::exists(hostctl::hostPath(path + ".tmp")));
    }

    EXPECT_EQ(platform::replaceFile(hostctl::root() + "\\nofolder\\x.txt", "x", 1), platform::WriteResult::CannotOpen);
    ASSERT_EQ(platform::replaceFile(path, "new!", 4), platform::WriteResult::Ok);
    std::string contents;
    ASSERT_TRUE(platform::readFile(path, contents));
    EXPECT_EQ(contents, "new!");
}

// A program with the file open under the C runtime's ordinary sharing (read
// and write, no delete) makes the replace fail where the in-place rewrite
// works; without write sharing both fail.
TEST_F(HostBackend, AHolderWithoutDeleteSharingRefusesTheReplaceNotTheRewrite) {
    const std::string path = hostctl::root() + "\\held.txt";
    ASSERT_EQ(platform::replaceFile(path, "old contents", 12), platform::WriteResult::Ok);
    // The two flags say whether the holder shares writing and deletion, in that order.
    hostctl::holdFile(path, true, false);
    // The new contents get as far as the swap, which needs deletion to be shared, so the result
    // differs from a failure to open.
    EXPECT_EQ(platform::replaceFile(path, "new", 3), platform::WriteResult::ReplaceRefused);
    std::string contents;
    ASSERT_TRUE(platform::readFile(path, contents));
    EXPECT_EQ(contents, "old contents");
    EXPECT_FALSE(std::filesystem::exists(hostctl::hostPath(path + ".tmp")));

    // Three bytes go over twelve in the same file, so the old tail has to be cut or "new contents"
    // would remain.
    EXPECT_EQ(platform::rewriteFile(path, "new", 3), platform::WriteResult::Ok);
    ASSERT_TRUE(platform::readFile(path, contents));
    EXPECT_EQ(contents, "new") << "cut after the new bytes";

    hostctl::holdFile(path, false, false);
    // The rewrite opens the held file for writing and is stopped there. The replace below gets
    // further and fails only at the swap.
    EXPECT_EQ(platform::rewriteFile(path, "newer", 5), platform::WriteResult::CannotOpen);
    EXPECT_EQ(platform::replaceFile(path, "newer", 5), platform::WriteResult::ReplaceRefused);
    ASSERT_TRUE(platform::readFile(path, contents));
    EXPECT_EQ(contents, "new");

    hostctl::holdFile(path, false, true);  // shares deletion only: the replace works
    EXPECT_EQ(platform::replaceFile(path, "newest", 6), platform::WriteResult::Ok);
    // The hold did not share writing, which refused a rewrite above, so it is dropped before the
    // next one.
    hostctl::releaseFile(path);
    EXPECT_EQ(platform::rewriteFile(path, "x", 1), platform::WriteResult::Ok);
    EXPECT_EQ(platform::rewriteFile(hostctl::root() + "\\fresh.txt", "y", 1), platform::WriteResult::Ok)
        << "created when missing";
    EXPECT_EQ(platform::rewriteFile(hostctl::root() + "\\nofolder\\x.txt", "x", 1), platform::WriteResult::CannotOpen);
}

TEST_F(HostBackend, InjectedFailuresAndCallCounts) {
    ASSERT_NE(hostctl::createSection(L"Local\\HostTestFail", 16), nullptr);
    hostctl::failCall(hostctl::Call::OpenSection);
    EXPECT_EQ(platform::openSection(L"Local\\HostTestFail", false), nullptr);
    hostctl::failCall(hostctl::Call::OpenSection, false);
    platform::SectionHandle handle = platform::openSection(L"Local\\HostTestFail", false);
    ASSERT_NE(handle, nullptr);
    hostctl::failCall(hostctl::Call::MapSection);
    // The handle is valid and the size fits, so null can only come from the injected failure.
    EXPECT_EQ(platform::mapSection(handle, false, 16), nullptr);
    hostctl::failCall(hostctl::Call::MapSection, false);
    platform::closeSection(handle);

    // These four stay armed together until the reset near the end of the test.
    hostctl::failCall(hostctl::Call::CursorPosition);
    hostctl::failCall(hostctl::Call::DocumentsFolder);
    hostctl::failCall(hostctl::Call::ExpandEnvironment);
    hostctl::failCall(hostctl::Call::AppendFile);
    int32_t x = 0, y = 0;
    std::string text;
    EXPECT_FALSE(platform::cursorPosition(x, y));
    EXPECT_FALSE(platform::documentsFolder(text));
    EXPECT_FALSE(platform::expandEnvironment("%USERPROFILE%", text));
    EXPECT_FALSE(platform::appendFile(hostctl::root() + "\\f.txt", "x", 1));
    // An injected append failure also leaves no empty file behind.
    EXPECT_FALSE(std::filesystem::exists(hostctl::root() + "/f.txt"));

    // Calls that were made to fail count too: one refused open and one that worked. The single map
    // call was refused, so there was no view to unmap.
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), 2u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::MapSection), 1u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CloseSection), 1u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::UnmapSection), 0u);
    EXPECT_EQ(hostctl::callCount(hostctl::Call::CursorPosition), 1u);
    hostctl::reset();
    EXPECT_EQ(hostctl::callCount(hostctl::Call::OpenSection), 0u);
    // Shows that the reset lifts armed failures as well as clearing the counts.
    EXPECT_TRUE(platform::cursorPosition(x, y));
}

TEST_F(HostBackend, InputsReadAsSet) {
    EXPECT_EQ(platform::asyncKeyState(0x11), 0);
    hostctl::setKey(0x11, true);
    EXPECT_LT(platform::asyncKeyState(0x11), 0) << "high bit set";
    // The result is a signed 16-bit value, negative while the key is down. The cast shows that the
    // high bit is the only one set.
    EXPECT_EQ(static_cast<uint16_t>(platform::asyncKeyState(0x11)), 0x8000u);
    hostctl::releaseAllKeys();
    EXPECT_EQ(platform::asyncKeyState(0x11), 0);

    // A negative x is a valid position, as on a monitor left of the primary one, and must come
    // back with its sign.
    hostctl::setCursor(-5, 1440);
    hostctl::setTick(1000);
    // Advancing adds to the tick set before: 1000 and 11 give 1011.
    hostctl::advanceTick(11);
    // Four different values, so two fields swapped on the way would show.
    hostctl::setLocalTime(23, 59, 58, 999);
    int32_t x = 0, y = 0;
    ASSERT_TRUE(platform::cursorPosition(x, y));
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, 1440);
    EXPECT_EQ(platform::tickCount64(), 1011u);
    const platform::LocalTime time = platform::localTime();
    EXPECT_EQ(time.hour, 23);
    EXPECT_EQ(time.minute, 59);
    EXPECT_EQ(time.second, 58);
    EXPECT_EQ(time.milliseconds, 999);
}

}  // namespace
