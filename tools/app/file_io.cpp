#include "file_io.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace app {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

#ifdef _WIN32

namespace {

std::wstring wide(const std::string& utf8) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(std::size_t(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), count);
    return text;
}

std::string windowsError(DWORD code) {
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

void makeFolders(const std::string& folder) {
    if (folder.empty() || GetFileAttributesW(wide(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
        return;
    makeFolders(folderOf(folder));
    CreateDirectoryW(wide(folder).c_str(), nullptr);
}

}  // namespace

ReadOutcome readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<char>& bytes, bool& truncated) {
    bytes.clear();
    truncated = false;
    // Every sharing mode: reading must not stop another program from
    // writing the file, and a file held open without sharing counts as
    // unreadable rather than missing.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadOutcome::Missing
                                                                              : ReadOutcome::Unreadable;
    }
    bytes.resize(maxBytes + 1);
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file, bytes.data() + done, DWORD(bytes.size() - done), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    CloseHandle(file);
    if (!ok) {
        bytes.clear();
        return ReadOutcome::Unreadable;
    }
    truncated = done > maxBytes;
    bytes.resize(truncated ? maxBytes : done);
    return ReadOutcome::Read;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    makeFolders(folderOf(path));
    const std::wstring target = wide(path);
    const std::wstring temporary = target + L".new";
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + path + ".new: " + windowsError(GetLastError());
        return false;
    }
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    DWORD code = ok ? 0 : GetLastError();
    // On the disk before the rename: otherwise a power cut can leave the
    // new name over a file whose bytes never arrived.
    if (ok && !FlushFileBuffers(file)) {
        ok = false;
        code = GetLastError();
    }
    CloseHandle(file);
    if (ok && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        error = "cannot write " + path + ": " + windowsError(code);
    }
    return ok;
}

#else

namespace {

void makeFolders(const std::string& folder) {
    struct stat info {};
    if (folder.empty() || stat(folder.c_str(), &info) == 0)
        return;
    makeFolders(folderOf(folder));
    mkdir(folder.c_str(), 0755);
}

}  // namespace

ReadOutcome readWholeFile(const std::string& path, std::size_t maxBytes, std::vector<char>& bytes, bool& truncated) {
    bytes.clear();
    truncated = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    bytes.resize(maxBytes + 1);
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    close(fd);
    if (!ok) {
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
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        if (ok)
            done += std::size_t(put);
    }
    int code = ok ? 0 : errno;
    if (ok && fsync(fd) != 0) {
        ok = false;
        code = errno;
    }
    close(fd);
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        error = "cannot write " + path + ": " + std::strerror(code);
    }
    return ok;
}

#endif

}  // namespace app
