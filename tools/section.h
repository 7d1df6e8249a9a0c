// Named sections for the tools, which play the programs that create them
// (the companion app, iRacing). On Windows these are real file mappings; on
// the host they are POSIX shared memory under the names that the layer's host
// backend opens, in the namespace given by TAMSELL_HOST_SECTIONS.
#pragma once

#include <cstddef>
#include <string>

namespace tools {

struct Section {
    void* view = nullptr;
    std::size_t size = 0;    // bytes mapped
    bool existed = false;    // createSection found one under that name
    bool created = false;    // this process made it (and removes the host name at close)
    void* handle = nullptr;  // Windows handle
    int fd = -1;             // host descriptor
    std::string hostName;    // host shared-memory name
};

// Creates the section with `size` bytes, or opens it when one of that name
// exists already, and maps `size` bytes read-write. False with a message in
// `error` on failure (for example an existing section that is smaller).
bool createSection(const wchar_t* name, std::size_t size, Section& section, std::string& error);
// The same with two sizes: a new section gets `preferred` bytes; one that
// exists already keeps the size it was made with, and is mapped at
// `preferred` bytes when it is that large, else at `least`. `section.size`
// tells which.
bool createSection(const wchar_t* name, std::size_t preferred, std::size_t least, Section& section, std::string& error);

// Opens an existing section as the layer does (never creates it) and maps
// `size` bytes. False when it is absent or cannot be mapped at that size.
bool openSection(const wchar_t* name, std::size_t size, bool writeAccess, Section& section, std::string& error);
// The same, mapping `preferred` bytes when the section is that large, else
// `least`, as the layer maps the companion section.
bool openSection(const wchar_t* name, std::size_t preferred, std::size_t least, bool writeAccess, Section& section,
                 std::string& error);

void closeSection(Section& section);

// Who publishes: one program at a time holds the writer lock, a named mutex
// on Windows (released by Windows when its holder ends, even by a crash), a
// locked POSIX shared-memory name on the host.
struct WriterLock {
    void* handle = nullptr;  // Windows mutex
    int fd = -1;             // host descriptor
    std::string hostName;
};
enum class WriterLockResult { Taken, HeldElsewhere, Failed };
WriterLockResult takeWriterLock(const wchar_t* name, WriterLock& lock, std::string& error);
void releaseWriterLock(WriterLock& lock);

// ASCII text of a section name, for messages.
std::string printable(const wchar_t* name);

}  // namespace tools
