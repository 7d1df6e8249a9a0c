// Test equipment: the knobs of the simulated Windows behind the host backend.
// Tests set every input the layer reads (keys, cursor, ticks, clock, paths,
// environment), publish named sections as a peer program would, count calls,
// and make any call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hostctl {

enum class Call {
    OpenSection,
    MapSection,
    UnmapSection,
    CloseSection,
    AsyncKeyState,
    CursorPosition,
    TickCount,
    LocalTime,
    ExecutablePath,
    DocumentsFolder,
    ExpandEnvironment,
    CreateFolder,
    ReadFile,
    AppendFile,
    ReplaceFileOpen,   // creating the temporary file fails
    ReplaceFileWrite,  // writing or renaming it fails
    RewriteFile,       // the in-place rewrite fails after opening the file
    FlushFile,         // a forced write to the device (FlushFileBuffers); failing it fails the write
    Count_
};

// Back to a fresh simulated machine: a new empty temporary root folder,
// %USERPROFILE% = <root>\user, Documents = <root>\user\Documents (not created),
// executable path "C:\Program Files\App\app.exe", all keys up, cursor (0, 0),
// tick 0, time 00:00:00.000, no failures, counters zero, outside the loader
// lock, every section this process created removed.
void reset();

// The root folder on the Linux file system (a real path, with '/').
std::string root();
// A Windows-style path of the simulated machine mapped onto the Linux file
// system: backslashes become slashes. Paths the backend gets are mapped the
// same way, so tests can use either form.
std::string hostPath(const std::string& windowsPath);

void setExecutablePath(const std::string& path);
void setDocumentsFolder(const std::string& path);
void setEnvironment(const std::string& name, const std::string& value);
void clearEnvironment(const std::string& name);

void setKey(int virtualKey, bool down);
void releaseAllKeys();
void setCursor(int32_t x, int32_t y);
void setTick(uint64_t milliseconds);
void advanceTick(uint64_t milliseconds);
void setLocalTime(uint16_t hour, uint16_t minute, uint16_t second, uint16_t milliseconds);
// The date of localTime (2026-03-07 after a reset).
void setLocalDate(uint16_t year, uint16_t month, uint16_t day);

// Windows runs DllMain under the loader lock, where asking the shell for a
// known folder may deadlock. While this is set, every folder lookup fails
// (as if it had hung) and is counted in folderLookupsInLoaderLock.
void setInLoaderLock(bool inside);
bool inLoaderLock();
uint64_t folderLookupsInLoaderLock();

void failCall(Call call, bool fail = true);
// How often the backend was asked for this call since the last reset.
uint64_t callCount(Call call);

// Another program holding a file open (until reset or releaseFile), with
// the sharing it grants: without write sharing nobody else may open the file
// for writing; without delete sharing it cannot be replaced, renamed over or
// deleted (access denied), as with the C runtime's ordinary fopen sharing;
// without read sharing it cannot be read (a sharing violation).
void holdFile(const std::string& path, bool shareWrite, bool shareDelete, bool shareRead = true);
// Every replace of an old file by its new one fails with this Windows error
// (as MoveFileEx would say it), until reset or 0. Wine only ever gives 5.
void failReplaceWith(uint32_t windowsError);
void releaseFile(const std::string& path);

// Named sections, kept in POSIX shared memory under a per-process namespace
// (or the one in the environment variable TAMSELL_HOST_SECTIONS, so that
// separately started tools and tests can share them). Creating one is what
// the peer program does; the layer only opens them. Returns a writable view
// of `size` bytes (zero-filled), or null.
uint8_t* createSection(const std::wstring& name, std::size_t size);
// A section created with SEC_RESERVE: every page reserved, none committed.
// The creator's view (returned) writes anywhere; views the layer maps fault
// on every read of a page not yet committed, as on Windows (Wine does not
// enforce this).
uint8_t* createReservedSection(const std::wstring& name, std::size_t size);
// Commits the pages that cover [offset, offset + length) of a reserved
// section, in every view already mapped and in those mapped later.
void commitSection(const std::wstring& name, std::size_t offset, std::size_t length);
// What a section's security grants this process, as with a section created
// by an elevated program: opening it with more is refused with "access
// denied". Every section grants read and write until set otherwise; reset()
// forgets the setting.
enum class SectionAccess { ReadWrite, ReadOnly, None };
void setSectionAccess(const std::wstring& name, SectionAccess access);
// Removes the section's name, as when its creator exits and nobody holds it.
// Views already mapped stay valid.
void destroySection(const std::wstring& name);

}  // namespace hostctl
