// The telemetry table scan and the head-position read over any bytes, in a
// view of exactly 1,191,936 bytes allocated on its own, so that a read past
// its end is an ASan report.
//
// Input: one byte of flags, then the section's bytes. Flag bit 0 puts the
// bytes at the end of the view instead of its start (tables and buffers
// against the boundary); bit 1 takes the next three bytes as a shorter view
// length, and the rest of the allocation is poisoned so that a read between
// that length and the allocation's end is caught too.
//
// Both results are compared with a plain model of the section's layout.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "telemetry/telemetry.h"
#include "telemetry/telemetry_layout.h"

namespace {

uint8_t* view() {
    static uint8_t* const allocation = static_cast<uint8_t*>(std::malloc(kTelemetryViewSize));
    return allocation;
}

int64_t int32At(const uint8_t* bytes, uint64_t offset) {
    int32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

bool inside(uint64_t size, int64_t offset, uint64_t length) {
    return offset >= 0 && static_cast<uint64_t>(offset) + length <= size;
}

std::string_view nameOf(const uint8_t* record) {
    const char* name = reinterpret_cast<const char*>(record + irsdk::kVarName);
    std::size_t n = 0;
    while (n < irsdk::kVarNameBytes && name[n] != '\0')
        ++n;
    return {name, n};
}

void checkScan(const uint8_t* v, std::size_t size, bool opened, const TelemetryLink& link) {
    const bool headerFits = size >= 32;
    const int64_t count = headerFits ? int32At(v, irsdk::kVarCount) : 0;
    const int64_t table = headerFits ? int32At(v, irsdk::kVarTableOffset) : -1;
    const bool expected =
        headerFits && count >= 1 && count <= 4096 && inside(size, table, uint64_t(count) * irsdk::kVarRecordBytes);
    check(opened == expected);
    const TelemetryVarRef* refs[] = {&link.driverHeadPosX, &link.driverHeadPosY, &link.driverHeadPosZ,
                                     &link.driverHeadOrientation, &link.playerCarIdx};
    if (!opened) {
        check(link.varHeaders.empty());
        for (const TelemetryVarRef* ref : refs)
            check(!ref->found && ref->valueOffset == -1 && ref->elementCount == 0);
        return;
    }
    check(link.varHeaders.size() == uint64_t(count) * irsdk::kVarRecordBytes);
    check(std::memcmp(link.varHeaders.data(), v + table, link.varHeaders.size()) == 0);
    const std::string_view names[] = {"DriverHeadPosX", "DriverHeadPosY", "DriverHeadPosZ", "DriverHeadOrientation",
                                      "PlayerCar_CarIdx"};
    for (int k = 0; k < 5; ++k) {
        const uint8_t* last = nullptr;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* record = v + table + i * int64_t(irsdk::kVarRecordBytes);
            if (nameOf(record) == names[k])
                last = record;
        }
        check(refs[k]->found == (last != nullptr));
        if (last != nullptr) {
            check(refs[k]->valueOffset == int32At(last, irsdk::kVarOffset));
            check(refs[k]->elementCount == int32At(last, irsdk::kVarCountField));
        }
    }
}

void checkRead(const uint8_t* v, std::size_t size, const TelemetryLink& link, const HeadPosition& head) {
    HeadPosition expected;
    const int64_t buffers = size >= irsdk::kBufferCount + 4 ? int32At(v, irsdk::kBufferCount) : 0;
    if (buffers > 0 && inside(size, irsdk::kBufferDescriptors, uint64_t(buffers) * irsdk::kDescriptorBytes) &&
        link.driverHeadPosX.found && link.driverHeadPosY.found && link.driverHeadPosZ.found) {
        int64_t best = -1, bestTick = -1;
        for (int64_t i = 0; i < buffers; ++i) {
            const int64_t tick =
                int32At(v, irsdk::kBufferDescriptors + uint64_t(i) * irsdk::kDescriptorBytes + irsdk::kDescriptorTick);
            if (tick > bestTick) {
                bestTick = tick;
                best = i;
            }
        }
        if (best >= 0) {
            const int64_t base = int32At(
                v, irsdk::kBufferDescriptors + uint64_t(best) * irsdk::kDescriptorBytes + irsdk::kDescriptorOffset);
            const TelemetryVarRef* refs[] = {&link.driverHeadPosX, &link.driverHeadPosY, &link.driverHeadPosZ};
            float values[3];
            bool ok = base >= 0;
            for (int i = 0; ok && i < 3; ++i) {
                const int64_t at = base + refs[i]->valueOffset;
                ok = refs[i]->valueOffset >= 0 && inside(size, at, 4);
                if (ok)
                    std::memcpy(&values[i], v + at, 4);
            }
            if (ok)
                expected = {true, values[0], values[1], values[2]};
        }
    }
    check(head.ok == expected.ok);
    if (head.ok) {
        check(std::memcmp(&head.x, &expected.x, 4) == 0);
        check(std::memcmp(&head.y, &expected.y, 4) == 0);
        check(std::memcmp(&head.z, &expected.z, 4) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    ++data;
    --size;
    std::size_t viewSize = kTelemetryViewSize;
    if ((flags & 2) != 0 && size >= 3) {
        viewSize = (std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) % kTelemetryViewSize;
        data += 3;
        size -= 3;
    }
    uint8_t* v = view();
    std::memset(v, 0, kTelemetryViewSize);
    const std::size_t n = size < viewSize ? size : viewSize;
    std::memcpy((flags & 1) != 0 ? v + viewSize - n : v, data, n);
    ASAN_POISON_MEMORY_REGION(v + viewSize, kTelemetryViewSize - viewSize);

    TelemetryLink link;
    const bool opened = scanTelemetryTable(v, viewSize, link);
    checkScan(v, viewSize, opened, link);
    const HeadPosition head = readHeadPositionFrom(v, viewSize, link);
    checkRead(v, viewSize, link, head);

    ASAN_UNPOISON_MEMORY_REGION(v, kTelemetryViewSize);
    return 0;
}
