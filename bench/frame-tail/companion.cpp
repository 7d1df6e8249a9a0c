/*
 * Runs both ends of a link between the benchmark and a second process that publishes pictures on
 * request. startCompanion creates the control section and two events, starts this executable again
 * and waits for its first signal; companionMain opens them by name, creates the overlay section
 * and serves requests. For each picture publishNext writes the size, signals publish and waits for
 * published. The control words carry no lock: the events pass the turn from one side to the other,
 * so requests must not overlap.
 */
#include "companion.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tamsell/overlay_writer.h"

namespace {

namespace tov = tamsell_overlay;

constexpr wchar_t kControlName[] = L"Local\\TamsellFrameTailControl";
constexpr wchar_t kPublishName[] = L"Local\\TamsellFrameTailPublish";
constexpr wchar_t kPublishedName[] = L"Local\\TamsellFrameTailPublished";
constexpr std::size_t kControlBytes = 4096;
// The large section: room for a 1024 x 1024 picture, all of it in the
// layer's view.
constexpr std::size_t kCompanionSectionBytes = tov::kLargeSectionBytes;
// Bounds each wait of the benchmark's side; the companion itself waits for requests without limit.
constexpr DWORD kWaitMs = 10000;

// Indexes of 32-bit words at the start of the control section. Windows hands out such a section
// zeroed, so Quit reads 0 until stopCompanion sets it.
enum ControlField { Width, Height, Quit, Count };

// Two pictures per size, told apart by colour, so each request differs from
// the picture before it.
struct PictureSet {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels[2];
};

void fillPicture(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint32_t colour) {
    pixels.resize(std::size_t{width} * height * 4);
    // The size is a multiple of 4, so the last copy ends exactly at the end of the vector.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        std::memcpy(&pixels[i], &colour, 4);
}

// The writer's rules, without its size check: a picture larger than the
// layer reads is what this benchmark offers it on purpose.
void writeRaw(uint8_t* view, const PictureSet& set, const std::vector<uint8_t>& pixels) {
    // Only the copy is cut to what the section holds; the header below still states the full size.
    const std::size_t bytes = std::min(pixels.size(), kCompanionSectionBytes - tov::kHeaderBytes);
    std::memcpy(view + tov::kHeaderBytes, pixels.data(), bytes);
    auto field = [view](std::size_t offset) {
        // atomic_ref needs 4-byte alignment: the view starts on a page boundary and the offsets
        // used are multiples of 4.
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(view + offset));
    };
    field(16).store(set.width, std::memory_order_relaxed);
    field(20).store(set.height, std::memory_order_relaxed);
    field(8).store(1, std::memory_order_relaxed);
    uint32_t next = field(12).load(std::memory_order_relaxed) + 1;
    // The counter skips kNeverSeen and goes on from 0, so that value does not appear as a
    // picture's number.
    if (next == tov::kNeverSeen)
        next = 0;
    // The release store comes last: a reader that loads this number with acquire also sees the
    // pixels, size and active flag written before it.
    field(12).store(next, std::memory_order_release);
}

}  // namespace

// On failure the link keeps what was made so far, so stopCompanion can still end a process that
// was started.
bool startCompanion(CompanionLink& link, char* error, std::size_t errorSize) {
    link.control = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kControlBytes, kControlName);
    if (link.control == nullptr) {
        std::snprintf(error, errorSize, "control section: error %lu", GetLastError());
        return false;
    }
    link.request = static_cast<volatile uint32_t*>(MapViewOfFile(link.control, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    // Both events reset themselves and start unsignalled, so each signal lets one wait through.
    link.publish = CreateEventW(nullptr, FALSE, FALSE, kPublishName);
    link.published = CreateEventW(nullptr, FALSE, FALSE, kPublishedName);
    if (link.request == nullptr || link.publish == nullptr || link.published == nullptr) {
        std::snprintf(error, errorSize, "control view or events: error %lu", GetLastError());
        return false;
    }
    // The extra zeroed byte ends the string even if the path fills all MAX_PATH characters.
    char exe[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // Quoted, so that a path with spaces stays one argument.
    std::string commandLine = std::string("\"") + exe + "\" --companion";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        std::snprintf(error, errorSize, "CreateProcess of the companion: error %lu", GetLastError());
        return false;
    }
    CloseHandle(info.hThread);
    link.process = info.hProcess;
    // The companion signals once its section exists.
    HANDLE waits[2] = {link.published, link.process};
    // Waiting on the process too means that a companion that exits early, with code 2 or 3 for
    // instance, is reported at once instead of after ten seconds.
    if (WaitForMultipleObjects(2, waits, FALSE, kWaitMs) != WAIT_OBJECT_0) {
        std::snprintf(error, errorSize, "the companion did not start");
        return false;
    }
    link.overlaySection = OpenFileMappingW(FILE_MAP_READ, FALSE, tov::kSectionName);
    if (link.overlaySection != nullptr)
        link.overlayView = static_cast<const uint8_t*>(MapViewOfFile(link.overlaySection, FILE_MAP_READ, 0, 0, 0));
    if (link.overlayView == nullptr) {
        std::snprintf(error, errorSize, "the companion's section cannot be read");
        return false;
    }
    link.pixels = link.overlayView + tov::kHeaderBytes;
    return true;
}

// Needs a link that startCompanion completed. Both size words are stored before the event is set,
// because the companion reads them as soon as it wakes.
bool publishNext(CompanionLink& link, uint32_t width, uint32_t height) {
    link.request[Width] = width;
    link.request[Height] = height;
    SetEvent(link.publish);
    return WaitForSingleObject(link.published, kWaitMs) == WAIT_OBJECT_0;
}

void stopCompanion(CompanionLink& link) {
    // The process is null if it was not started or was already stopped, so a repeated call does
    // nothing and request is not touched before it is mapped.
    if (link.process != nullptr) {
        link.request[Quit] = 1;
        SetEvent(link.publish);
        if (WaitForSingleObject(link.process, kWaitMs) != WAIT_OBJECT_0)
            TerminateProcess(link.process, 1);
        CloseHandle(link.process);
        link.process = nullptr;
    }
}

int companionMain() {
    HANDLE control = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kControlName);
    HANDLE publish = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kPublishName);
    HANDLE published = OpenEventW(EVENT_MODIFY_STATE, FALSE, kPublishedName);
    if (control == nullptr || publish == nullptr || published == nullptr)
        return 2;
    auto* request = static_cast<volatile uint32_t*>(MapViewOfFile(control, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kCompanionSectionBytes), tov::kSectionName);
    auto* view = section ? static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (request == nullptr || view == nullptr)
        return 3;
    // The section is initialised before the signal, since startCompanion opens it as soon as the
    // signal arrives.
    tov::initSection(view, kCompanionSectionBytes);
    SetEvent(published);

    std::vector<PictureSet> sets;
    uint32_t served = 0;
    // Quitting uses the same event as a picture request, so the flag is checked after each
    // wake-up, before the size is read.
    while (WaitForSingleObject(publish, INFINITE) == WAIT_OBJECT_0 && request[Quit] == 0) {
        const uint32_t width = request[Width], height = request[Height];
        PictureSet* set = nullptr;
        for (PictureSet& known : sets) {
            if (known.width == width && known.height == height)
                set = &known;
        }
        if (set == nullptr) {
            sets.push_back({width, height, {}});
            // Taken after push_back, which may move the elements; the pointer is used within this
            // request and looked up again for the next.
            set = &sets.back();
            fillPicture(set->pixels[0], width, height, 0xFF2060C0u);
            fillPicture(set->pixels[1], width, height, 0xFFC06020u);
        }
        // served counts requests of all sizes together, so consecutive ones alternate in colour
        // even when the size changes: the first gets picture 0, the second picture 1, the third
        // picture 0.
        const std::vector<uint8_t>& pixels = set->pixels[served++ % 2];
        // Sizes the writer accepts go through its own publishing; larger ones take writeRaw, which
        // has no such check.
        if (tov::checkPictureSize(kCompanionSectionBytes, width, height) == tov::PublishResult::Ok)
            tov::publishPicture(view, kCompanionSectionBytes, pixels.data(), width, height);
        else
            writeRaw(view, *set, pixels);
        SetEvent(published);
    }
    UnmapViewOfFile(view);
    CloseHandle(section);
    return 0;
}
