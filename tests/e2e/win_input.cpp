/*
 * Turns key, button and cursor requests into INPUT records and passes them to SendInput. The keys
 * of one call go in a single batch, so no other input lands between them. Nothing is remembered
 * from call to call: a key or button stays down until the matching up call.
 */
#include "win_input.h"

#include <windows.h>

#include <vector>

namespace {

void sendKeys(std::initializer_list<uint16_t> virtualKeys, bool up) {
    std::vector<INPUT> inputs;
    for (uint16_t key : virtualKeys) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Normalised absolute coordinates that land on exactly that pixel.
LONG normalised(int32_t pixel, int metric) {
    // Rounds up, because the way back to pixels truncates. With a size of 1920, pixel 1 gives
    // (65536 + 1919) / 1920 = 35, and 35 * 1920 / 65536 is 1 again, where 34 would fall back to 0.
    // The product is 64-bit because it leaves 32 bits from pixel 32768 on.
    const LONG size = GetSystemMetrics(metric);
    return size > 0 ? static_cast<LONG>((static_cast<int64_t>(pixel) * 65536 + size - 1) / size) : 0;
}

}  // namespace

void keysDown(std::initializer_list<uint16_t> virtualKeys) {
    sendKeys(virtualKeys, false);
}
void keysUp(std::initializer_list<uint16_t> virtualKeys) {
    sendKeys(virtualKeys, true);
}

void mouseButton(MouseButton button, bool down) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    switch (button) {
        case MouseButton::Left:
            input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
            break;
        case MouseButton::Right:
            input.mi.dwFlags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
            break;
        case MouseButton::Middle:
            input.mi.dwFlags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
            break;
    }
    SendInput(1, &input, sizeof input);
}

void moveCursor(int32_t x, int32_t y) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = normalised(x, SM_CXSCREEN);
    input.mi.dy = normalised(y, SM_CYSCREEN);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
}

void placeCursor(int32_t x, int32_t y) {
    SetCursorPos(x, y);
    moveCursor(x, y);
}

bool cursorAt(int32_t x, int32_t y) {
    POINT point{};
    return GetCursorPos(&point) && point.x == x && point.y == y;
}
