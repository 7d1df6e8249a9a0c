// A desktop window of known content for the window-mirroring checks: four
// solid quarters, the lower right one's colour set by its phase. Commands on
// standard input, one a line: "phase N", "size W H" (inside size),
// "minimize", "restore", "close". Prints "ready" once shown and "ok" after
// each command. With --no-print the window draws nothing when asked to
// print itself (as some programs do), so only the screen shows it; with
// --framed it has a caption and borders around its WIDTH x HEIGHT inside;
// with --hidden it is never shown, and all of it is magenta, so a mirror
// that took it would show.
//
//   tamsell_test_window TITLE WIDTH HEIGHT [--no-print] [--framed] [--hidden]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kCommand = WM_APP + 1;
HWND window = nullptr;
int phase = 0;
bool printsItself = true;
bool hidden = false;

COLORREF quarterColor(int quarter) {
    if (hidden)
        return RGB(255, 0, 255);
    switch (quarter) {
        case 0:
            return RGB(200, 40, 40);
        case 1:
            return RGB(40, 200, 40);
        case 2:
            return RGB(40, 40, 200);
        default:
            return RGB((phase * 50) % 256, 255 - (phase * 50) % 256, 128);
    }
}

void paint(HWND hwnd, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    const int w = client.right, h = client.bottom;
    const RECT parts[4] = {{0, 0, w / 2, h / 2}, {w / 2, 0, w, h / 2}, {0, h / 2, w / 2, h}, {w / 2, h / 2, w, h}};
    for (int i = 0; i < 4; ++i) {
        HBRUSH brush = CreateSolidBrush(quarterColor(i));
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
            if (printsItself)
                paint(hwnd, reinterpret_cast<HDC>(wParam));
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case kCommand: {
            char* line = reinterpret_cast<char*>(lParam);
            int a = 0, b = 0;
            if (std::sscanf(line, "phase %d", &a) == 1) {
                phase = a;
                InvalidateRect(hwnd, nullptr, FALSE);
                UpdateWindow(hwnd);
            } else if (std::sscanf(line, "size %d %d", &a, &b) == 2) {
                SetWindowPos(hwnd, nullptr, 0, 0, a, b, SWP_NOMOVE | SWP_NOZORDER);
                InvalidateRect(hwnd, nullptr, FALSE);
                UpdateWindow(hwnd);
            } else if (std::strncmp(line, "minimize", 8) == 0) {
                ShowWindow(hwnd, SW_MINIMIZE);
            } else if (std::strncmp(line, "restore", 7) == 0) {
                ShowWindow(hwnd, SW_RESTORE);
            } else if (std::strncmp(line, "close", 5) == 0) {
                std::printf("closing\n");
                std::fflush(stdout);
                DestroyWindow(hwnd);
            }
            std::free(line);
            std::printf("ok\n");
            std::fflush(stdout);
            return 0;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

DWORD WINAPI readCommands(void*) {
    char line[256];
    while (std::fgets(line, sizeof line, stdin))
        PostMessageW(window, kCommand, 0, reinterpret_cast<LPARAM>(_strdup(line)));
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count < 4) {
        std::fprintf(stderr, "usage: tamsell_test_window TITLE WIDTH HEIGHT\n");
        return 2;
    }
    const int width = _wtoi(args[2]), height = _wtoi(args[3]);
    bool framed = false;
    for (int i = 4; i < count; ++i) {
        printsItself = printsItself && wcscmp(args[i], L"--no-print") != 0;
        framed = framed || wcscmp(args[i], L"--framed") == 0;
        hidden = hidden || wcscmp(args[i], L"--hidden") == 0;
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TamsellMirrorTest";
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    RegisterClassW(&windowClass);
    // By default a popup: its inside is the whole window, of exactly the size
    // asked.
    const DWORD visible = hidden ? 0 : WS_VISIBLE;
    const DWORD style = framed ? WS_OVERLAPPEDWINDOW | visible : WS_POPUP | visible;
    RECT outer{0, 0, width, height};
    AdjustWindowRect(&outer, style, FALSE);
    window = CreateWindowExW(0, windowClass.lpszClassName, args[1], style, 10, 10, outer.right - outer.left,
                             outer.bottom - outer.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        std::fprintf(stderr, "CreateWindowExW failed\n");
        return 1;
    }
    UpdateWindow(window);
    std::printf("ready\n");
    std::fflush(stdout);
    CreateThread(nullptr, 0, readCommands, nullptr, 0, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
