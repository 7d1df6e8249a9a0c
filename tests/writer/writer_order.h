/* The writer's header stores and fences in the order it makes them
 * (writer_order.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { WRITER_STORE = 1, WRITER_FENCE = 2 };

typedef struct WriterEvent {
    int kind;          /* WRITER_STORE or WRITER_FENCE */
    uint32_t offset;   /* the field stored (stores only) */
    uint32_t value;    /* the value stored */
    int pixelsWritten; /* the whole picture was in the view at that moment */
} WriterEvent;

/* Each returns how many events were recorded into `events`. */
size_t orderedInit(void* view, size_t bytes, WriterEvent* events, size_t capacity);
size_t orderedPublish(void* view, size_t bytes, const void* bgra, uint32_t width, uint32_t height, WriterEvent* events,
                      size_t capacity);

#ifdef __cplusplus
}
#endif
