// Real Windows input for the layer's GetAsyncKeyState and GetCursorPos:
// SendInput from this process, as a user's keyboard and mouse would give.
#pragma once

#include <cstdint>
#include <initializer_list>

void keysDown(std::initializer_list<uint16_t> virtualKeys);
void keysUp(std::initializer_list<uint16_t> virtualKeys);

enum class MouseButton { Left, Right, Middle };
void mouseButton(MouseButton button, bool down);
// Absolute move in screen pixels. Call placeCursor once first: the cursor
// starts at (0, 0) and a first move there is not applied.
void moveCursor(int32_t x, int32_t y);
void placeCursor(int32_t x, int32_t y);
bool cursorAt(int32_t x, int32_t y);
