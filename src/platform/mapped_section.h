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

// Maps `preferred` bytes, or `least` when the section is smaller than
// `preferred` (a view longer than its section is refused). On failure of
// both the handle is closed, as above.
inline MappedSection mapOpenedSection(SectionHandle handle, bool writeAccess, std::size_t preferred,
                                      std::size_t least) {
    if (void* view = mapSection(handle, writeAccess, preferred))
        return {handle, static_cast<uint8_t*>(view), preferred};
    return mapOpenedSection(handle, writeAccess, least);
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
