// The seam to the operating system. Everything the layer needs from Windows
// goes through these few functions, shaped after the layer's needs rather
// than after Win32. Two backends implement them: win32/ (the real calls, used
// by Tamsell_Overlay.dll) and host/ (a simulated Windows for Linux tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The Windows path buffer size the layer uses wherever it asks for a path.
inline constexpr std::size_t kMaxPath = 260;

// Named sections (file mappings) that another process created. The layer
// opens them by name and never creates them. A null handle means the
// section is absent (or not openable with the access asked for).
using SectionHandle = void*;

// OpenFileMappingW(writeAccess ? FILE_MAP_READ|FILE_MAP_WRITE : FILE_MAP_READ, FALSE, name).
// On failure `accessDenied` (when given) tells whether the section exists
// but refuses that access (ERROR_ACCESS_DENIED), as one created by an
// elevated program does to a non-elevated one.
SectionHandle openSection(const wchar_t* name, bool writeAccess, bool* accessDenied = nullptr);
// MapViewOfFile(handle, access, 0, 0, length). Null when the section cannot be
// mapped at that length (for example when it is smaller).
void* mapSection(SectionHandle handle, bool writeAccess, std::size_t length);
// UnmapViewOfFile.
void unmapSection(const void* view);
// VirtualQuery over [address, address + size): true when every page of the
// range is committed and readable. A section created with SEC_RESERVE maps
// fine, but its pages fault on every read until the writer commits them.
bool readablePages(const void* address, std::size_t size);
// CloseHandle.
void closeSection(SectionHandle handle);

// GetAsyncKeyState: the high bit (0x8000) is set while the key is down.
int16_t asyncKeyState(int virtualKey);
// GetCursorPos, in screen pixels. False when the call fails.
bool cursorPosition(int32_t& x, int32_t& y);
// GetTickCount64: milliseconds.
uint64_t tickCount64();

struct LocalTime {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
    uint16_t year = 0;
    uint16_t month = 0;  // 1 to 12
    uint16_t day = 0;    // 1 to 31
};
// GetLocalTime.
LocalTime localTime();

// Paths and the texts below are UTF-8; the win32 backend hands them to the
// wide-character calls, so that folders named outside the ANSI code page work.

// GetModuleFileNameW(NULL, ...) into a zero-filled buffer of kMaxPath
// characters: the host executable's path as Windows returns it, or empty.
std::string executablePath();

// SHGetFolderPathW(NULL, CSIDL_PERSONAL, NULL, SHGFP_TYPE_CURRENT, ...).
// False when the shell reports a failure.
bool documentsFolder(std::string& path);

// ExpandEnvironmentStringsW into a buffer of `capacity` characters. False
// when the expansion fails or does not fit (terminator included).
bool expandEnvironment(const char* text, std::string& expanded, std::size_t capacity = kMaxPath);

// CreateDirectoryW with default security; the result is of no interest.
void createFolder(const std::string& path);

// Files are opened for one operation and closed before the call returns.
// Contents are bytes: line ends are the caller's business, so the file's
// bytes are the same on both backends.

// Reads a whole file, opened with deny-none sharing. False when it cannot be
// opened or read; then `unreadable` (when given) tells a file that is there
// but cannot be read (held without read sharing, access denied, a cloud file
// offline) from one that is absent, a folder in its place counting as absent.
bool readFile(const std::string& path, std::string& contents, bool* unreadable = nullptr);
// Appends to a file (created when missing, shared for reading and writing),
// then closes it without flushing: the bytes are handed to the operating
// system, which writes them when it will. A forced write would wait for the
// device on the simulator's render thread. False when it cannot be opened or
// written.
bool appendFile(const std::string& path, const char* data, std::size_t size);
enum class WriteResult {
    Ok,
    CannotOpen,   // the new file could not be created
    WriteFailed,  // writing, flushing or replacing failed; nothing was replaced
    // The new file was complete, but the old one could not be replaced for
    // sharing or access: another program holds it open without delete
    // sharing. Nothing was replaced; an in-place rewrite may still work.
    ReplaceRefused,
};
// Writes `data` to `path` + ".tmp", flushes it, then replaces `path` with it
// in one step, so the file at `path` is always either the old one or the new
// one in full, whatever fails or crashes on the way.
WriteResult replaceFile(const std::string& path, const char* data, std::size_t size);
// Rewrites `path` in place (created when missing), shared for reading,
// writing and deleting: the new bytes from the start, the file cut after
// them, then flushed. Needs no delete access, but is not atomic: WriteFailed
// means the file may now hold part of the new bytes. CannotOpen leaves it as
// it was.
WriteResult rewriteFile(const std::string& path, const char* data, std::size_t size);

}  // namespace platform
