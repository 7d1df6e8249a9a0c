/*
 * Runs a popup window on a thread of its own and paints it as four solid quarters, so that the
 * colour of a given pixel can also be computed without looking at the screen. The other functions
 * change the window by posting messages to it, so phase and size are altered on the thread that
 * paints. Painting and mirrorColor both go through quarterColor and halve the size the same way,
 * which keeps expected and painted colours equal. openMirrorWindow must come first, since it fills
 * in the handle the others post to.
 */
#include "mirror_window.h"

#include <windows.h>

namespace {

constexpr UINT kSetPhase = WM_APP + 1;
constexpr UINT kResize = WM_APP + 2;
HWND window = nullptr;
HANDLE ready = nullptr;
int phase = 0;
int startWidth = 0, startHeight = 0;

uint32_t quarterColor(int quarter, int phaseNow) {
    switch (quarter) {
        case 0:
            return 0xC82828;
        case 1:
            return 0x28C828;
        case 2:
            return 0x2828C8;
        default: {
            // Wraps into 0..255 and repeats after 128 phases. Phase 3 gives level 150 and so the
            // colour 0x966980.
            const uint32_t level = uint32_t(phaseNow * 50) % 256;
            return level << 16 | (255 - level) << 8 | 0x80;
        }
    }
}

void paint(HWND hwnd, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    const int w = client.right, h = client.bottom;
    // Halves round down, so with odd sizes the right and lower quarters are one pixel larger: a
    // width of 101 splits into 50 and 51.
    const RECT parts[4] = {{0, 0, w / 2, h / 2}, {w / 2, 0, w, h / 2}, {0, h / 2, w / 2, h}, {w / 2, h / 2, w, h}};
    for (int i = 0; i < 4; ++i) {
        const uint32_t rgb = quarterColor(i, phase);
        HBRUSH brush = CreateSolidBrush(RGB(rgb >> 16, (rgb >> 8) & 255, rgb & 255));
        FillRect(dc, &parts[i], brush);
        DeleteObject(brush);
    }
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paint(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT:
            // The caller brings its own device context here, so BeginPaint must not be used.
            paint(hwnd, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            // Nonzero tells Windows the background is done; paint covers the whole client area
            // anyway.
            return 1;
        case kSetPhase:
            phase = int(wParam);
            // Without this no WM_PAINT would follow and the old phase would stay on screen.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case kResize:
            SetWindowPos(hwnd, nullptr, 0, 0, int(wParam), int(lParam), SWP_NOMOVE | SWP_NOZORDER);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

DWORD WINAPI windowThread(void*) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TamsellMirrorWindow";
    RegisterClassW(&windowClass);
    // A popup: its inside is the whole window, of exactly the size asked. At
    // the screen's corner, all on screen: Wine draws no part that lies off it.
    window = CreateWindowExW(0, windowClass.lpszClassName, L"Tamsell Mirror Window", WS_POPUP | WS_VISIBLE, 0, 0,
                             startWidth, startHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
    // Signalled even when creation failed, so the opener need not sit out its timeout; the loop is
    // then skipped.
    SetEvent(ready);
    MSG message;
    while (window && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

bool openMirrorWindow(int width, int height) {
    startWidth = width;
    startHeight = height;
    ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, windowThread, nullptr, 0, nullptr);
    if (!thread)
        return false;
    // Gives up only the handle; the thread runs on until its message loop ends.
    CloseHandle(thread);
    WaitForSingleObject(ready, 10000);
    return window != nullptr;
}

void setMirrorPhase(int newPhase) {
    // Posted, not sent: the call returns before the window has repainted.
    PostMessageW(window, kSetPhase, WPARAM(newPhase), 0);
}

void resizeMirrorWindow(int width, int height) {
    PostMessageW(window, kResize, WPARAM(width), LPARAM(height));
}

void closeMirrorWindow() {
    // DefWindowProcW answers WM_CLOSE by destroying the window, and WM_DESTROY then ends the
    // message loop.
    PostMessageW(window, WM_CLOSE, 0, 0);
}

uint32_t mirrorColor(int x, int y, int width, int height, int phaseNow) {
    return quarterColor((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0), phaseNow);
}
