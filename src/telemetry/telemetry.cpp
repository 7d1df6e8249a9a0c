#include "telemetry/telemetry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "log/layer_log.h"
#include "platform/platform.h"
#include "telemetry/telemetry_layout.h"

// Every offset and count comes from another process and may be anything:
// each is read once into a local, checked in 64-bit arithmetic against the
// view's size, and only then used.

namespace {

constexpr const wchar_t* kSectionName = irsdk::kSectionName;

constexpr uint64_t kVarCountAt = irsdk::kVarCount;
constexpr uint64_t kVarTableAt = irsdk::kVarTableOffset;
constexpr uint64_t kBufferCountAt = irsdk::kBufferCount;
constexpr uint64_t kBufferDescriptorsAt = irsdk::kBufferDescriptors;
constexpr uint64_t kBufferDescriptorSize = irsdk::kDescriptorBytes;
constexpr uint64_t kDescriptorTickAt = irsdk::kDescriptorTick;
constexpr uint64_t kDescriptorOffsetAt = irsdk::kDescriptorOffset;

constexpr uint64_t kVarValueOffsetAt = irsdk::kVarOffset;
constexpr uint64_t kVarElementCountAt = irsdk::kVarCountField;
constexpr uint64_t kVarNameAt = irsdk::kVarName;
constexpr std::size_t kVarNameSize = irsdk::kVarNameBytes;

constexpr int32_t kMaxVarCount = 4096;

bool fits(std::size_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Little-endian, like the section's writer and both of the layer's targets.
int32_t int32At(const uint8_t* bytes, uint64_t offset) {
    int32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

float floatAt(const uint8_t* bytes, uint64_t offset) {
    float value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// A name that fills its 32 bytes without a NUL is taken whole; it then
// cannot equal any of the looked-up names, which are all shorter.
std::string_view varName(const uint8_t* record) {
    const char* name = reinterpret_cast<const char*>(record + kVarNameAt);
    const void* nul = std::memchr(name, '\0', kVarNameSize);
    return {name, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - name) : kVarNameSize};
}

struct LookedUp {
    std::string_view name;
    TelemetryVarRef TelemetryLink::*ref;
};

constexpr LookedUp kLookedUp[] = {
    {"DriverHeadPosX", &TelemetryLink::driverHeadPosX},
    {"DriverHeadPosY", &TelemetryLink::driverHeadPosY},
    {"DriverHeadPosZ", &TelemetryLink::driverHeadPosZ},
    {"DriverHeadOrientation", &TelemetryLink::driverHeadOrientation},
    {"PlayerCar_CarIdx", &TelemetryLink::playerCarIdx},
};

const char* foundWord(const TelemetryVarRef& ref) {
    return ref.found ? "SI" : "no";
}

void logTable(const TelemetryLink& link) {
    const std::size_t count = link.varHeaders.size() / kTelemetryVarHeaderSize;
    std::string names;
    names.reserve(count * 16);
    for (std::size_t i = 0; i < count; ++i) {
        names += varName(link.varHeaders.data() + i * kTelemetryVarHeaderSize);
        names += ';';
    }
    logLine("SDK telemetria: " + decimal(static_cast<int64_t>(count)) + " vars. VarNames: " + names);
    logLine(std::string("SDK vars encontradas: DriverHeadPosX=") + foundWord(link.driverHeadPosX) +
            " Y=" + foundWord(link.driverHeadPosY) + " Z=" + foundWord(link.driverHeadPosZ) +
            " HeadOrient=" + foundWord(link.driverHeadOrientation) + " PlayerCarIdx=" + foundWord(link.playerCarIdx));
}

}  // namespace

bool scanTelemetryTable(const uint8_t* view, std::size_t size, TelemetryLink& link) {
    for (const LookedUp& var : kLookedUp)
        link.*var.ref = TelemetryVarRef{};
    link.varHeaders.clear();
    if (view == nullptr || !fits(size, kVarCountAt, 8))
        return false;

    const int32_t count = int32At(view, kVarCountAt);
    if (count < 1 || count > kMaxVarCount)
        return false;
    const int32_t tableOffset = int32At(view, kVarTableAt);
    const uint64_t tableSize = static_cast<uint64_t>(count) * kTelemetryVarHeaderSize;
    if (tableOffset < 0 || !fits(size, static_cast<uint64_t>(tableOffset), tableSize))
        return false;

    // A copy, so that the names compared are the names listed even while
    // the simulator rewrites its table.
    const uint8_t* table = view + tableOffset;
    link.varHeaders.assign(table, table + tableSize);

    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const uint8_t* record = link.varHeaders.data() + i * kTelemetryVarHeaderSize;
        const std::string_view name = varName(record);
        for (const LookedUp& var : kLookedUp) {
            if (name != var.name)
                continue;
            link.*var.ref =
                TelemetryVarRef{int32At(record, kVarValueOffsetAt), int32At(record, kVarElementCountAt), true};
            break;
        }
    }
    return true;
}

HeadPosition readHeadPositionFrom(const uint8_t* view, std::size_t size, const TelemetryLink& link) {
    if (view == nullptr || !fits(size, kBufferCountAt, 4))
        return {};
    const int32_t bufferCount = int32At(view, kBufferCountAt);
    if (bufferCount <= 0)
        return {};
    const uint64_t descriptorsSize = static_cast<uint64_t>(bufferCount) * kBufferDescriptorSize;
    if (!fits(size, kBufferDescriptorsAt, descriptorsSize))
        return {};

    // The newest buffer: the greatest tick count; a tie keeps the lower
    // index, and a negative tick count is never chosen.
    const uint8_t* descriptor = view + kBufferDescriptorsAt;
    const uint8_t* const descriptorsEnd = descriptor + descriptorsSize;
    const uint8_t* newest = nullptr;
    int32_t newestTick = -1;
    for (; descriptor != descriptorsEnd; descriptor += kBufferDescriptorSize) {
        const int32_t tick = int32At(descriptor, kDescriptorTickAt);
        if (tick > newestTick) {
            newestTick = tick;
            newest = descriptor;
        }
    }
    if (newest == nullptr)
        return {};

    const TelemetryVarRef& x = link.driverHeadPosX;
    const TelemetryVarRef& y = link.driverHeadPosY;
    const TelemetryVarRef& z = link.driverHeadPosZ;
    if (!x.found || !y.found || !z.found)
        return {};

    const int32_t bufferOffset = int32At(newest, kDescriptorOffsetAt);
    if (bufferOffset < 0 || x.valueOffset < 0 || y.valueOffset < 0 || z.valueOffset < 0)
        return {};
    // One bounds test for the three values, since this runs in every car-mode
    // frame: all of them lie in the view when the furthest does.
    const auto base = static_cast<uint64_t>(bufferOffset);
    const auto furthest = base + static_cast<uint64_t>(std::max(x.valueOffset, std::max(y.valueOffset, z.valueOffset)));
    if (!fits(size, furthest, sizeof(float)))
        return {};
    return {true, floatAt(view, base + static_cast<uint64_t>(x.valueOffset)),
            floatAt(view, base + static_cast<uint64_t>(y.valueOffset)),
            floatAt(view, base + static_cast<uint64_t>(z.valueOffset))};
}

bool openTelemetry(TelemetryLink& link) {
    const platform::SectionHandle handle = platform::openSection(kSectionName, false);
    if (handle == nullptr)
        return false;
    link.section = platform::mapOpenedSection(handle, false, kTelemetryViewSize);
    // A failed open lets go at once: the link stays unusable for the whole
    // session anyway, and it is back in its closed state for the next one.
    if (link.section.view == nullptr || !scanTelemetryTable(link.section.view, link.section.size, link)) {
        closeTelemetry(link);
        return false;
    }
    link.telemetryHeader = link.section.view;
    logTable(link);
    link.telemetryReady = true;
    return true;
}

HeadPosition readHeadPosition(const TelemetryLink& link) {
    if (!link.telemetryReady)
        return {};
    return readHeadPositionFrom(link.section.view, link.section.size, link);
}

void closeTelemetry(TelemetryLink& link) {
    platform::releaseMappedSection(link.section);
    link.telemetryHeader = nullptr;
    // Gives the memory back, not only the size.
    std::vector<uint8_t>().swap(link.varHeaders);
    for (const LookedUp& var : kLookedUp)
        link.*var.ref = TelemetryVarRef{};
    link.telemetryReady = false;
}
