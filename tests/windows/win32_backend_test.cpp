// The real win32 backend, under Wine or Windows: what the host backend
// simulates has to hold here.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "win32_test_support.h"

namespace {

using win32test::besideThisProgram;
using win32test::equalsIgnoringCase;
using win32test::fileBytes;
using win32test::ScratchFolder;

// The peer's pattern (tests/windows/peer/section_peer.cpp).
uint8_t patternByte(std::size_t i) {
    // The i / 4096 term tells one page from the next. 4096 * 31 is a multiple of 256, so without
    // it byte 0 of pages 0 and 1 would both be 0; with it they are 0 and 1, and a view shifted by
    // a page is noticed. The formula must stay equal to the one the peer fills with.
    return static_cast<uint8_t>(i * 31 + i / 4096);
}

// Starts the peer, which creates the section and signals when it is filled.
struct Peer {
    HANDLE ready = nullptr;
    HANDLE done = nullptr;
    PROCESS_INFORMATION process{};

    // True only once the section exists and holds the pattern. On false the destructor still
    // cleans up whatever was created, so a test may simply assert on the result.
    bool start(const std::wstring& section, std::size_t size) {
        const std::wstring id = std::to_wstring(GetCurrentProcessId());
        const std::wstring readyName = L"Local\\TamsellPeerReady" + id;
        const std::wstring doneName = L"Local\\TamsellPeerDone" + id;
        // Both events have to exist before the process starts, because the peer only opens them by
        // name and exits with 2 when one is absent. They are manual-reset (TRUE) and start
        // unsignalled, so a signal stays set however late the other side begins to wait.
        ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        done = CreateEventW(nullptr, TRUE, FALSE, doneName.c_str());
        // The quotes keep a program path with spaces as one argument; the other arguments contain
        // none. The peer insists on exactly these four, in this order. CreateProcessW may write
        // into the command line, hence a mutable string passed through data().
        std::wstring command = L"\"" + besideThisProgram(L"tamsell_section_peer.exe") + L"\" " + section + L" " +
                               std::to_wstring(size) + L" " + readyName + L" " + doneName;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return false;
        // Waiting on the process as well ends the wait early if the peer dies: its exit gives
        // WAIT_OBJECT_0 + 1, which makes start() false instead of using up the 60 seconds. If both
        // are signalled, the lower index, ready, wins.
        const HANDLE either[] = {ready, process.hProcess};
        return WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }

    // Lets the peer check what the test wrote and exit; its exit code.
    DWORD finish() {
        SetEvent(done);
        // 99 is none of the peer's own exit codes (0, 2, 3, 4), so a peer that did not end within
        // the minute can be told from one that reported a failure.
        DWORD code = 99;
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process.hProcess, &code);
        return code;
    }

    // Runs as well when an ASSERT leaves the test early. Signalling done again is harmless after
    // finish(), and then the wait returns at once because the process has already ended; without
    // the signal an abandoned peer would sit out its own 60-second wait, holding the section open.
    ~Peer() {
        if (process.hProcess != nullptr) {
            SetEvent(done);
            WaitForSingleObject(process.hProcess, 60000);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        if (ready != nullptr)
            CloseHandle(ready);
        if (done != nullptr)
            CloseHandle(done);
    }
};

TEST(Win32Sections, SectionOfAnotherProcessIsReadUpToItsPageRoundedSize) {
    // Not a page multiple: 353 pages of 4096 are 1,445,888 bytes.
    const std::size_t size = 1444096;
    // 352 whole pages are 1,441,792 bytes, so the section's last 2,304 bytes begin a 353rd page.
    // Windows hands out sections in whole pages, which makes 353 * 4096 the largest view that can
    // be mapped.
    const std::size_t rounded = 1445888;
    const std::wstring name = L"Local\\TamsellWineTest" + std::to_wstring(GetCurrentProcessId());
    // Shows that the name is free, so that the section opened further down can only be the peer's.
    EXPECT_EQ(platform::openSection(name.c_str(), false), nullptr) << "absent before the peer runs";

    Peer peer;
    ASSERT_TRUE(peer.start(name, size));

    platform::SectionHandle reading = platform::openSection(name.c_str(), false);
    ASSERT_NE(reading, nullptr);
    // The two sides of the limit: one byte past the last page is refused, while the full rounded
    // size maps although the peer asked for less.
    EXPECT_EQ(platform::mapSection(reading, false, rounded + 1), nullptr);
    void* whole = platform::mapSection(reading, false, rounded);
    EXPECT_NE(whole, nullptr);
    if (whole != nullptr)
        platform::unmapSection(whole);
    const auto* view = static_cast<const uint8_t*>(platform::mapSection(reading, false, size));
    ASSERT_NE(view, nullptr);
    // Mismatches are counted and checked once; an expectation inside the loop could print over a
    // million failures for a single wrong offset.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i)
        wrong += view[i] != patternByte(i);
    EXPECT_EQ(wrong, 0u);
    platform::unmapSection(view);
    platform::closeSection(reading);

    platform::SectionHandle writing = platform::openSection(name.c_str(), true);
    ASSERT_NE(writing, nullptr);
    auto* writable = static_cast<uint8_t*>(platform::mapSection(writing, true, size));
    ASSERT_NE(writable, nullptr);
    // The pattern's own value here is 0x41: i is 1,444,095, and i * 31 + 352 leaves 65 modulo 256.
    // 0xA5 can therefore only come from this write, and the peer exits with 3 if it is missing.
    writable[size - 1] = 0xA5;
    platform::unmapSection(writable);
    platform::closeSection(writing);

    EXPECT_EQ(peer.finish(), 0u) << "the peer saw the byte written through the view";
    // A named section lives as long as a handle or view of it is open anywhere. This holds only
    // because the test has closed both of its handles and views above and finish() has waited for
    // the peer to exit.
    EXPECT_EQ(platform::openSection(name.c_str(), false), nullptr) << "gone with its creator";
}

// Wine reads reserved pages without a fault, but VirtualQuery reports them
// as reserved: the check the layer makes before reading sees them.
TEST(Win32Sections, ReservedPagesAreNotReadableUntilCommitted) {
    const std::size_t page = 4096;
    const std::wstring name = L"Local\\TamsellWineReserved" + std::to_wstring(GetCurrentProcessId());
    // SEC_RESERVE sets address space aside without storage behind it; pages become usable one
    // range at a time, when VirtualAlloc commits them.
    HANDLE creator = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0,
                                        static_cast<DWORD>(4 * page), name.c_str());
    ASSERT_NE(creator, nullptr);
    auto* writer = static_cast<uint8_t*>(MapViewOfFile(creator, FILE_MAP_WRITE, 0, 0, 4 * page));
    ASSERT_NE(writer, nullptr);

    platform::SectionHandle reading = platform::openSection(name.c_str(), false);
    ASSERT_NE(reading, nullptr);
    const auto* view = static_cast<const uint8_t*>(platform::mapSection(reading, false, 4 * page));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(platform::readablePages(view, 1));

    // Committing through the writer's view commits the pages of the section itself, so the
    // separate read-only view sees the change without being mapped again. Pages 0 and 1 are now
    // committed, 2 and 3 still reserved.
    ASSERT_NE(VirtualAlloc(writer, 2 * page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    writer[page + 1] = 0x3C;
    EXPECT_TRUE(platform::readablePages(view, 2 * page));
    // This range covers pages 1 and 2. One reserved page is enough to make the whole range
    // unreadable, so checking only the first page of a range would not do.
    EXPECT_FALSE(platform::readablePages(view + page, 2 * page));
    EXPECT_EQ(view[page + 1], 0x3C);
    // Ordinary heap memory, which belongs to no section and need not start on a page boundary, has
    // to pass the same check.
    std::vector<uint8_t> own(64);
    EXPECT_TRUE(platform::readablePages(own.data(), own.size()));

    platform::unmapSection(view);
    platform::closeSection(reading);
    UnmapViewOfFile(writer);
    CloseHandle(creator);
}

// A section whose security grants everyone `granted` only (nothing for 0),
// as one created by an elevated program looks to a normal one.
HANDLE createGuardedSection(const std::wstring& name, DWORD granted) {
    // Returns nullptr when a step fails; otherwise the caller owns the handle. That handle keeps
    // the access it was created with, since the access list is applied when others open the
    // section by name.
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return nullptr;
    alignas(DWORD) unsigned char aclBytes[256] = {};
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR descriptor{};
    HANDLE section = nullptr;
    // With granted at 0 the list stays empty, and an empty list refuses everyone. That differs
    // from having no list at all, which would let everyone in, so the descriptor is given the list
    // in both cases.
    if (InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) &&
        (granted == 0 || AddAccessAllowedAce(acl, ACL_REVISION, granted, everyone)) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
        section = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 65536, name.c_str());
    }
    // The entry in the list holds its own copy of the SID, so it can be freed on success and on
    // failure alike.
    FreeSid(everyone);
    return section;
}

TEST(Win32Sections, AccessRefusedBySecurityIsToldApartFromAbsence) {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    // Starts at true so that the check below proves the call cleared it, rather than left it
    // alone.
    bool denied = true;
    EXPECT_EQ(platform::openSection((L"Local\\TamsellWineNone" + id).c_str(), true, &denied), nullptr);
    EXPECT_FALSE(denied) << "an absent section is not a refused one";

    const std::wstring readOnlyName = L"Local\\TamsellWineReadOnly" + id;
    // Reading is granted and writing is not, so the same name must open for one kind of access and
    // be refused for the other.
    HANDLE readOnly = createGuardedSection(readOnlyName, SECTION_QUERY | SECTION_MAP_READ);
    ASSERT_NE(readOnly, nullptr);
    const std::wstring closedName = L"Local\\TamsellWineClosed" + id;
    HANDLE closed = createGuardedSection(closedName, 0);
    ASSERT_NE(closed, nullptr);

    platform::SectionHandle writing = platform::openSection(readOnlyName.c_str(), true, &denied);
    // Getting write access here means the access list was not applied, and the remaining checks
    // would say nothing. GTEST_SKIP returns from the test, so the handles are closed first.
    if (writing != nullptr) {
        platform::closeSection(writing);
        CloseHandle(readOnly);
        CloseHandle(closed);
        GTEST_SKIP() << "this Wine does not enforce section security; proven by the host backend only";
    }
    EXPECT_TRUE(denied);
    // denied is still true from the refused attempt; a successful open has to reset it.
    platform::SectionHandle reading = platform::openSection(readOnlyName.c_str(), false, &denied);
    ASSERT_NE(reading, nullptr);
    EXPECT_FALSE(denied);
    const void* view = platform::mapSection(reading, false, 4096);
    EXPECT_NE(view, nullptr);
    if (view != nullptr)
        platform::unmapSection(view);
    platform::closeSection(reading);

    EXPECT_EQ(platform::openSection(closedName.c_str(), false, &denied), nullptr);
    EXPECT_TRUE(denied);
    CloseHandle(readOnly);
    CloseHandle(closed);
}

TEST(Win32Folders, DocumentsFolderAndProfileExpansionAgree) {
    std::string documents;
    ASSERT_TRUE(platform::documentsFolder(documents));
    std::string expanded;
    ASSERT_TRUE(platform::expandEnvironment("%USERPROFILE%\\Documents", expanded));
    EXPECT_FALSE(documents.empty());
    EXPECT_TRUE(equalsIgnoringCase(documents, expanded)) << documents << " vs " << expanded;

    std::string profile;
    ASSERT_TRUE(platform::expandEnvironment("%USERPROFILE%", profile));
    // The limit counts the terminating null: a profile path of 16 characters needs room for 17.
    // When it does not fit, the output string must keep its old value, which the marker text
    // shows.
    std::string small = "untouched";
    EXPECT_FALSE(platform::expandEnvironment("%USERPROFILE%", small, profile.size())) << "no room for the terminator";
    EXPECT_EQ(small, "untouched");
    EXPECT_TRUE(platform::expandEnvironment("%USERPROFILE%", small, profile.size() + 1));
    EXPECT_EQ(small, profile);

    // Windows leaves the name of an unset variable in place, percent signs included, and still
    // reports success, so a caller cannot take success to mean that every variable was replaced.
    ASSERT_TRUE(platform::expandEnvironment("%TAMSELL_NOT_SET%\\x", expanded));
    EXPECT_EQ(expanded, "%TAMSELL_NOT_SET%\\x");
}

TEST(Win32Folders, ExecutablePathIsThisProgram) {
    const std::string path = platform::executablePath();
    const std::string name = "\\tamsell_win32_tests.exe";
    // Also keeps the two lines below in bounds: the subtraction cannot wrap and path[1] exists.
    ASSERT_GT(path.size(), name.size());
    EXPECT_TRUE(equalsIgnoringCase(path.substr(path.size() - name.size()), name)) << path;
    EXPECT_EQ(path[1], ':') << path;
}

TEST(Win32Files, FoldersAreCreatedOneLevelAtATime) {
    ScratchFolder scratch;
    const std::string nested = scratch.path + "\\a\\b";
    // The parent is not there yet, so this call must create nothing. Later the same path is
    // created twice, to show that an existing folder is left as it is.
    platform::createFolder(nested);
    EXPECT_EQ(GetFileAttributesA(nested.c_str()), INVALID_FILE_ATTRIBUTES);
    platform::createFolder(scratch.path + "\\a");
    platform::createFolder(nested);
    platform::createFolder(nested);
    const DWORD attributes = GetFileAttributesA(nested.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(Win32Files, AppendWritesExactBytesAndReadSharesWithAWriter) {
    ScratchFolder scratch;
    const std::string path = scratch.path + "\\append.txt";
    // The lengths are given because the second text holds a null byte, at which a plain C string
    // would end after 3 of its 7 bytes. The lone newline would turn into a carriage return and
    // newline if the file were written in text mode.
    const std::string first("line\r\nbare\n", 11);
    const std::string second("nul\0end", 7);
    ASSERT_TRUE(platform::appendFile(path, first.data(), first.size()));
    ASSERT_TRUE(platform::appendFile(path, second.data(), second.size()));
    EXPECT_EQ(fileBytes(path), first + second) << "no text-mode translation";

    // The log is read while another program may hold it open for writing.
    HANDLE writer = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string contents;
    EXPECT_TRUE(platform::readFile(path, contents));
    EXPECT_EQ(contents, first + second);
    EXPECT_TRUE(platform::appendFile(path, "+", 1)) << "appending while another writer holds it";
    CloseHandle(writer);
    EXPECT_EQ(fileBytes(path), first + second + "+");

    EXPECT_FALSE(platform::readFile(scratch.path + "\\missing.txt", contents));
    // Appending creates a missing file but not a missing folder.
    EXPECT_FALSE(platform::appendFile(scratch.path + "\\nofolder\\x.txt", "x", 1));
}

TEST(Win32Files, ReplaceSwapsInTheNewFileOrKeepsTheOld) {
    ScratchFolder scratch;
    const std::string path = scratch.path + "\\config.txt";
    ASSERT_EQ(platform::replaceFile(path, "first", 5), platform::WriteResult::Ok) << "no old file yet";
    ASSERT_EQ(platform::replaceFile(path, "second\r\n", 8), platform::WriteResult::Ok);
    EXPECT_EQ(fileBytes(path), "second\r\n");
    EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(platform::replaceFile(scratch.path + "\\nofolder\\x.txt", "x", 1), platform::WriteResult::CannotOpen);

    // A reader that does not share deletion blocks the replacement, and one
    // that does not share writing the rewrite in place as well.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Both ways of saving are blocked here for different reasons: replacing needs the holder to
    // share deletion, rewriting needs it to share writing, and this one shares only reading. The
    // old contents must survive both attempts.
    EXPECT_EQ(platform::replaceFile(path, "third", 5), platform::WriteResult::ReplaceRefused);
    EXPECT_EQ(platform::rewriteFile(path, "third", 5), platform::WriteResult::CannotOpen);
    CloseHandle(reader);
    EXPECT_EQ(fileBytes(path), "second\r\n");
    EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES) << "temporary removed";
}

// A file that is there but cannot be read is told from one that is not
// there; a folder standing where the file should be counts as not there.
TEST(Win32Files, AFileThatCannotBeReadIsToldFromAnAbsentOne) {
    ScratchFolder scratch;
    const std::string path = scratch.path + "\\config.txt";
    ASSERT_EQ(platform::replaceFile(path, "kept\r\n", 6), platform::WriteResult::Ok);
    std::string contents = "untouched";
    bool unreadable = false;
    // Share mode 0 refuses every other open while this handle lives, which stands for a file that
    // exists but is out of reach.
    HANDLE exclusive = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::readFile(path, contents, &unreadable));
    EXPECT_TRUE(unreadable) << "held without read sharing";
    CloseHandle(exclusive);
    EXPECT_EQ(contents, "untouched");
    ASSERT_TRUE(platform::readFile(path, contents, &unreadable));
    EXPECT_EQ(contents, "kept\r\n");

    // Set to true again before each of these calls, so that false has to come from the call
    // itself.
    unreadable = true;
    EXPECT_FALSE(platform::readFile(scratch.path + "\\missing.txt", contents, &unreadable));
    EXPECT_FALSE(unreadable);
    unreadable = true;
    EXPECT_FALSE(platform::readFile(scratch.path + "\\nofolder\\missing.txt", contents, &unreadable));
    EXPECT_FALSE(unreadable);
    const std::string folder = scratch.path + "\\folder.txt";
    platform::createFolder(folder);
    unreadable = true;
    EXPECT_FALSE(platform::readFile(folder, contents, &unreadable));
    EXPECT_FALSE(unreadable) << "a folder in the file's place";
    EXPECT_EQ(platform::replaceFile(folder, "x", 1), platform::WriteResult::ReplaceRefused)
        << "a folder cannot be replaced: the save then tries a rewrite, which fails too";
    EXPECT_EQ(platform::rewriteFile(folder, "x", 1), platform::WriteResult::CannotOpen);
}

// The C runtime's ordinary sharing (an editor, a script with the file open):
// read and write, no delete. The replace is refused, the rewrite works.
TEST(Win32Files, AFileHeldWithoutDeleteSharingIsRewrittenInPlace) {
    ScratchFolder scratch;
    const std::string path = scratch.path + "\\config.txt";
    ASSERT_EQ(platform::replaceFile(path, "old contents\r\n", 14), platform::WriteResult::Ok);
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::replaceFile(path, "new\r\n", 5), platform::WriteResult::ReplaceRefused);
    EXPECT_EQ(fileBytes(path), "old contents\r\n");
    // The new text is shorter than the old, 5 bytes against 14. Without cutting the file, the tail
    // "ontents" and its line end would stay behind the new line.
    EXPECT_EQ(platform::rewriteFile(path, "new\r\n", 5), platform::WriteResult::Ok);
    CloseHandle(holder);
    EXPECT_EQ(fileBytes(path), "new\r\n") << "cut after the new bytes";
    EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::rewriteFile(scratch.path + "\\fresh.txt", "x", 1), platform::WriteResult::Ok);
    EXPECT_EQ(fileBytes(scratch.path + "\\fresh.txt"), "x");
}

void sendKey(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

TEST(Win32Input, SentKeysReachTheAsyncKeyState) {
    const WORD chord[] = {VK_CONTROL, VK_SHIFT, 'E'};
    for (WORD key : chord)
        sendKey(key, true);
    // The top bit of the 16-bit state means the key is down, which makes the value negative. The
    // chord is pressed completely before the first check, so this also shows the keys held
    // together.
    for (WORD key : chord)
        EXPECT_LT(platform::asyncKeyState(key), 0) << key;
    EXPECT_EQ(platform::asyncKeyState('Q') & 0x8000, 0);
    // Synthetic presses last until they are released; left down, Ctrl and Shift would affect
    // whatever reads the keyboard next.
    for (WORD key : chord)
        sendKey(key, false);
    // Only the top bit is tested, because the lowest one may still report a press since an earlier
    // call.
    for (WORD key : chord)
        EXPECT_EQ(platform::asyncKeyState(key) & 0x8000, 0) << key;
}

TEST(Win32Input, CursorPositionFollowsTheCursor) {
    // Wine's cursor starts at (0, 0) and ignores a first move there.
    ASSERT_TRUE(SetCursorPos(123, 45));
    // Neither value is one the cursor was sent to, so outputs left unwritten fail the checks.
    int32_t x = -1, y = -1;
    ASSERT_TRUE(platform::cursorPosition(x, y));
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
}

}  // namespace
