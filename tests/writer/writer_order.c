/* The writer header compiled with its test hooks: every header store and
 * fence of tamsell_overlay_init and tamsell_overlay_publish is recorded in
 * order, with whether the picture's pixels were already in the view, so a
 * test sees the order the layer relies on, not just the final bytes. */
#include "writer_order.h"

#include <string.h>

static void record(int kind, uint32_t offset, uint32_t value);

#define TAMSELL_OVERLAY_STORE_HOOK_(view, offset, value) record(WRITER_STORE, (offset), (uint32_t)(value))
#define TAMSELL_OVERLAY_FENCE_HOOK_() record(WRITER_FENCE, 0u, 0u)
#include "tamsell/overlay_writer.h"

static WriterEvent* orderLog;
static size_t orderCapacity;
static size_t orderCount;
static const unsigned char* orderView;
static const unsigned char* orderPixels; /* what the view's pixels must hold */
static size_t orderPixelBytes;

static void record(int kind, uint32_t offset, uint32_t value) {
    WriterEvent* event;
    if (orderCount >= orderCapacity)
        return;
    event = &orderLog[orderCount++];
    event->kind = kind;
    event->offset = offset;
    event->value = value;
    event->pixelsWritten =
        orderPixels != NULL && memcmp(orderView + TAMSELL_OVERLAY_OFFSET_PIXELS, orderPixels, orderPixelBytes) == 0;
}

static void startLog(WriterEvent* events, size_t capacity, const void* view, const void* pixels, size_t pixelBytes) {
    orderLog = events;
    orderCapacity = capacity;
    orderCount = 0;
    orderView = (const unsigned char*)view;
    orderPixels = (const unsigned char*)pixels;
    orderPixelBytes = pixelBytes;
}

size_t orderedInit(void* view, size_t bytes, WriterEvent* events, size_t capacity) {
    startLog(events, capacity, view, NULL, 0);
    tamsell_overlay_init(view, bytes);
    return orderCount;
}

size_t orderedPublish(void* view, size_t bytes, const void* bgra, uint32_t width, uint32_t height, WriterEvent* events,
                      size_t capacity) {
    startLog(events, capacity, view, bgra, (size_t)width * height * 4u);
    tamsell_overlay_publish(view, bytes, bgra, width, height, 0, NULL);
    return orderCount;
}
