// A named section mapped into the process, the one shape that the companion
// app's section and iRacing's telemetry section share: the handle, the view
// and the length of the view. Every read of a view is bounded by `size`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace platform {

struct MappedSection {
    SectionHandle handle = nullptr;
    // Written only when mapped with write access (the layer never writes).
    uint8_t* view = nullptr;
    std::size_t size = 0;
};

// Maps `length` bytes of a section just opened. On failure the handle is
// closed and the result is empty, as if nothing had been opened.
inline MappedSection mapOpenedSection(SectionHandle handle, bool writeAccess, std::size_t length) {
    void* view = mapSection(handle, writeAccess, length);
    if (view == nullptr) {
        closeSection(handle);
        return {};
    }
    return {handle, static_cast<uint8_t*>(view), length};
}

// Unmaps and closes what is there; the record is empty afterwards.
inline void releaseMappedSection(MappedSection& section) {
    if (section.view != nullptr)
        unmapSection(section.view);
    if (section.handle != nullptr)
        closeSection(section.handle);
    section = {};
}

}  // namespace platform
