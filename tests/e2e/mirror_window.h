// A desktop window of known content, made by this program on a thread of its
// own, for tamsell-publish --window to mirror: four solid quarters, the lower
// right one's colour set by a phase.
#pragma once

#include <cstdint>

inline constexpr const char* kMirrorTitle = "Tamsell Mirror Window";

bool openMirrorWindow(int width, int height);
void setMirrorPhase(int phase);
void resizeMirrorWindow(int width, int height);
void closeMirrorWindow();

// The colour (0xRRGGBB) of the quarter that holds the window pixel x, y.
uint32_t mirrorColor(int x, int y, int width, int height, int phase);
