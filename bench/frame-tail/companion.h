// The companion app of the benchmark: a second process (this program started
// with --companion) that owns the overlay section and publishes one new
// picture each time the benchmark asks, so that every measured frame meets a
// picture it has not seen, written by another process as the real app does.
#pragma once

#include <cstddef>
#include <cstdint>

// Asks for the next picture of a size, waits until it is published.
struct CompanionLink {
    void* control = nullptr;               // section handle
    volatile uint32_t* request = nullptr;  // width, height, quit, published width, published height
    void* publish = nullptr;               // event: a request is waiting
    void* published = nullptr;             // event: the picture is in the section
    void* process = nullptr;
    const uint8_t* pixels = nullptr;  // the overlay section's picture, read-only
    void* overlaySection = nullptr;
    const uint8_t* overlayView = nullptr;
};

// Starts the companion process (this executable with --companion) and waits
// until its section exists. False with a message on failure.
bool startCompanion(CompanionLink& link, char* error, std::size_t errorSize);
// One new picture of width x height in the section. Sizes over what the
// layer takes are written as a misbehaving app would: header and pixels as
// far as the section holds them.
bool publishNext(CompanionLink& link, uint32_t width, uint32_t height);
void stopCompanion(CompanionLink& link);

// The --companion side; returns the process's exit code.
int companionMain();
