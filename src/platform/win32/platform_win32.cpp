// The real Windows calls behind the seam, as Tamsell_Overlay.dll makes them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <new>

#include "platform/platform.h"

namespace {

DWORD sectionAccess(bool writeAccess) {
    return writeAccess ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
}

// WriteFile takes a DWORD count, so large buffers go in pieces.
bool writeAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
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

bool readablePages(const void* address, std::size_t size) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    const auto* at = static_cast<const uint8_t*>(address);
    const uint8_t* const end = at + size;
    // One query per region of equal state; a picture in committed pages is one region.
    while (at < end) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0)
            return false;
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
            (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
            return false;
        }
        const uint8_t* const regionEnd = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= at)
            return false;
        at = regionEnd;
    }
    return true;
}

void closeSection(SectionHandle handle) {
    CloseHandle(handle);
}

int16_t asyncKeyState(int virtualKey) {
    return static_cast<int16_t>(GetAsyncKeyState(virtualKey));
}

bool cursorPosition(int32_t& x, int32_t& y) {
    POINT point{};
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
    return LocalTime{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::string executablePath() {
    // One spare zero: a truncated result is terminated whatever the Windows version.
    char buffer[kMaxPath + 1] = {};
    GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(kMaxPath));
    return buffer;
}

bool documentsFolder(std::string& path) {
    char buffer[kMaxPath + 1] = {};
    if (!SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return false;
    path = buffer;
    return true;
}

bool expandEnvironment(const char* text, std::string& expanded, std::size_t capacity) {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(capacity, MAXDWORD));
    std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
    // The result counts the terminator; more than the buffer means it did not fit.
    const DWORD needed = ExpandEnvironmentStringsA(text, size > 0 ? buffer.data() : nullptr, size);
    if (needed == 0 || needed > size)
        return false;
    expanded.assign(buffer.c_str());
    return true;
}

void createFolder(const std::string& path) {
    CreateDirectoryA(path.c_str(), nullptr);
}

bool readFile(const std::string& path, std::string& contents) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string result;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        result.append(buffer, got);
    }
    CloseHandle(file);
    if (ok)
        contents = std::move(result);
    return ok;
}

bool appendFile(const std::string& path, const char* data, std::size_t size) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool written = writeAll(file, data, size);
    CloseHandle(file);
    return written;
}

WriteResult replaceFile(const std::string& path, const char* data, std::size_t size) {
    const std::string temporary = path + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteResult::CannotOpen;
    bool ok = writeAll(file, data, size) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    if (!ok) {
        DeleteFileA(temporary.c_str());
        return WriteResult::WriteFailed;
    }
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return WriteResult::Ok;
    // Read before DeleteFileA sets its own.
    const DWORD error = GetLastError();
    DeleteFileA(temporary.c_str());
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? WriteResult::ReplaceRefused
                                                                            : WriteResult::WriteFailed;
}

WriteResult rewriteFile(const std::string& path, const char* data, std::size_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return WriteResult::CannotOpen;
    bool ok = writeAll(file, data, size) && SetEndOfFile(file) && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    return ok ? WriteResult::Ok : WriteResult::WriteFailed;
}

}  // namespace platform

namespace {

struct WorkItem {
    platform::WorkFunction work;
    void* context;
    HMODULE module;
};

VOID CALLBACK runWorkItem(PTP_CALLBACK_INSTANCE instance, PVOID context) {
    const WorkItem item = *static_cast<WorkItem*>(context);
    delete static_cast<WorkItem*>(context);
    item.work(item.context);
    // The pool lets go of the module only after this function has returned:
    // the last reference may unload it, and this code with it.
    FreeLibraryWhenCallbackReturns(instance, item.module);
}

}  // namespace

namespace platform {

bool submitWork(WorkFunction work, void* context) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&runWorkItem), &module)) {
        return false;
    }
    auto* item = new (std::nothrow) WorkItem{work, context, module};
    if (item == nullptr || !TrySubmitThreadpoolCallback(runWorkItem, item, nullptr)) {
        delete item;
        FreeLibrary(module);
        return false;
    }
    return true;
}

}  // namespace platform
