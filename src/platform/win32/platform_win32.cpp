// The real Windows calls behind the seam, as Tamsell_Overlay.dll makes them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/windows_rules.h"

namespace {

namespace rules = platform::rules;
// windows_rules.h spells these numbers out and does not include <windows.h>, so a wrong one stops
// the build here instead of misjudging an error or a page at run time.
static_assert(rules::kErrorFileNotFound == ERROR_FILE_NOT_FOUND && rules::kErrorPathNotFound == ERROR_PATH_NOT_FOUND &&
              rules::kErrorAccessDenied == ERROR_ACCESS_DENIED &&
              rules::kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(rules::kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES &&
              rules::kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(rules::kMemCommit == MEM_COMMIT && rules::kMemReserve == MEM_RESERVE && rules::kMemFree == MEM_FREE);
static_assert(rules::kPageNoAccess == PAGE_NOACCESS && rules::kPageReadOnly == PAGE_READONLY &&
              rules::kPageReadWrite == PAGE_READWRITE && rules::kPageWriteCopy == PAGE_WRITECOPY &&
              rules::kPageExecute == PAGE_EXECUTE && rules::kPageExecuteRead == PAGE_EXECUTE_READ &&
              rules::kPageExecuteReadWrite == PAGE_EXECUTE_READWRITE &&
              rules::kPageExecuteWriteCopy == PAGE_EXECUTE_WRITECOPY && rules::kPageGuard == PAGE_GUARD);

// Paths travel through the layer as UTF-8 and reach Windows as UTF-16: the
// ANSI calls would turn a profile folder named outside the ANSI code page
// (Cyrillic, Greek, CJK) into question marks, a folder that does not exist.
std::wstring wide(const std::string& text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (text.empty())
        return {};
    // The first call only measures. The byte count is passed explicitly, so no terminator is
    // counted: the two bytes of "é" give a length of 1. Invalid UTF-8 gives 0 and hence an empty
    // result, not a path with replacement characters in it.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return {};
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), result.data(),
                        length);
    return result;
}

// Passing -1 makes Windows read up to the terminator and count it, so 0 is a failure and 1 an
// empty text; both return empty. For "é" the length is 3, and the final resize drops the
// terminator to leave 2 bytes.
std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(length) - 1);
    return result;
}

// Shared by openSection and mapSection, so a handle and its view ask for the same access when the
// caller passes the same flag to both.
DWORD sectionAccess(bool writeAccess) {
    return writeAccess ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
}

// WriteFile takes a DWORD count, so large buffers go in pieces.
bool writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        // At most 1 GiB per call: 2.5 GiB goes out as 1, 1 and 0.5 GiB when each write is
        // complete. A short write is continued from where it stopped.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // A successful write of 0 bytes counts as failure, since the loop would otherwise never
        // end.
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

namespace platform {

SectionHandle openSection(const wchar_t* name, bool writeAccess, bool* accessDenied) {
    HANDLE section = OpenFileMappingW(sectionAccess(writeAccess), FALSE, name);
    // The last error is looked at only after a failed open, and before any other call can change
    // it. On success the flag is set to false, so the caller need not initialise it.
    if (accessDenied != nullptr)
        *accessDenied = section == nullptr && GetLastError() == ERROR_ACCESS_DENIED;
    return section;
}

void* mapSection(SectionHandle handle, bool writeAccess, std::size_t length) {
    return MapViewOfFile(handle, sectionAccess(writeAccess), 0, 0, length);
}

void unmapSection(const void* view) {
    UnmapViewOfFile(view);
}

// The walk over the range is in rules::pagesReadable; this lambda only fetches one region per
// step. If the first region ends 4096 bytes into a 10000-byte range, the next query starts at that
// end, and one unreadable region makes the whole answer false.
bool readablePages(const void* address, std::size_t size) {
    return rules::pagesReadable(address, size, [](const void* at, rules::MemoryRegion& region) {
        MEMORY_BASIC_INFORMATION answer{};
        // VirtualQuery returns the number of bytes it filled in; 0 means it failed, which the walk
        // takes as not readable.
        if (VirtualQuery(at, &answer, sizeof answer) == 0)
            return false;
        region = {answer.BaseAddress, answer.RegionSize, answer.State, answer.Protect};
        return true;
    });
}

void closeSection(SectionHandle handle) {
    CloseHandle(handle);
}

int16_t asyncKeyState(int virtualKey) {
    // Both types are signed 16-bit, so bit 0x8000 survives as the sign: a key that is down gives a
    // negative value. Test the bit, not for a value above zero.
    return static_cast<int16_t>(GetAsyncKeyState(virtualKey));
}

bool cursorPosition(int32_t& x, int32_t& y) {
    POINT point{};
    // On failure x and y keep what the caller had in them.
    if (!GetCursorPos(&point))
        return false;
    x = point.x;
    y = point.y;
    return true;
}

uint64_t tickCount64() {
    return GetTickCount64();
}

LocalTime localTime() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The values are matched by position, so they must follow the field order of LocalTime, which
    // starts with the hour, unlike SYSTEMTIME, which starts with the year. The day of the week is
    // left out.
    return LocalTime{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, now.wYear, now.wMonth, now.wDay};
}

std::string executablePath() {
    // One spare zero: a truncated result is terminated whatever the Windows version.
    wchar_t buffer[kMaxPath + 1] = {};
    // The result is not checked: if the call fails and leaves the buffer zeroed, utf8 returns an
    // empty string.
    GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(kMaxPath));
    return utf8(buffer);
}

bool documentsFolder(std::string& path) {
    wchar_t buffer[kMaxPath + 1] = {};
    // SUCCEEDED also accepts S_FALSE, which can come with an empty path; userDocumentsFolder
    // therefore checks for empty as well. On failure `path` is left as it was.
    if (!SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return false;
    path = utf8(buffer);
    return true;
}

bool expandEnvironment(const char* text, std::string& expanded, std::size_t capacity) {
    // Capacity is in wide characters, terminator included, and is clamped to what a DWORD holds.
    // The buffer gets one more, so it is never empty and stays terminated.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
    std::wstring buffer(static_cast<std::size_t>(size) + 1, L'\0');
    // The result counts the terminator; more than the buffer means it did not fit.
    const DWORD needed = ExpandEnvironmentStringsW(wide(text).c_str(), size > 0 ? buffer.data() : nullptr, size);
    // With a capacity of 260, a result of 260 still fits (259 characters and the terminator) and
    // 261 is refused. A capacity of 0 passes a null buffer and ends here too, leaving `expanded`
    // untouched.
    if (needed == 0 || needed > size)
        return false;
    expanded = utf8(buffer.c_str());
    return true;
}

void createFolder(const std::string& path) {
    // Creates the last folder of the path only, so parents must be created first, one call each. A
    // folder that already exists makes the call fail harmlessly.
    CreateDirectoryW(wide(path).c_str(), nullptr);
}

bool readFile(const std::string& path, std::string& contents, bool* unreadable) {
    const std::wstring name = wide(path);
    // Sharing everything lets other programs go on writing, renaming or deleting the file while it
    // is read here.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before GetFileAttributesW sets its own.
        const DWORD error = GetLastError();
        if (unreadable != nullptr)
            *unreadable = !rules::fileAbsent(error, GetFileAttributesW(name.c_str()));
        return false;
    }
    std::string result;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        // A successful read of 0 bytes is the end of the file.
        if (got == 0)
            break;
        result.append(buffer, got);
    }
    CloseHandle(file);
    // The caller's string is replaced only once the whole file has been read; after a failure
    // midway it keeps its old value. The flag is not written on success, so it means something
    // only when the result is false.
    if (ok)
        contents = std::move(result);
    else if (unreadable != nullptr)
        *unreadable = true;
    return ok;
}

bool appendFile(const std::string& path, const char* data, std::size_t size) {
    // With FILE_APPEND_DATA and no general write access, each write lands at the current end of
    // the file, so no seek is needed even when another program appends too.
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool written = writeAll(file, data, size);
    CloseHandle(file);
    return written;
}

WriteResult replaceFile(const std::string& path, const char* data, std::size_t size) {
    // The temporary file sits beside the target, so the final move is a rename within one folder.
    // CREATE_ALWAYS empties any leftover from an interrupted save.
    const std::wstring temporary = wide(path + ".tmp");
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteResult::CannotOpen;
    // The data must be on the device before the rename, or a crash could leave the new name on
    // incomplete contents.
    bool ok = writeAll(file, data, size) && FlushFileBuffers(file);
    // CloseHandle comes first in the expression so that it runs even after a failed write. The
    // handle must be closed before the move, because it was opened without delete sharing and
    // would block the rename.
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileW(temporary.c_str());
        return WriteResult::WriteFailed;
    }
    if (MoveFileExW(temporary.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return WriteResult::Ok;
    // Read before DeleteFileW sets its own.
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    // Errors 5 and 32 become ReplaceRefused, on which a caller may try rewriteFile; others become
    // WriteFailed.
    return rules::replaceFailure(error);
}

WriteResult rewriteFile(const std::string& path, const char* data, std::size_t size) {
    // OPEN_ALWAYS keeps the old contents on opening, so a refused open changes nothing and the old
    // bytes go only as new ones cover them.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteResult::CannotOpen;
    // SetEndOfFile cuts at the file position, so it must follow the write: 60 new bytes over an
    // old 100 leave the position at 60, and the last 40 are dropped. After a failed write the
    // chain stops and nothing is cut.
    bool ok = writeAll(file, data, size) && SetEndOfFile(file) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    return ok ? WriteResult::Ok : WriteResult::WriteFailed;
}

}  // namespace platform
