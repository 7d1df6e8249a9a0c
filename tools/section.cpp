#include "section.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#endif

namespace tools {

// Needs a non-null, zero-terminated name. The test for > 0 matters where wchar_t is signed: a
// negative value would otherwise pass as ASCII.
std::string printable(const wchar_t* name) {
    std::string text;
    for (; *name; ++name)
        text += (*name > 0 && *name < 128) ? char(*name) : '?';
    return text;
}

bool createSection(const wchar_t* name, std::size_t size, Section& section, std::string& error) {
    // Passing the same size twice turns the fallback off: the section is mapped at `size` or the
    // call fails.
    return createSection(name, size, size, section, error);
}

bool openSection(const wchar_t* name, std::size_t size, bool writeAccess, Section& section, std::string& error) {
    return openSection(name, size, size, writeAccess, section, error);
}

#ifdef _WIN32

namespace {
// What went wrong, in words a driver can act on; the code only as a last
// resort, for a report.
std::string lastError(const char*) {
    // The code must be read before another Win32 call can replace it, so callers build the message
    // before CloseHandle. The parameter is unnamed: the function name that callers pass does not
    // reach the text.
    DWORD code = GetLastError();
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return "it does not exist (is the program that makes it running?)";
        case ERROR_ACCESS_DENIED:
            return "access denied (it belongs to a program running as administrator, or as another user)";
        case ERROR_INVALID_HANDLE:
            return "the name is taken by something that is not shared memory";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
            return "Windows has not enough memory free";
        default:
            return "Windows refused it (error " + std::to_string(code) + ")";
    }
}
}  // namespace

bool createSection(const wchar_t* name, std::size_t preferred, std::size_t least, Section& section,
                   std::string& error) {
    // Overwrites the Section without closing it, so a caller that reuses one must call
    // closeSection first or its handle and view are lost.
    section = {};
    // Widened to 64 bits because shifting a 32-bit size_t by 32 would be undefined. A size of
    // 4198400 gives a high half of 0 and a low half of 4198400.
    std::uint64_t size64 = preferred;
    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(size64 >> 32),
                                       DWORD(size64 & 0xFFFFFFFFu), name);
    if (!handle) {
        error = lastError("CreateFileMappingW");
        return false;
    }
    // Must directly follow the creation: CreateFileMappingW returns a valid handle for an existing
    // section as well, and the last error is what tells the two cases apart.
    section.existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::size_t size = preferred;
    void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
    // A section that exists already keeps its size, and a view longer than
    // it is refused.
    if (!view && section.existed && least < preferred) {
        size = least;
        view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, size);
    }
    if (!view) {
        error = section.existed ? "the section that exists already is smaller than expected (made by another program?)"
                                : lastError("MapViewOfFile");
        CloseHandle(handle);
        return false;
    }
    section.handle = handle;
    section.view = view;
    section.size = size;
    section.created = !section.existed;
    return true;
}

bool openSection(const wchar_t* name, std::size_t preferred, std::size_t least, bool writeAccess, Section& section,
                 std::string& error) {
    section = {};
    // The same rights are used for the handle and for the view. Without writeAccess the view is
    // read-only, and a write through it faults.
    DWORD access = writeAccess ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
    HANDLE handle = OpenFileMappingW(access, FALSE, name);
    if (!handle) {
        error = lastError("OpenFileMappingW");
        return false;
    }
    std::size_t size = preferred;
    void* view = MapViewOfFile(handle, access, 0, 0, size);
    // A view longer than the section is refused (with ERROR_ACCESS_DENIED,
    // as a view the rights do not allow): the smaller view tells them apart.
    if (!view && least < preferred) {
        size = least;
        view = MapViewOfFile(handle, access, 0, 0, size);
    }
    if (!view) {
        error = GetLastError() == ERROR_ACCESS_DENIED ? lastError("MapViewOfFile")
                                                      : "it is smaller than expected (made by another program?)";
        CloseHandle(handle);
        return false;
    }
    section.handle = handle;
    section.view = view;
    section.size = size;
    section.existed = true;
    return true;
}

void closeSection(Section& section) {
    if (section.view)
        UnmapViewOfFile(section.view);
    if (section.handle)
        CloseHandle(section.handle);
    section = {};
}

WriterLockResult takeWriterLock(const wchar_t* name, WriterLock& lock, std::string& error) {
    lock = {};
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (!mutex) {
        error = lastError("CreateMutexW");
        return WriterLockResult::Failed;
    }
    // An abandoned mutex is one whose holder ended without letting go: free.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_TIMEOUT) {
        CloseHandle(mutex);
        return WriterLockResult::HeldElsewhere;
    }
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        error = lastError("WaitForSingleObject");
        CloseHandle(mutex);
        return WriterLockResult::Failed;
    }
    lock.handle = mutex;
    return WriterLockResult::Taken;
}

void releaseWriterLock(WriterLock& lock) {
    if (lock.handle) {
        ReleaseMutex(lock.handle);
        CloseHandle(lock.handle);
    }
    lock = {};
}

#else

namespace {

// The host backend's naming: "/" + namespace + "." + the name with every
// character that is not a letter or digit replaced by '_'. The tools run as
// processes of their own, so the namespace must come from the environment.
bool hostSectionName(const wchar_t* name, std::string& hostName, std::string& error) {
    // With the namespace demo, Local\Tamsell_OverlayMem becomes /demo.Local_Tamsell_OverlayMem.
    // The namespace itself is copied unchanged; just the section name goes through the
    // replacement.
    const char* space = std::getenv("TAMSELL_HOST_SECTIONS");
    if (!space || !*space) {
        error = "TAMSELL_HOST_SECTIONS is not set: set it to the namespace of the layer's host backend";
        return false;
    }
    hostName = std::string("/") + space + ".";
    for (; *name; ++name) {
        wchar_t c = *name;
        bool alnum = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
        hostName += alnum ? char(c) : '_';
    }
    return true;
}

// Reads errno, so it must run before close or shm_unlink, which may change it.
std::string errnoText(const char*) {
    switch (errno) {
        case ENOENT:
            return "it does not exist (is the program that makes it running?)";
        case EACCES:
        case EPERM:
            return "access denied (it belongs to another user)";
        case ENOMEM:
        case ENOSPC:
            return "not enough memory free";
        default:
            return std::strerror(errno);
    }
}

// Maps `preferred` bytes when the section has them, else `least`.
bool mapHost(int fd, std::size_t preferred, std::size_t least, bool writeAccess, Section& section, std::string& error) {
    struct stat info {};
    // The length is checked first because mmap accepts a range beyond the end of the object, and
    // touching the missing pages would then kill the process with SIGBUS.
    if (fstat(fd, &info) != 0) {
        error = errnoText("fstat");
        return false;
    }
    // With preferred 8192 and least 4096, an object of 6000 bytes is mapped at 4096, and one of
    // 4000 bytes is refused below.
    const std::size_t size = std::size_t(info.st_size) >= preferred ? preferred : least;
    if (std::size_t(info.st_size) < size) {
        error = "it is smaller than expected (" + std::to_string(info.st_size) + " bytes, fewer than " +
                std::to_string(size) + "; made by another program?)";
        return false;
    }
    void* view = mmap(nullptr, size, writeAccess ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        error = errnoText("mmap");
        return false;
    }
    section.view = view;
    section.size = size;
    // The Section owns the descriptor from here on. On the failing paths above it stays with the
    // caller, which closes it.
    section.fd = fd;
    return true;
}

}  // namespace

bool createSection(const wchar_t* name, std::size_t preferred, std::size_t least, Section& section,
                   std::string& error) {
    section = {};
    std::string hostName;
    if (!hostSectionName(name, hostName, error))
        return false;
    // O_EXCL makes the call fail when the name is taken, which is how a new section is told from
    // an existing one. Mode 0600 keeps it to the same user.
    int fd = shm_open(hostName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    bool existed = false;
    if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = shm_open(hostName.c_str(), O_RDWR, 0600);
    }
    if (fd < 0) {
        error = errnoText("shm_open");
        return false;
    }
    // A new object has length zero and must be given its size before it is mapped. An existing one
    // is left alone, since resizing it would change it under the processes that use it.
    if (!existed && ftruncate(fd, off_t(preferred)) != 0) {
        error = errnoText("ftruncate");
        close(fd);
        shm_unlink(hostName.c_str());
        return false;
    }
    if (!mapHost(fd, preferred, least, true, section, error)) {
        close(fd);
        // The name is removed just when this call made it; otherwise it belongs to another
        // process.
        if (!existed)
            shm_unlink(hostName.c_str());
        return false;
    }
    section.existed = existed;
    section.created = !existed;
    section.hostName = hostName;
    return true;
}

bool openSection(const wchar_t* name, std::size_t preferred, std::size_t least, bool writeAccess, Section& section,
                 std::string& error) {
    section = {};
    std::string hostName;
    if (!hostSectionName(name, hostName, error))
        return false;
    int fd = shm_open(hostName.c_str(), writeAccess ? O_RDWR : O_RDONLY, 0);
    if (fd < 0) {
        error = errnoText("shm_open");
        return false;
    }
    if (!mapHost(fd, preferred, least, writeAccess, section, error)) {
        close(fd);
        return false;
    }
    section.existed = true;
    section.hostName = hostName;
    return true;
}

void closeSection(Section& section) {
    if (section.view)
        munmap(section.view, section.size);
    if (section.fd >= 0)
        close(section.fd);
    if (section.created)
        shm_unlink(section.hostName.c_str());
    section = {};
}

WriterLockResult takeWriterLock(const wchar_t* name, WriterLock& lock, std::string& error) {
    lock = {};
    std::string hostName;
    if (!hostSectionName(name, hostName, error))
        return WriterLockResult::Failed;
    int fd = shm_open(hostName.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        error = errnoText("shm_open");
        return WriterLockResult::Failed;
    }
    // The lock goes with the descriptor, so a holder that ends lets go.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (!held)
            error = errnoText("flock");
        close(fd);
        return held ? WriterLockResult::HeldElsewhere : WriterLockResult::Failed;
    }
    lock.fd = fd;
    lock.hostName = hostName;
    return WriterLockResult::Taken;
}

void releaseWriterLock(WriterLock& lock) {
    if (lock.fd >= 0) {
        shm_unlink(lock.hostName.c_str());
        close(lock.fd);
    }
    lock = {};
}

#endif

}  // namespace tools
