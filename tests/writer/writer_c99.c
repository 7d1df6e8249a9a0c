/* The public writer header compiled as C99 (the language of most app authors'
 * bindings), so the tests publish through exactly what a C program gets. */
#include "writer_c99.h"

#include "tamsell/overlay_writer.h"

void c99Init(void* view, size_t bytes) {
    tamsell_overlay_init(view, bytes);
}

/* The result goes out as a plain int, so a caller needs only writer_c99.h and not the public
   header's result type. `frameSeq` is handed straight through. */
int c99Publish(void* view, size_t bytes, const void* bgra, uint32_t width, uint32_t height, size_t pitch,
               uint32_t* frameSeq) {
    return (int)tamsell_overlay_publish(view, bytes, bgra, width, height, pitch, frameSeq);
}

int c99CheckSize(uint32_t width, uint32_t height) {
    return (int)tamsell_overlay_check_size(width, height);
}

int c99CheckSizeIn(size_t bytes, uint32_t width, uint32_t height) {
    return (int)tamsell_overlay_check_size_in(bytes, width, height);
}

uint32_t c99MaxPixels(size_t bytes) {
    return tamsell_overlay_max_pixels(bytes);
}

void c99Withdraw(void* view) {
    tamsell_overlay_withdraw(view);
}

uint32_t c99RequestRecenter(void* view) {
    return tamsell_overlay_request_recenter(view);
}

/* Unlike c99Publish, this takes a writable `bgra`: the pixels are converted in the caller's own
   buffer. */
int c99Premultiply(void* bgra, uint32_t width, uint32_t height, size_t pitch) {
    return tamsell_overlay_premultiply(bgra, width, height, pitch);
}

uint8_t c99PremultiplyChannel(uint8_t colour, uint8_t alpha) {
    return tamsell_overlay_premultiply_channel(colour, alpha);
}

uint32_t c99SetPremultiplied(void* view, int premultiplied) {
    return tamsell_overlay_set_premultiplied(view, premultiplied);
}

/* The size as the C compiler lays the struct out, which a C++ caller can compare with its own. */
size_t c99HeaderSize(void) {
    return sizeof(TamsellOverlayHeader);
}

/* `field` indexes the table directly, so it must be 0 to 6; 3, for example, gives the offset of
   the width. */
uint32_t c99FieldOffset(int field) {
    /* The order here is the numbering listed in writer_c99.h, so a new field belongs at the end of
       both, or the later numbers shift. */
    static const uint32_t offsets[] = {TAMSELL_OVERLAY_OFFSET_MAGIC,     TAMSELL_OVERLAY_OFFSET_ACTIVE,
                                       TAMSELL_OVERLAY_OFFSET_FRAME_SEQ, TAMSELL_OVERLAY_OFFSET_WIDTH,
                                       TAMSELL_OVERLAY_OFFSET_HEIGHT,    TAMSELL_OVERLAY_OFFSET_RECENTER_SEQ,
                                       TAMSELL_OVERLAY_OFFSET_PIXELS};
    return offsets[field];
}
