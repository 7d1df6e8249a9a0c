/* tamsell/overlay_writer.h - the companion app's side of the Tamsell Overlay
 * link: the layout of the shared-memory section and a small writer for it, in
 * one self-contained header. Valid C99 and C11, and C++11 or later (C++ adds
 * a thin namespace tamsell_overlay on top), also with -pedantic-errors.
 * Authors in other languages (C# through P/Invoke, Python through ctypes)
 * follow the offsets below; docs/protocol.md explains the protocol.
 *
 * The Tamsell Overlay layer, running inside the simulator, shows on its panel
 * the pictures that a separate program (the companion app) publishes in a
 * named shared-memory section. The app creates the section, the layer only
 * opens it by name and reads it, once per frame, without any lock.
 *
 * Creating the section (Win32, C):
 *
 *   HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
 *                                       TAMSELL_OVERLAY_SECTION_BYTES, TAMSELL_OVERLAY_SECTION_NAME);
 *   void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, TAMSELL_OVERLAY_SECTION_BYTES);
 *   tamsell_overlay_init(view, TAMSELL_OVERLAY_SECTION_BYTES);
 *   tamsell_overlay_publish(view, TAMSELL_OVERLAY_SECTION_BYTES, bgra, 800, 450, 0, NULL);
 *
 * For pictures of more than 360,000 pixels (up to 1024 x 1024), create and
 * map TAMSELL_OVERLAY_LARGE_SECTION_BYTES instead, and pass that size.
 *
 * Create it in the same Windows logon session as the simulator, with the
 * default security (the simulator's process must be able to open it for
 * reading and writing). Keep the handle open while you publish: the section
 * disappears when the last handle to it closes. If a section of that name
 * exists already (a previous run of the app still held by the layer),
 * CreateFileMappingW opens it, and the layer sees the new pictures at once.
 *
 * Layout (offsets from the start of the section, little-endian uint32):
 *
 *   0     magic         0x54534C31, the bytes 31 4C 53 54 ("1LST"). Any other
 *                       value makes the layer ignore the whole section.
 *   4     reserved      not read by the layer; the app's own.
 *   8     active        non-zero: a picture is published; zero: nothing to
 *                       show, the layer shows its test pattern.
 *   12    frame_seq     changed by the app after each complete picture. The
 *                       layer copies a picture only when this differs from the
 *                       value it took last.
 *   16    width         picture width in pixels, 64..1024.
 *   20    height        picture height in pixels, 64..1024.
 *   24    recenter_seq  changed by the app to ask for the panel to be put back
 *                       to its saved placement.
 *   28    (up to 64)    not read by the layer.
 *   64    control block (optional, see below); without its magic, the bytes
 *                       from 64 on are the app's own and never read.
 *   (up to 4096)        not read by the layer.
 *   4096  pixels        width x height pixels, rows from top to bottom, each row
 *                       width x 4 bytes with no padding; each pixel the bytes
 *                       blue, green, red, alpha (DXGI_FORMAT_B8G8R8A8_UNORM).
 *                       The colours are sRGB. The alpha byte is ignored (the
 *                       panel is opaque) unless the control block's flags
 *                       carry TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA: then
 *                       the pixels are premultiplied and alpha is honoured.
 *
 * Rules for the writer, all followed by the functions below:
 *   - The section comes in two sizes. The layer first maps
 *     TAMSELL_OVERLAY_LARGE_MAPPED_BYTES = 4,198,400 bytes (header plus
 *     1024 x 1024 x 4); when the section is smaller than that, it maps the
 *     first TAMSELL_OVERLAY_MAPPED_BYTES = 1,444,096 bytes (header plus
 *     800 x 450 x 4). The section must be at least that large.
 *   - In a section of TAMSELL_OVERLAY_LARGE_SECTION_BYTES every valid size
 *     can be shown, up to 1024 x 1024. In a smaller one a picture can be
 *     shown only when width x height <= 360,000 pixels (800 x 450, or
 *     600 x 600, 1024 x 351, ...). tamsell_overlay_max_pixels() tells which
 *     limit a view of a given size has.
 *   - A section that exists already keeps its size: CreateFileMappingW opens
 *     it (GetLastError() == ERROR_ALREADY_EXISTS) and a view larger than it
 *     fails. If a large view fails, map TAMSELL_OVERLAY_SECTION_BYTES and
 *     keep to 360,000 pixels; the layer lets go of an old section when the
 *     simulator's VR session ends.
 *   - Each side must lie in 64..1024; other sizes are skipped.
 *   - Write the pixels, then width and height, then change frame_seq, with a
 *     release barrier before the frame_seq store: the layer takes the picture
 *     as complete as soon as it sees frame_seq change.
 *   - A new picture needs a new frame_seq value; the same value is never taken
 *     twice. The layer starts from 0xFFFFFFFF, so a first picture published
 *     with frame_seq 0xFFFFFFFF is not shown: the sequence here skips it.
 *   - recenter_seq works the same way: any value other than the one last
 *     seen, including the first one the layer sees after connecting unless it
 *     is 0xFFFFFFFF, is a recenter request. tamsell_overlay_init starts it at
 *     0xFFFFFFFF so that a new section asks for nothing.
 *   - Withdrawing (active = 0) makes the layer show its test pattern. Setting
 *     active again without a new frame_seq keeps the pattern until the next
 *     picture.
 *
 * Several panels: the layer shows up to eight. Panel 1 is the section above;
 * panel k (2..8) is the section "Local\Tamsell_OverlayMem_<k>" (for example
 * Local\Tamsell_OverlayMem_2, TAMSELL_OVERLAY_SECTION_NAME_2), with the same
 * layout, sizes and rules. A panel 2..8 is shown only while its app publishes
 * (active non-zero and a picture taken); it has no test pattern of its own.
 * tamsell_overlay_section_name(k) gives the name of panel k's section.
 *
 * The control block (optional, versioned): an app that wants to act for the
 * driver writes, at offset 64 of its section, little-endian uint32:
 *
 *   64    ext_magic     0x54534C32, the bytes 32 4C 53 54 ("2LST"). Nothing of
 *                       the block is read while this is absent.
 *   68    ext_size      the bytes of the block the app fills, from offset 64:
 *                       at least 20. A later field is read only when ext_size
 *                       covers it; fields are only ever appended.
 *   72    flags         bit 0 (TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA):
 *                       the pixels are premultiplied BGRA and their alpha is
 *                       honoured; clear: alpha is forced to 255 (opaque).
 *                       Other bits are reserved, 0.
 *   76    command_seq   a change of it runs `command` once. The value the
 *                       layer sees when it connects is recorded, not run.
 *   80    command       1 overlay on/off (as Ctrl+Shift+V), 2 recenter this
 *                       panel, 3 select this panel, 4 hide or show this panel,
 *                       5 edit mode on/off (on: for this panel), 6 this
 *                       panel's opacity up a step (0.1), 7 down a step.
 *                       Other values are ignored (the layer logs one line).
 *
 * Write `command`, then (after a release barrier) the new `command_seq`:
 * tamsell_overlay_control_init and tamsell_overlay_send_command do that. The
 * layer reads the block once per frame, so one command per frame at most.
 *
 * Transparent pictures: premultiplied means that each colour byte is already
 * multiplied by its pixel's alpha, c' = (c * a + 127) / 255 (integer
 * division: the nearest value), so no colour byte exceeds its alpha; a fully
 * transparent pixel is 0, 0, 0, 0. tamsell_overlay_premultiply does it in
 * place. Set the flag (tamsell_overlay_set_premultiplied) before you publish
 * the first premultiplied picture, and clear it only after an opaque one has
 * been published: the layer applies the flag as it reads it to the pictures
 * it takes. Clear it too when you withdraw at exit: the section outlives
 * your app while the layer holds it, and an app after yours may know
 * nothing of the flag. The panel's own opacity (opacity= in its file, commands 6 and 7)
 * multiplies the alpha further. A runtime that ignores the alpha (SteamVR has
 * been reported to) shows premultiplied pixels opaque: transparent parts turn
 * darker, towards black, and never vanish.
 */
#ifndef TAMSELL_OVERLAY_WRITER_H
#define TAMSELL_OVERLAY_WRITER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* The section's name: a UTF-16 name in the logon session's namespace. */
#define TAMSELL_OVERLAY_SECTION_NAME L"Local\\Tamsell_OverlayMem"
#define TAMSELL_OVERLAY_MAGIC 0x54534C31u
/* The sections of panels 2 to 8. */
#define TAMSELL_OVERLAY_PANEL_COUNT 8u
#define TAMSELL_OVERLAY_SECTION_NAME_2 L"Local\\Tamsell_OverlayMem_2"
#define TAMSELL_OVERLAY_SECTION_NAME_3 L"Local\\Tamsell_OverlayMem_3"
#define TAMSELL_OVERLAY_SECTION_NAME_4 L"Local\\Tamsell_OverlayMem_4"
#define TAMSELL_OVERLAY_SECTION_NAME_5 L"Local\\Tamsell_OverlayMem_5"
#define TAMSELL_OVERLAY_SECTION_NAME_6 L"Local\\Tamsell_OverlayMem_6"
#define TAMSELL_OVERLAY_SECTION_NAME_7 L"Local\\Tamsell_OverlayMem_7"
#define TAMSELL_OVERLAY_SECTION_NAME_8 L"Local\\Tamsell_OverlayMem_8"

/* The control block at offset 64 (see above). */
#define TAMSELL_OVERLAY_EXT_MAGIC 0x54534C32u
#define TAMSELL_OVERLAY_OFFSET_EXT_MAGIC 64u
#define TAMSELL_OVERLAY_OFFSET_EXT_SIZE 68u
#define TAMSELL_OVERLAY_OFFSET_FLAGS 72u
#define TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ 76u
#define TAMSELL_OVERLAY_OFFSET_COMMAND 80u
/* The block as this header fills it; the least ext_size the layer reads. */
#define TAMSELL_OVERLAY_EXT_SIZE 20u
#define TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY 1u
#define TAMSELL_OVERLAY_COMMAND_RECENTER 2u
#define TAMSELL_OVERLAY_COMMAND_SELECT 3u
#define TAMSELL_OVERLAY_COMMAND_HIDE_SHOW 4u
#define TAMSELL_OVERLAY_COMMAND_EDIT_MODE 5u
#define TAMSELL_OVERLAY_COMMAND_OPACITY_UP 6u
#define TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN 7u
/* Bits of `flags`. */
#define TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA 0x1u

/* Byte offsets of the header's fields. */
#define TAMSELL_OVERLAY_OFFSET_MAGIC 0u
#define TAMSELL_OVERLAY_OFFSET_RESERVED 4u
#define TAMSELL_OVERLAY_OFFSET_ACTIVE 8u
#define TAMSELL_OVERLAY_OFFSET_FRAME_SEQ 12u
#define TAMSELL_OVERLAY_OFFSET_WIDTH 16u
#define TAMSELL_OVERLAY_OFFSET_HEIGHT 20u
#define TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ 24u
/* The header area; the pixels start right after it. */
#define TAMSELL_OVERLAY_HEADER_BYTES 4096u
#define TAMSELL_OVERLAY_OFFSET_PIXELS TAMSELL_OVERLAY_HEADER_BYTES

/* What the layer maps: the header area and 800 x 450 pixels of 4 bytes. */
#define TAMSELL_OVERLAY_MAPPED_BYTES (TAMSELL_OVERLAY_HEADER_BYTES + 800u * 450u * 4u)
/* The size to create the section with: what the layer maps, rounded up to
 * whole 4 KiB pages as Windows does anyway. */
#define TAMSELL_OVERLAY_SECTION_BYTES ((TAMSELL_OVERLAY_MAPPED_BYTES + 4095u) / 4096u * 4096u)
#define TAMSELL_OVERLAY_MIN_SIDE 64u
#define TAMSELL_OVERLAY_MAX_SIDE 1024u
/* The most pixels the layer can read from a section of the first size: 360,000. */
#define TAMSELL_OVERLAY_MAX_PIXELS ((TAMSELL_OVERLAY_MAPPED_BYTES - TAMSELL_OVERLAY_HEADER_BYTES) / 4u)
/* The large section: the header area and 1024 x 1024 pixels, already whole
 * pages, so the layer maps all of it and reads any valid size. */
#define TAMSELL_OVERLAY_LARGE_MAPPED_BYTES \
    (TAMSELL_OVERLAY_HEADER_BYTES + TAMSELL_OVERLAY_MAX_SIDE * TAMSELL_OVERLAY_MAX_SIDE * 4u)
#define TAMSELL_OVERLAY_LARGE_SECTION_BYTES TAMSELL_OVERLAY_LARGE_MAPPED_BYTES
#define TAMSELL_OVERLAY_LARGE_MAX_PIXELS (TAMSELL_OVERLAY_MAX_SIDE * TAMSELL_OVERLAY_MAX_SIDE)
/* The value the layer starts from for both sequences. */
#define TAMSELL_OVERLAY_NEVER_SEEN 0xFFFFFFFFu

/* The header as it lies at the start of the section. */
typedef struct TamsellOverlayHeader {
    uint32_t magic;        /* TAMSELL_OVERLAY_MAGIC, or the layer ignores the section */
    uint32_t reserved;     /* the app's own; not read by the layer */
    uint32_t active;       /* non-zero: a picture is published; zero: the test pattern */
    uint32_t frame_seq;    /* changed last, after each complete picture */
    uint32_t width;        /* 64..1024 pixels */
    uint32_t height;       /* 64..1024 pixels; width x height at most 360,000 in a small section */
    uint32_t recenter_seq; /* changed to ask for a recenter */
} TamsellOverlayHeader;

/* Compile-time checks that the struct and the offsets agree (C99 has no
 * static assertion: a negative array size stops the build). */
#define TAMSELL_OVERLAY_CHECK_(name, condition) \
    typedef char tamsell_overlay_layout_check_##name##_[(condition) ? 1 : -1]
TAMSELL_OVERLAY_CHECK_(size, sizeof(TamsellOverlayHeader) == 28);
TAMSELL_OVERLAY_CHECK_(magic, offsetof(TamsellOverlayHeader, magic) == TAMSELL_OVERLAY_OFFSET_MAGIC);
TAMSELL_OVERLAY_CHECK_(reserved, offsetof(TamsellOverlayHeader, reserved) == TAMSELL_OVERLAY_OFFSET_RESERVED);
TAMSELL_OVERLAY_CHECK_(active, offsetof(TamsellOverlayHeader, active) == TAMSELL_OVERLAY_OFFSET_ACTIVE);
TAMSELL_OVERLAY_CHECK_(frame_seq, offsetof(TamsellOverlayHeader, frame_seq) == TAMSELL_OVERLAY_OFFSET_FRAME_SEQ);
TAMSELL_OVERLAY_CHECK_(width, offsetof(TamsellOverlayHeader, width) == TAMSELL_OVERLAY_OFFSET_WIDTH);
TAMSELL_OVERLAY_CHECK_(height, offsetof(TamsellOverlayHeader, height) == TAMSELL_OVERLAY_OFFSET_HEIGHT);
TAMSELL_OVERLAY_CHECK_(recenter_seq,
                       offsetof(TamsellOverlayHeader, recenter_seq) == TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ);

typedef enum TamsellOverlayResult {
    TAMSELL_OVERLAY_OK = 0,
    TAMSELL_OVERLAY_BAD_SIZE = 1,  /* a side outside 64..1024 */
    TAMSELL_OVERLAY_TOO_LARGE = 2, /* more pixels than the layer reads from this section (360,000 in a small one) */
    TAMSELL_OVERLAY_SMALL_VIEW = 3 /* the view given is smaller than header plus pixels */
} TamsellOverlayResult;

#if defined(_MSC_VER) && !defined(__cplusplus)
#define TAMSELL_OVERLAY_INLINE static __inline
#else
#define TAMSELL_OVERLAY_INLINE static inline
#endif

/* The header lives in memory another process reads while we write: each
 * field is one aligned 32-bit word, written whole, and the release fence
 * keeps the pixels and the size ahead of the new frame_seq.
 *
 * A test may define TAMSELL_OVERLAY_STORE_HOOK_(view, offset, value) and
 * TAMSELL_OVERLAY_FENCE_HOOK_() before including this header, to record the
 * order of the header's stores and fences; each hook runs right before its
 * store or fence. Apps leave them alone. */
#ifndef TAMSELL_OVERLAY_STORE_HOOK_
#define TAMSELL_OVERLAY_STORE_HOOK_(view, offset, value) ((void)0)
#endif
#ifndef TAMSELL_OVERLAY_FENCE_HOOK_
#define TAMSELL_OVERLAY_FENCE_HOOK_() ((void)0)
#endif
#if defined(__GNUC__) || defined(__clang__)
#define TAMSELL_OVERLAY_STORE_(view, offset, value)    \
    (TAMSELL_OVERLAY_STORE_HOOK_(view, offset, value), \
     __atomic_store_n((uint32_t*)((unsigned char*)(view) + (offset)), (uint32_t)(value), __ATOMIC_RELAXED))
#define TAMSELL_OVERLAY_LOAD_(view, offset) \
    __atomic_load_n((const uint32_t*)((const unsigned char*)(view) + (offset)), __ATOMIC_ACQUIRE)
#define TAMSELL_OVERLAY_RELEASE_FENCE_() (TAMSELL_OVERLAY_FENCE_HOOK_(), __atomic_thread_fence(__ATOMIC_RELEASE))
#elif defined(_MSC_VER)
#include <intrin.h>
#define TAMSELL_OVERLAY_STORE_(view, offset, value)    \
    (TAMSELL_OVERLAY_STORE_HOOK_(view, offset, value), \
     *(volatile uint32_t*)((unsigned char*)(view) + (offset)) = (uint32_t)(value))
#define TAMSELL_OVERLAY_LOAD_(view, offset) (*(const volatile uint32_t*)((const unsigned char*)(view) + (offset)))
#if defined(_M_ARM64)
#define TAMSELL_OVERLAY_RELEASE_FENCE_() (TAMSELL_OVERLAY_FENCE_HOOK_(), __dmb(_ARM64_BARRIER_ISH))
#else
/* x86 and x64 keep stores in order; only the compiler must not move them. */
#define TAMSELL_OVERLAY_RELEASE_FENCE_() (TAMSELL_OVERLAY_FENCE_HOOK_(), _ReadWriteBarrier())
#endif
#else
#error "tamsell/overlay_writer.h: no atomic stores known for this compiler"
#endif

TAMSELL_OVERLAY_INLINE uint32_t tamsell_overlay_next_seq_(uint32_t current) {
    uint32_t next = current + 1u;
    return next == TAMSELL_OVERLAY_NEVER_SEEN ? 0u : next;
}

/* A copy of the header as it stands now. */
TAMSELL_OVERLAY_INLINE TamsellOverlayHeader tamsell_overlay_read_header(const void* view) {
    TamsellOverlayHeader header;
    header.magic = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_MAGIC);
    header.reserved = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_RESERVED);
    header.active = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_ACTIVE);
    header.frame_seq = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ);
    header.width = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_WIDTH);
    header.height = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_HEIGHT);
    header.recenter_seq = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ);
    return header;
}

/* Call once after mapping. A section that already carries the magic (made by
 * an earlier run, or by another program of yours) is left as it is, so its
 * sequences go on; a new one gets a clean header: nothing published. */
TAMSELL_OVERLAY_INLINE void tamsell_overlay_init(void* view, size_t viewBytes) {
    if (view == NULL || viewBytes < TAMSELL_OVERLAY_HEADER_BYTES)
        return;
    if (TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_MAGIC) == TAMSELL_OVERLAY_MAGIC)
        return;
    memset((unsigned char*)view + 4, 0, TAMSELL_OVERLAY_HEADER_BYTES - 4);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, TAMSELL_OVERLAY_NEVER_SEEN);
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_MAGIC, TAMSELL_OVERLAY_MAGIC);
}

/* The most pixels the layer reads from a section mapped with `viewBytes`
 * bytes: 1,048,576 from a large one, 360,000 from any other. */
TAMSELL_OVERLAY_INLINE uint32_t tamsell_overlay_max_pixels(size_t viewBytes) {
    return viewBytes >= TAMSELL_OVERLAY_LARGE_MAPPED_BYTES ? TAMSELL_OVERLAY_LARGE_MAX_PIXELS
                                                           : TAMSELL_OVERLAY_MAX_PIXELS;
}

/* Whether the layer can take a width x height picture from a section mapped
 * with `viewBytes` bytes. */
TAMSELL_OVERLAY_INLINE TamsellOverlayResult tamsell_overlay_check_size_in(size_t viewBytes, uint32_t width,
                                                                          uint32_t height) {
    if (width < TAMSELL_OVERLAY_MIN_SIDE || width > TAMSELL_OVERLAY_MAX_SIDE || height < TAMSELL_OVERLAY_MIN_SIDE ||
        height > TAMSELL_OVERLAY_MAX_SIDE)
        return TAMSELL_OVERLAY_BAD_SIZE;
    if ((uint64_t)width * height > tamsell_overlay_max_pixels(viewBytes))
        return TAMSELL_OVERLAY_TOO_LARGE;
    return TAMSELL_OVERLAY_OK;
}

/* Whether the layer can take a width x height picture from a section of the
 * first size (and so from any section). */
TAMSELL_OVERLAY_INLINE TamsellOverlayResult tamsell_overlay_check_size(uint32_t width, uint32_t height) {
    return tamsell_overlay_check_size_in(TAMSELL_OVERLAY_SECTION_BYTES, width, height);
}

/* Publishes one picture under the given frame_seq, which must differ from
 * the one published last (and should not be 0xFFFFFFFF). `bgra` holds height
 * rows of width x 4 bytes each, `sourcePitch` bytes apart (0: tightly
 * packed). Nothing is written unless the result is TAMSELL_OVERLAY_OK. */
TAMSELL_OVERLAY_INLINE TamsellOverlayResult tamsell_overlay_publish_seq(void* view, size_t viewBytes, const void* bgra,
                                                                        uint32_t width, uint32_t height,
                                                                        size_t sourcePitch, uint32_t frameSeq) {
    TamsellOverlayResult sizeCheck = tamsell_overlay_check_size_in(viewBytes, width, height);
    size_t rowBytes = (size_t)width * 4u;
    unsigned char* pixels;
    const unsigned char* source = (const unsigned char*)bgra;
    uint32_t row;
    if (sizeCheck != TAMSELL_OVERLAY_OK)
        return sizeCheck;
    if (view == NULL || viewBytes < TAMSELL_OVERLAY_HEADER_BYTES + rowBytes * height)
        return TAMSELL_OVERLAY_SMALL_VIEW;
    if (sourcePitch == 0)
        sourcePitch = rowBytes;

    /* Pixels first, then the size, then the new sequence value. */
    pixels = (unsigned char*)view + TAMSELL_OVERLAY_OFFSET_PIXELS;
    if (sourcePitch == rowBytes) {
        memcpy(pixels, source, rowBytes * height);
    } else {
        for (row = 0; row < height; ++row)
            memcpy(pixels + row * rowBytes, source + row * sourcePitch, rowBytes);
    }
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_WIDTH, width);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_HEIGHT, height);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_ACTIVE, 1u);
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, frameSeq);
    return TAMSELL_OVERLAY_OK;
}

/* Publishes one picture under the next frame_seq; writes that value in
 * *frameSeq when given. */
TAMSELL_OVERLAY_INLINE TamsellOverlayResult tamsell_overlay_publish(void* view, size_t viewBytes, const void* bgra,
                                                                    uint32_t width, uint32_t height, size_t sourcePitch,
                                                                    uint32_t* frameSeq) {
    uint32_t seq;
    TamsellOverlayResult result;
    if (view == NULL || viewBytes < TAMSELL_OVERLAY_HEADER_BYTES)
        return TAMSELL_OVERLAY_SMALL_VIEW;
    seq = tamsell_overlay_next_seq_(TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_FRAME_SEQ));
    result = tamsell_overlay_publish_seq(view, viewBytes, bgra, width, height, sourcePitch, seq);
    if (result == TAMSELL_OVERLAY_OK && frameSeq != NULL)
        *frameSeq = seq;
    return result;
}

/* The layer goes back to its test pattern. */
TAMSELL_OVERLAY_INLINE void tamsell_overlay_withdraw(void* view) {
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_ACTIVE, 0u);
}

/* Asks the layer to put the panel back to its saved placement. Returns the
 * recenter_seq written. */
TAMSELL_OVERLAY_INLINE uint32_t tamsell_overlay_request_recenter(void* view) {
    uint32_t seq = tamsell_overlay_next_seq_(TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ));
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ, seq);
    return seq;
}

/* The name of panel `panel`'s section (1..8), or NULL for another number. */
TAMSELL_OVERLAY_INLINE const wchar_t* tamsell_overlay_section_name(unsigned panel) {
    static const wchar_t* const names[TAMSELL_OVERLAY_PANEL_COUNT] = {
        TAMSELL_OVERLAY_SECTION_NAME,   TAMSELL_OVERLAY_SECTION_NAME_2, TAMSELL_OVERLAY_SECTION_NAME_3,
        TAMSELL_OVERLAY_SECTION_NAME_4, TAMSELL_OVERLAY_SECTION_NAME_5, TAMSELL_OVERLAY_SECTION_NAME_6,
        TAMSELL_OVERLAY_SECTION_NAME_7, TAMSELL_OVERLAY_SECTION_NAME_8};
    return panel >= 1u && panel <= TAMSELL_OVERLAY_PANEL_COUNT ? names[panel - 1u] : NULL;
}

/* Whether the control block is open: its magic and a size of at least its
 * first version, the layer's rule for reading any of it. */
TAMSELL_OVERLAY_INLINE int tamsell_overlay_control_open_(const void* view) {
    return TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_EXT_MAGIC) == TAMSELL_OVERLAY_EXT_MAGIC &&
           TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_EXT_SIZE) >= TAMSELL_OVERLAY_EXT_SIZE;
}

/* Opens the control block: size and flags first, the magic last, so that the
 * layer never sees the magic over a half-written block. A block already
 * there keeps its command_seq, so a restarted app sends nothing by starting. */
TAMSELL_OVERLAY_INLINE void tamsell_overlay_control_init(void* view) {
    if (tamsell_overlay_control_open_(view))
        return;
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_EXT_SIZE, TAMSELL_OVERLAY_EXT_SIZE);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_FLAGS, 0u);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_COMMAND, 0u);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ, 0u);
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_EXT_MAGIC, TAMSELL_OVERLAY_EXT_MAGIC);
}

/* Sends one command (TAMSELL_OVERLAY_COMMAND_...): the command, then a new
 * command_seq. Opens the block first when needed. Returns the command_seq
 * written. The layer runs at most one command per frame: wait a frame or two
 * (some 30 ms) before the next one, or it replaces this one unseen. */
TAMSELL_OVERLAY_INLINE uint32_t tamsell_overlay_send_command(void* view, uint32_t command) {
    uint32_t seq;
    tamsell_overlay_control_init(view);
    seq = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ) + 1u;
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_COMMAND, command);
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ, seq);
    return seq;
}

/* Turns the premultiplied-alpha flag on (non-zero) or off, keeping the
 * other bits, and opens the block first when needed. Returns the flags
 * written. */
TAMSELL_OVERLAY_INLINE uint32_t tamsell_overlay_set_premultiplied(void* view, int premultiplied) {
    uint32_t flags;
    tamsell_overlay_control_init(view);
    flags = TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_FLAGS);
    flags = premultiplied ? (flags | TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA)
                          : (flags & ~(uint32_t)TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA);
    TAMSELL_OVERLAY_STORE_(view, TAMSELL_OVERLAY_OFFSET_FLAGS, flags);
    TAMSELL_OVERLAY_RELEASE_FENCE_();
    return flags;
}

/* Whether the layer reads the premultiplied-alpha flag as set in this view:
 * the block open and bit 0 set. */
TAMSELL_OVERLAY_INLINE int tamsell_overlay_premultiplied(const void* view) {
    return tamsell_overlay_control_open_(view) &&
           (TAMSELL_OVERLAY_LOAD_(view, TAMSELL_OVERLAY_OFFSET_FLAGS) & TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA) != 0;
}

/* One colour byte times its alpha, rounded to the nearest: (c * a + 127) / 255.
 * 0 for alpha 0, c itself for alpha 255, never above alpha. */
TAMSELL_OVERLAY_INLINE uint8_t tamsell_overlay_premultiply_channel(uint8_t colour, uint8_t alpha) {
    return (uint8_t)(((uint32_t)colour * alpha + 127u) / 255u);
}

/* Premultiplies a straight-alpha BGRA picture in place: height rows of
 * width x 4 bytes, `pitch` bytes apart (0: tightly packed). Returns non-zero
 * when some pixel is not opaque, that is when the picture needs the flag. */
TAMSELL_OVERLAY_INLINE int tamsell_overlay_premultiply(void* bgra, uint32_t width, uint32_t height, size_t pitch) {
    unsigned char* row = (unsigned char*)bgra;
    uint32_t x, y;
    int transparent = 0;
    if (pitch == 0)
        pitch = (size_t)width * 4u;
    for (y = 0; y < height; ++y, row += pitch) {
        for (x = 0; x < width; ++x) {
            unsigned char* p = row + (size_t)x * 4u;
            if (p[3] == 255u)
                continue;
            transparent = 1;
            p[0] = tamsell_overlay_premultiply_channel(p[0], p[3]);
            p[1] = tamsell_overlay_premultiply_channel(p[1], p[3]);
            p[2] = tamsell_overlay_premultiply_channel(p[2], p[3]);
        }
    }
    return transparent;
}

#ifdef __cplusplus
/* The same, for C++ programs. */
#include <cstddef>
#include <cstdint>

// C++11 or later: constants at namespace scope are constexpr (one copy per
// translation unit, as C++11 has no inline variables).
namespace tamsell_overlay {

constexpr wchar_t kSectionName[] = TAMSELL_OVERLAY_SECTION_NAME;
constexpr std::uint32_t kMagic = TAMSELL_OVERLAY_MAGIC;
constexpr std::size_t kHeaderBytes = TAMSELL_OVERLAY_HEADER_BYTES;
constexpr std::size_t kMappedBytes = TAMSELL_OVERLAY_MAPPED_BYTES;
constexpr std::size_t kSectionBytes = TAMSELL_OVERLAY_SECTION_BYTES;
constexpr std::uint32_t kMinSide = TAMSELL_OVERLAY_MIN_SIDE;
constexpr std::uint32_t kMaxSide = TAMSELL_OVERLAY_MAX_SIDE;
constexpr std::size_t kMaxPixels = TAMSELL_OVERLAY_MAX_PIXELS;
constexpr std::size_t kLargeMappedBytes = TAMSELL_OVERLAY_LARGE_MAPPED_BYTES;
constexpr std::size_t kLargeSectionBytes = TAMSELL_OVERLAY_LARGE_SECTION_BYTES;
constexpr std::size_t kLargeMaxPixels = TAMSELL_OVERLAY_LARGE_MAX_PIXELS;
constexpr std::uint32_t kNeverSeen = TAMSELL_OVERLAY_NEVER_SEEN;

using OverlayMemHeader = TamsellOverlayHeader;

enum class PublishResult {
    Ok = TAMSELL_OVERLAY_OK,
    BadSize = TAMSELL_OVERLAY_BAD_SIZE,
    TooLarge = TAMSELL_OVERLAY_TOO_LARGE,
    SmallView = TAMSELL_OVERLAY_SMALL_VIEW,
};

inline OverlayMemHeader readHeader(const void* view) {
    return tamsell_overlay_read_header(view);
}
inline void initSection(void* view, std::size_t viewBytes) {
    tamsell_overlay_init(view, viewBytes);
}
inline PublishResult checkPictureSize(std::uint32_t width, std::uint32_t height) {
    return PublishResult(tamsell_overlay_check_size(width, height));
}
inline PublishResult checkPictureSize(std::size_t viewBytes, std::uint32_t width, std::uint32_t height) {
    return PublishResult(tamsell_overlay_check_size_in(viewBytes, width, height));
}
inline std::uint32_t maxPixels(std::size_t viewBytes) {
    return tamsell_overlay_max_pixels(viewBytes);
}
inline PublishResult publishPicture(void* view, std::size_t viewBytes, const void* bgra, std::uint32_t width,
                                    std::uint32_t height, std::size_t sourcePitch = 0,
                                    std::uint32_t* frameSeq = nullptr) {
    return PublishResult(tamsell_overlay_publish(view, viewBytes, bgra, width, height, sourcePitch, frameSeq));
}
inline void withdrawPicture(void* view) {
    tamsell_overlay_withdraw(view);
}
inline std::uint32_t requestRecenter(void* view) {
    return tamsell_overlay_request_recenter(view);
}

constexpr unsigned kPanelCount = TAMSELL_OVERLAY_PANEL_COUNT;
constexpr std::uint32_t kExtMagic = TAMSELL_OVERLAY_EXT_MAGIC;
constexpr std::uint32_t kExtSize = TAMSELL_OVERLAY_EXT_SIZE;

enum class Command : std::uint32_t {
    ToggleOverlay = TAMSELL_OVERLAY_COMMAND_TOGGLE_OVERLAY,
    Recenter = TAMSELL_OVERLAY_COMMAND_RECENTER,
    Select = TAMSELL_OVERLAY_COMMAND_SELECT,
    HideShow = TAMSELL_OVERLAY_COMMAND_HIDE_SHOW,
    EditMode = TAMSELL_OVERLAY_COMMAND_EDIT_MODE,
    OpacityUp = TAMSELL_OVERLAY_COMMAND_OPACITY_UP,
    OpacityDown = TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN,
};
constexpr std::uint32_t kFlagPremultipliedAlpha = TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA;

inline const wchar_t* sectionName(unsigned panel) {
    return tamsell_overlay_section_name(panel);
}
inline void initControlBlock(void* view) {
    tamsell_overlay_control_init(view);
}
inline std::uint32_t sendCommand(void* view, Command command) {
    return tamsell_overlay_send_command(view, static_cast<std::uint32_t>(command));
}
inline std::uint32_t setPremultiplied(void* view, bool premultiplied) {
    return tamsell_overlay_set_premultiplied(view, premultiplied ? 1 : 0);
}
inline bool premultipliedFlag(const void* view) {
    return tamsell_overlay_premultiplied(view) != 0;
}
inline std::uint8_t premultiplyChannel(std::uint8_t colour, std::uint8_t alpha) {
    return tamsell_overlay_premultiply_channel(colour, alpha);
}
inline bool premultiply(void* bgra, std::uint32_t width, std::uint32_t height, std::size_t pitch = 0) {
    return tamsell_overlay_premultiply(bgra, width, height, pitch) != 0;
}

}  // namespace tamsell_overlay
#endif

#endif /* TAMSELL_OVERLAY_WRITER_H */
