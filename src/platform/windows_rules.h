// The win32 backend's decisions over what Windows answers, apart from the
// calls that get the answers. Wine never gives some of these answers (an
// error 32 from MoveFileEx, a Protect value on reserved pages, a guard
// page), so the host tests put every one of them to these functions, and the
// host backend decides through them too. The numbers are Windows' own; the
// win32 backend checks them against <windows.h> at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform::rules {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorSharingViolation = 32;

// Why MoveFileEx could not put the new file in place of the old one. Access
// denied (5) and a sharing violation (32) both mean that another program
// holds the old file open without delete sharing: the file is there and
// fine, and a rewrite in place still works. Anything else (a vanished
// folder, a full disk) is a failed save that kept the old file.
inline WriteResult replaceFailure(uint32_t error) {
    return error == kErrorAccessDenied || error == kErrorSharingViolation ? WriteResult::ReplaceRefused
                                                                          : WriteResult::WriteFailed;
}

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;

// Whether a file that could not be opened or read is simply not there, from
// the open's error and the path's attributes read afterwards. A folder where
// the file should be counts as no file, as it always did; a file that is
// there but refuses reading (held without read sharing, access denied, a
// cloud file that cannot be fetched) is not absent, and its contents must not
// be written over on the strength of a read that failed.
inline bool fileAbsent(uint32_t error, uint32_t attributes) {
    if (error == kErrorFileNotFound || error == kErrorPathNotFound)
        return true;
    return attributes != kInvalidFileAttributes && (attributes & kFileAttributeDirectory) != 0;
}

// What VirtualQuery tells of one region (the fields of
// MEMORY_BASIC_INFORMATION the decision reads).
struct MemoryRegion {
    const void* base = nullptr;
    std::size_t size = 0;
    uint32_t state = 0;    // MEM_COMMIT, MEM_RESERVE or MEM_FREE
    uint32_t protect = 0;  // PAGE_*; undefined unless committed
};

inline constexpr uint32_t kMemCommit = 0x1000;
inline constexpr uint32_t kMemReserve = 0x2000;
inline constexpr uint32_t kMemFree = 0x10000;
inline constexpr uint32_t kPageNoAccess = 0x01;
inline constexpr uint32_t kPageReadOnly = 0x02;
inline constexpr uint32_t kPageReadWrite = 0x04;
inline constexpr uint32_t kPageWriteCopy = 0x08;
inline constexpr uint32_t kPageExecute = 0x10;
inline constexpr uint32_t kPageExecuteRead = 0x20;
inline constexpr uint32_t kPageExecuteReadWrite = 0x40;
inline constexpr uint32_t kPageExecuteWriteCopy = 0x80;
inline constexpr uint32_t kPageGuard = 0x100;

// Whether a read anywhere in the region succeeds without a fault. Protect
// means nothing for pages that are not committed, and a guard page faults
// once whatever its protection says.
inline bool regionReadable(const MemoryRegion& region) {
    constexpr uint32_t kReadable = kPageReadOnly | kPageReadWrite | kPageWriteCopy | kPageExecuteRead |
                                   kPageExecuteReadWrite | kPageExecuteWriteCopy;
    return region.state == kMemCommit && (region.protect & kReadable) != 0 &&
           (region.protect & (kPageGuard | kPageNoAccess)) == 0;
}

// Whether every page of [address, address + size) is readable, asking
// `query(at, region)` (VirtualQuery: false when it fails) once per region.
template <typename Query>
bool pagesReadable(const void* address, std::size_t size, Query&& query) {
    const auto* at = static_cast<const uint8_t*>(address);
    const uint8_t* const end = at + size;
    // One query per region of equal state; a picture in committed pages is one region.
    while (at < end) {
        MemoryRegion region;
        if (!query(static_cast<const void*>(at), region) || !regionReadable(region))
            return false;
        const uint8_t* const regionEnd = static_cast<const uint8_t*>(region.base) + region.size;
        if (regionEnd <= at)
            return false;
        at = regionEnd;
    }
    return true;
}

}  // namespace platform::rules
