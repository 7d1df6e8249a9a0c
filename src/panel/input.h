// Keyboard shortcuts and mouse edit gestures, polled once per xrEndFrame.
#pragma once

// Virtual-key codes, as Windows defines them.
namespace vk {
inline constexpr int LButton = 0x01;
inline constexpr int RButton = 0x02;
inline constexpr int MButton = 0x04;
inline constexpr int Shift = 0x10;
inline constexpr int Control = 0x11;
inline constexpr int Prior = 0x21;  // Page Up
inline constexpr int Next = 0x22;   // Page Down
inline constexpr int Left = 0x25;
inline constexpr int Up = 0x26;
inline constexpr int Right = 0x27;
inline constexpr int Down = 0x28;
inline constexpr int E = 0x45;
inline constexpr int F = 0x46;
inline constexpr int M = 0x4D;
inline constexpr int Q = 0x51;
inline constexpr int R = 0x52;
inline constexpr int S = 0x53;
inline constexpr int V = 0x56;
inline constexpr int W = 0x57;
}  // namespace vk

// GetAsyncKeyState's high bit, for keys and mouse buttons alike.
bool keyDown(int virtualKey);

void pollKeyboardShortcuts();
void pollMouseGestures();
