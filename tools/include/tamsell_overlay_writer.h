// tamsell_overlay_writer.h - the companion app's side of the Tamsell Overlay
// link, in one self-contained header (C++20, no other dependency).
//
// The Tamsell Overlay layer, running inside the simulator, shows on its panel
// the pictures that a separate program (the companion app) publishes in a
// named shared-memory section. The app creates the section, the layer only
// opens it by name and reads it, once per frame, without any lock.
//
// Creating the section (Win32):
//
//   HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
//                                       tamsell_overlay::kSectionBytes, tamsell_overlay::kSectionName);
//   void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, tamsell_overlay::kSectionBytes);
//   tamsell_overlay::initSection(view, tamsell_overlay::kSectionBytes);
//   tamsell_overlay::publishPicture(view, tamsell_overlay::kSectionBytes, bgra, 800, 450);
//
// Create it in the same Windows logon session as the simulator, with the
// default security (the simulator's process must be able to open it for
// reading and writing). Keep the handle open while you publish: the section
// disappears when the last handle to it closes. If a section of that name
// exists already (a previous run of the app still held by the layer),
// CreateFileMappingW opens it, and the layer sees the new pictures at once.
//
// Layout (offsets from the start of the section, little-endian uint32):
//
//   0     magic         0x54534C31, the bytes 31 4C 53 54 ("1LST"). Any other
//                       value makes the layer ignore the whole section.
//   4     reserved      not read by the layer; the app's own.
//   8     active        non-zero: a picture is published; zero: nothing to
//                       show, the layer shows its test pattern.
//   12    frame_seq     changed by the app after each complete picture. The
//                       layer copies a picture only when this differs from the
//                       value it took last.
//   16    width         picture width in pixels, 64..1024.
//   20    height        picture height in pixels, 64..1024.
//   24    recenter_seq  changed by the app to ask for the panel to be put back
//                       to its saved placement.
//   28    (up to 4096)  not read by the layer.
//   4096  pixels        width x height pixels, rows from top to bottom, each row
//                       width x 4 bytes with no padding; each pixel the bytes
//                       blue, green, red, alpha (DXGI_FORMAT_B8G8R8A8_UNORM).
//                       The alpha byte is ignored: the panel is opaque.
//
// Rules for the writer, all followed by the functions below:
//   - The layer maps only the first kMappedBytes = 1,444,096 bytes (header plus
//     800 x 450 x 4). The section must be at least that large, and a picture
//     can be shown only when width x height <= 360,000 pixels (800 x 450, or
//     600 x 600, 1024 x 351, ...), whatever size the section has.
//   - Each side must lie in 64..1024; other sizes are skipped.
//   - Write the pixels, then width and height, then change frame_seq, with a
//     release barrier before the frame_seq store: the layer takes the picture
//     as complete as soon as it sees frame_seq change.
//   - A new picture needs a new frame_seq value; the same value is never taken
//     twice. The layer starts from 0xFFFFFFFF, so a first picture published
//     with frame_seq 0xFFFFFFFF is not shown: the sequence here skips it.
//   - recenter_seq works the same way: any value other than the one last
//     seen, including the first one the layer sees after connecting unless it
//     is 0xFFFFFFFF, is a recenter request. initSection starts it at
//     0xFFFFFFFF so that a new section asks for nothing.
//   - Withdrawing (active = 0) makes the layer show its test pattern. Setting
//     active again without a new frame_seq keeps the pattern until the next
//     picture.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tamsell_overlay {

inline constexpr wchar_t kSectionName[] = L"Local\\Tamsell_OverlayMem";
inline constexpr std::uint32_t kMagic = 0x54534C31u;
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::size_t kMappedBytes = 1444096;  // kHeaderBytes + 800 * 450 * 4
// The size to create the section with: what the layer maps, rounded up to
// whole 4 KiB pages as Windows does anyway.
inline constexpr std::size_t kSectionBytes = (kMappedBytes + 4095) / 4096 * 4096;
inline constexpr std::uint32_t kMinSide = 64;
inline constexpr std::uint32_t kMaxSide = 1024;
inline constexpr std::size_t kMaxPixels = (kMappedBytes - kHeaderBytes) / 4;  // 360,000
inline constexpr std::uint32_t kNeverSeen = 0xFFFFFFFFu;

struct OverlayMemHeader {
    std::uint32_t magic;
    std::uint32_t reserved;
    std::uint32_t active;
    std::uint32_t frame_seq;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t recenter_seq;
};
static_assert(sizeof(OverlayMemHeader) == 28);
static_assert(offsetof(OverlayMemHeader, frame_seq) == 12);
static_assert(offsetof(OverlayMemHeader, recenter_seq) == 24);

enum class PublishResult {
    Ok,
    BadSize,    // a side outside 64..1024
    TooLarge,   // more than kMaxPixels pixels: the layer could not read it all
    SmallView,  // the view given is smaller than header plus pixels
};

namespace detail {
// The header lives in memory another process reads while we write; each
// field is one aligned 32-bit word, written whole.
inline std::atomic_ref<std::uint32_t> field(void* view, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(
        *reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(view) + offset));
}
inline std::uint32_t nextSeq(std::uint32_t current) {
    std::uint32_t next = current + 1;
    return next == kNeverSeen ? 0 : next;
}
}  // namespace detail

inline OverlayMemHeader readHeader(const void* view) {
    OverlayMemHeader header;
    std::memcpy(&header, view, sizeof header);
    return header;
}

// Call once after mapping. A section that already carries the magic (made by
// an earlier run, or by another program of yours) is left as it is, so its
// sequences go on; a new one gets a clean header: nothing published.
inline void initSection(void* view, std::size_t viewBytes) {
    if (viewBytes < kHeaderBytes)
        return;
    if (detail::field(view, 0).load(std::memory_order_acquire) == kMagic)
        return;
    std::memset(view, 0, kHeaderBytes);
    detail::field(view, 24).store(kNeverSeen, std::memory_order_relaxed);
    detail::field(view, 0).store(kMagic, std::memory_order_release);
}

inline PublishResult checkPictureSize(std::uint32_t width, std::uint32_t height) {
    if (width < kMinSide || width > kMaxSide || height < kMinSide || height > kMaxSide)
        return PublishResult::BadSize;
    if (std::size_t(width) * height > kMaxPixels)
        return PublishResult::TooLarge;
    return PublishResult::Ok;
}

// Publishes one picture: `bgra` holds height rows of width x 4 bytes each,
// `sourcePitch` bytes apart (0: tightly packed). Returns the frame_seq
// written in *frameSeq when given.
inline PublishResult publishPicture(void* view, std::size_t viewBytes, const void* bgra, std::uint32_t width,
                                    std::uint32_t height, std::size_t sourcePitch = 0,
                                    std::uint32_t* frameSeq = nullptr) {
    PublishResult sizeCheck = checkPictureSize(width, height);
    if (sizeCheck != PublishResult::Ok)
        return sizeCheck;
    std::size_t rowBytes = std::size_t(width) * 4;
    if (viewBytes < kHeaderBytes + rowBytes * height)
        return PublishResult::SmallView;
    if (sourcePitch == 0)
        sourcePitch = rowBytes;

    unsigned char* pixels = static_cast<unsigned char*>(view) + kHeaderBytes;
    const unsigned char* source = static_cast<const unsigned char*>(bgra);
    if (sourcePitch == rowBytes) {
        std::memcpy(pixels, source, rowBytes * height);
    } else {
        for (std::uint32_t row = 0; row < height; ++row)
            std::memcpy(pixels + row * rowBytes, source + row * sourcePitch, rowBytes);
    }
    detail::field(view, 16).store(width, std::memory_order_relaxed);
    detail::field(view, 20).store(height, std::memory_order_relaxed);
    detail::field(view, 8).store(1, std::memory_order_relaxed);
    // Everything above must be visible before the new sequence value.
    std::atomic_thread_fence(std::memory_order_release);
    std::uint32_t seq = detail::nextSeq(detail::field(view, 12).load(std::memory_order_relaxed));
    detail::field(view, 12).store(seq, std::memory_order_release);
    if (frameSeq)
        *frameSeq = seq;
    return PublishResult::Ok;
}

// The layer goes back to its test pattern.
inline void withdrawPicture(void* view) {
    detail::field(view, 8).store(0, std::memory_order_release);
}

// Asks the layer to put the panel back to its saved placement. Returns the
// recenter_seq written.
inline std::uint32_t requestRecenter(void* view) {
    std::uint32_t seq = detail::nextSeq(detail::field(view, 24).load(std::memory_order_relaxed));
    detail::field(view, 24).store(seq, std::memory_order_release);
    return seq;
}

}  // namespace tamsell_overlay
