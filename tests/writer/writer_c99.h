/* The writer's calls as compiled by a C99 compiler (writer_c99.c). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void c99Init(void* view, size_t bytes);
int c99Publish(void* view, size_t bytes, const void* bgra, uint32_t width, uint32_t height, size_t pitch,
               uint32_t* frameSeq);
int c99CheckSize(uint32_t width, uint32_t height);
int c99CheckSizeIn(size_t bytes, uint32_t width, uint32_t height);
uint32_t c99MaxPixels(size_t bytes);
void c99Withdraw(void* view);
uint32_t c99RequestRecenter(void* view);
size_t c99HeaderSize(void);
int c99Premultiply(void* bgra, uint32_t width, uint32_t height, size_t pitch);
uint8_t c99PremultiplyChannel(uint8_t colour, uint8_t alpha);
uint32_t c99SetPremultiplied(void* view, int premultiplied);
/* 0 magic, 1 active, 2 frame_seq, 3 width, 4 height, 5 recenter_seq, 6 pixels */
uint32_t c99FieldOffset(int field);

#ifdef __cplusplus
}
#endif
