/*
 * Reads a file into memory up to a limit, and replaces a file by way of a temporary one beside it.
 * Both public functions are written once, on top of small helpers that exist in a Windows and a
 * POSIX version with the same results: kNoFile for a failed open, -1 for a failed transfer. The
 * reason for a failure sits in the system's last error, so it is fetched before a later call can
 * overwrite it.
 */
#include "file_io.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "utf16.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {

namespace {

// Both separators count on either system. "cfg/app/a.ini" gives "cfg/app"; a bare name and
// "/a.ini" give an empty string, which is where makeFolders stops.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The few file operations the two functions need, per system. Each failing
// one leaves its reason for lastErrorText.
#ifdef _WIN32

using File = HANDLE;
const File kNoFile = INVALID_HANDLE_VALUE;

std::string lastErrorText() {
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "the file is in use by another program";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "the disk is full";
        default:
            return "Windows error " + std::to_string(unsigned(code));
    }
}

// True for folders as well as files; makeFolders depends on that.
bool exists(const std::string& path) {
    return GetFileAttributesW(tools::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolder(const std::string& path) {
    CreateDirectoryW(tools::wide(path).c_str(), nullptr);
}

// Every sharing mode: reading must not stop another program from writing
// the file.
File openToRead(const std::string& path, bool& missing) {
    File file =
        CreateFileW(tools::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Fetched before another call can change it. The value has a meaning only when the open
    // failed, so `missing` tests the handle first.
    const DWORD error = GetLastError();
    missing = file == kNoFile && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    return file;
}

File createToWrite(const std::string& path) {
    // Share mode 0 keeps other programs from opening the half-written file, and CREATE_ALWAYS
    // empties a leftover of the same name.
    return CreateFileW(tools::wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

long long readSome(File file, char* into, std::size_t size) {
    DWORD got = 0;
    // 0 is the end of the file and -1 a failure; readWholeFile tells the two apart.
    return ReadFile(file, into, DWORD(size), &got, nullptr) ? static_cast<long long>(got) : -1;
}

long long writeSome(File file, const char* from, std::size_t size) {
    DWORD put = 0;
    // A write that succeeds but moves no bytes counts as a failure, so the caller's loop cannot
    // spin without progress.
    return WriteFile(file, from, DWORD(size), &put, nullptr) && put > 0 ? static_cast<long long>(put) : -1;
}

bool flushToDisk(File file) {
    return FlushFileBuffers(file) != FALSE;
}

void closeFile(File file) {
    CloseHandle(file);
}

bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExW(tools::wide(from).c_str(), tools::wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

void removeFile(const std::string& path) {
    DeleteFileW(tools::wide(path).c_str());
}

#else

using File = int;
const File kNoFile = -1;

std::string lastErrorText() {
    return std::strerror(errno);
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

void makeFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
}

File openToRead(const std::string& path, bool& missing) {
    const File file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOTDIR means that a part of the path is a file, so nothing of that name can exist below it.
    missing = file == kNoFile && (errno == ENOENT || errno == ENOTDIR);
    return file;
}

File createToWrite(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

long long readSome(File file, char* into, std::size_t size) {
    ssize_t got;
    // A signal can interrupt the call before any byte has moved; that is no failure, so it is
    // tried again.
    do {
        got = read(file, into, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

long long writeSome(File file, const char* from, std::size_t size) {
    ssize_t put;
    do {
        put = write(file, from, size);
    } while (put < 0 && errno == EINTR);
    return put > 0 ? put : -1;
}

bool flushToDisk(File file) {
    return fsync(file) == 0;
}

void closeFile(File file) {
    close(file);
}

bool replaceFile(const std::string& from, const std::string& to) {
    // POSIX rename replaces an existing target in one step, so no separate delete is needed.
    return rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) {
    unlink(path.c_str());
}

#endif

void makeFolders(const std::string& folder) {
    if (folder.empty() || exists(folder))
        return;
    // Parents first: for "a/b/c" with only "a" there, this makes "a/b" and then "a/b/c". A failure
    // is not reported here; it shows when the file itself cannot be created.
    makeFolders(folderOf(folder));
    makeFolder(folder);
}

}  // namespace

ReadOutcome readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<char>& bytes, bool& truncated) {
    bytes.clear();
    truncated = false;
    bool missing = false;
    const File file = openToRead(path, missing);
    if (file == kNoFile)
        return missing ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    // One byte more than asked tells a file that is larger.
    bytes.resize(maxBytes + 1);
    // Reads may come back short, so the loop goes on until the buffer is full, the file ends (0)
    // or a read fails (-1). With maxBytes 100 the buffer holds 101: a file of 100 bytes gives done
    // = 100 and is whole, a larger one gives 101, is marked truncated and is cut to 100.
    std::size_t done = 0;
    long long got = 0;
    while (done < bytes.size() && (got = readSome(file, bytes.data() + done, bytes.size() - done)) > 0)
        done += std::size_t(got);
    closeFile(file);
    if (got < 0) {
        bytes.clear();
        return ReadOutcome::Unreadable;
    }
    truncated = done > maxBytes;
    bytes.resize(truncated ? maxBytes : done);
    return ReadOutcome::Read;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    makeFolders(folderOf(path));
    const std::string temporary = path + ".new";
    const File file = createToWrite(temporary);
    if (file == kNoFile) {
        error = "cannot write " + temporary + ": " + lastErrorText();
        return false;
    }
    // Empty `bytes` skip the loop and still go through the flush and the rename, which leaves an
    // empty file.
    std::size_t done = 0;
    long long put = 0;
    while (done < bytes.size() && (put = writeSome(file, bytes.data() + done, bytes.size() - done)) > 0)
        done += std::size_t(put);
    // On the disk before the rename: otherwise a power cut can leave the new
    // name over a file whose bytes never arrived.
    bool ok = done == bytes.size() && flushToDisk(file);
    // Must come before closeFile, which can change the last error.
    std::string reason = ok ? std::string() : lastErrorText();
    // Closed before the rename: on Windows a handle opened without sharing would make the move
    // fail.
    closeFile(file);
    if (ok && !replaceFile(temporary, path)) {
        ok = false;
        reason = lastErrorText();
    }
    if (!ok) {
        removeFile(temporary);
        error = "cannot write " + path + ": " + reason;
    }
    return ok;
}

}  // namespace app
