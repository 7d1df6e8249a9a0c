/*
 * Lists desktop windows and copies the pixels of one of them through GDI. Enumeration gathers bare
 * handles first and then turns each into a plain record; a search runs the shared matching rule
 * over those records. A capture starts from the handle alone and checks it afresh, since a window
 * can close or be minimised between calls. Awareness of display scaling is set for the process, so
 * it has to come before windows are measured or captured if the sizes are to be physical pixels.
 */
#include "window_capture.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "utf16.h"

#ifndef PW_CLIENTONLY
#define PW_CLIENTONLY 0x00000001
#endif
#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif
#endif

namespace tools {

#ifdef _WIN32

namespace {

// Empty when the process cannot be opened or its path cannot be read. The limited query right is
// enough for the path and is granted for more processes than the full one.
std::string programName(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 2];
    // Counted in characters, not bytes: the buffer's capacity going in, the path's length without
    // its terminator coming out.
    DWORD length = DWORD(sizeof path / sizeof path[0]);
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &length)) {
        name.assign(path, length);
        // "C:\apps\spotter.exe" becomes "spotter.exe"; a path without a separator stays whole.
        std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name.erase(0, slash + 1);
    }
    CloseHandle(process);
    return utf8(name);
}

// Each query can fail by itself, for example when the window closes during the listing. Its field
// then stays empty or zero and the record is still returned.
WindowInfo describe(HWND window) {
    WindowInfo info;
    info.handle = window;
    info.visible = IsWindowVisible(window) != FALSE;
    info.owned = GetWindow(window, GW_OWNER) != nullptr;
    const int length = GetWindowTextLengthW(window);
    if (length > 0) {
        // One unit more than the reported length, for the terminator. The title can change between
        // the two calls, so the count that GetWindowTextW returns decides how much is used.
        std::wstring title(std::size_t(length) + 1, L'\0');
        const int got = GetWindowTextW(window, title.data(), length + 1);
        info.title = utf8(std::wstring_view(title.c_str(), std::size_t(got > 0 ? got : 0)));
    }
    // Window class names have at most 256 characters, so this holds the longest one and its
    // terminator.
    wchar_t name[257];
    const int nameLength = GetClassNameW(window, name, 257);
    info.className = utf8(std::wstring_view(name, std::size_t(nameLength > 0 ? nameLength : 0)));
    info.program = programName(window);
    RECT rect{};
    if (GetWindowRect(window, &rect) && rect.right > rect.left && rect.bottom > rect.top)
        info.size = {std::uint32_t(rect.right - rect.left), std::uint32_t(rect.bottom - rect.top)};
    return info;
}

// `parameter` carries the address of the caller's vector; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    reinterpret_cast<std::vector<HWND>*>(parameter)->push_back(window);
    return TRUE;
}

std::vector<HWND> topLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

}  // namespace

std::vector<WindowInfo> listWindows() {
    std::vector<WindowInfo> windows;
    for (HWND window : topLevelWindows())
        windows.push_back(describe(window));
    return windows;
}

WindowHandle findWindow(WindowMatch match, const std::string& text) {
    for (const WindowInfo& window : listWindows())
        if (windowMatches(window, match, text))
            return window.handle;
    return nullptr;
}

std::string useRealPixels() {
    // By address: SetProcessDpiAwarenessContext is Windows 10 1703 and later,
    // SetProcessDpiAwareness (shcore.dll) Windows 8.1.
    using SetContext = BOOL(WINAPI*)(HANDLE);
    using GetContext = HANDLE(WINAPI*)();
    using ContextAwareness = int(WINAPI*)(HANDLE);
    using SameContexts = BOOL(WINAPI*)(HANDLE, HANDLE);
    using SetAwareness = HRESULT(WINAPI*)(int);
    HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // A missing module gives a null address just as a missing function does, so one null check on
    // each pointer covers both.
    auto function = [](HMODULE module, const char* name) {
        return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    };
    auto setContext = reinterpret_cast<SetContext>(function(user32, "SetProcessDpiAwarenessContext"));
    const HANDLE perMonitorV2 = reinterpret_cast<HANDLE>(INT_PTR(-4));
    if (setContext && setContext(perMonitorV2))
        return "per-monitor v2";
    // Refused: an older Windows (or Wine), or the awareness was set already
    // (by a manifest); the older forms, then ask what the process has.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    auto setAwareness = reinterpret_cast<SetAwareness>(function(shcore, "SetProcessDpiAwareness"));
    if (!setAwareness || FAILED(setAwareness(2)))  // PROCESS_PER_MONITOR_DPI_AWARE
        SetProcessDPIAware();
    auto getContext = reinterpret_cast<GetContext>(function(user32, "GetThreadDpiAwarenessContext"));
    auto awareness = reinterpret_cast<ContextAwareness>(function(user32, "GetAwarenessFromDpiAwarenessContext"));
    auto same = reinterpret_cast<SameContexts>(function(user32, "AreDpiAwarenessContextsEqual"));
    // A coarse answer that cannot tell per-monitor awareness apart; it stands only where the newer
    // query functions are missing.
    std::string now = IsProcessDPIAware() ? "system" : "unaware";
    if (getContext && awareness) {
        const HANDLE context = getContext();
        const int level = awareness(context);
        // Level 2 covers both per-monitor forms, so comparing contexts is what singles out v2.
        // Without the comparison function the plain form is reported.
        now = level == 2   ? (same && same(context, perMonitorV2) ? "per-monitor v2" : "per-monitor")
              : level == 1 ? "system"
                           : "unaware";
    }
    return now + (now == "per-monitor v2" ? "" : " (per-monitor v2 is not available here)");
}

// Draws the whole source into a 32-bit bitmap and then copies out the wanted part. `source` is set
// before the crop is checked, so a crop outside the window returns Empty with `source` filled. A
// window that closes during the capture gives Closed although `picture` has been overwritten.
CaptureResult captureWindow(WindowHandle handle, bool wholeWindow, const std::optional<Rect>& crop, Picture& picture,
                            Size& source) {
    HWND window = static_cast<HWND>(handle);
    if (!IsWindow(window))
        return CaptureResult::Closed;
    if (IsIconic(window))
        return CaptureResult::Minimised;
    RECT rect{};
    // The window can vanish after the first check, so a failed query asks again to tell Closed
    // from Empty.
    if (!(wholeWindow ? GetWindowRect(window, &rect) : GetClientRect(window, &rect)))
        return IsWindow(window) ? CaptureResult::Empty : CaptureResult::Closed;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return CaptureResult::Empty;
    source = {std::uint32_t(width), std::uint32_t(height)};

    Rect part{0, 0, std::uint32_t(width), std::uint32_t(height)};
    // The start is tested first so that the unsigned subtractions below cannot wrap. In an 800x600
    // window, a crop at x 700, y 20 of 200x100 is cut to 100x100.
    if (crop) {
        if (crop->x >= part.width || crop->y >= part.height)
            return CaptureResult::Empty;
        part = {crop->x, crop->y, std::min(crop->width, part.width - crop->x),
                std::min(crop->height, part.height - crop->y)};
    }

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    // Four bytes a pixel leave no padding at the end of a row, which the offsets in the copy below
    // rely on.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Stays Empty when the context or the bitmap cannot be made; the clean-up below then releases
    // whatever was.
    CaptureResult result = CaptureResult::Empty;
    if (memory && bitmap && bits) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        // PrintWindow asks the window (through the compositor where there
        // is one) to draw itself, so a covered window still shows. Programs
        // that draw nothing for it leave the fresh bitmap all zero: then
        // copy from the screen instead.
        bool printed = PrintWindow(window, memory, PW_RENDERFULLCONTENT | (wholeWindow ? 0 : PW_CLIENTONLY)) != 0;
        // GDI may batch its drawing, so it has to be flushed before the bitmap's memory is read
        // directly.
        GdiFlush();
        if (printed) {
            const auto* p = static_cast<const std::uint8_t*>(bits);
            printed = false;
            // Stops at the first byte that is not zero. A window drawn entirely black with zero
            // alpha also counts as not drawn and takes the screen copy.
            for (std::size_t i = 0; i < bytes && !printed; ++i)
                printed = p[i] != 0;
        }
        if (!printed) {
            HDC from = wholeWindow ? GetWindowDC(window) : GetDC(window);
            if (from) {
                BitBlt(memory, 0, 0, width, height, from, 0, 0, SRCCOPY | CAPTUREBLT);
                ReleaseDC(window, from);
            }
            GdiFlush();
        }
        picture.width = part.width;
        picture.height = part.height;
        picture.bgra.resize(std::size_t(part.width) * part.height * 4);
        const auto* rows = static_cast<const std::uint8_t*>(bits);
        for (std::uint32_t y = 0; y < part.height; ++y) {
            // Widened before multiplying. With width 800 and a part at x 700, y 20, the first row
            // starts at (20 * 800 + 700) * 4 = 66800 bytes.
            const std::uint8_t* from = rows + ((std::size_t(part.y) + y) * std::size_t(width) + part.x) * 4;
            std::uint8_t* to = picture.bgra.data() + std::size_t(y) * part.width * 4;
            std::memcpy(to, from, std::size_t(part.width) * 4);
            // GDI drawing often leaves the fourth byte zero, which would read as fully
            // transparent.
            for (std::uint32_t x = 0; x < part.width; ++x)
                to[std::size_t(x) * 4 + 3] = 255;
        }
        // A bitmap still selected into a context cannot be deleted, so the old one goes back
        // before DeleteObject.
        SelectObject(memory, previous);
        result = CaptureResult::Ok;
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // The window may have gone while it was being drawn, so pixels copied by then are not reported
    // as a good picture.
    if (result == CaptureResult::Ok && !IsWindow(window))
        return CaptureResult::Closed;
    return result;
}

#else

std::vector<WindowInfo> listWindows() {
    return {};
}

WindowHandle findWindow(WindowMatch, const std::string&) {
    return nullptr;
}

std::string useRealPixels() {
    return "unaware";
}

// `picture` and `source` stay as the caller passed them.
CaptureResult captureWindow(WindowHandle, bool, const std::optional<Rect>&, Picture&, Size&) {
    return CaptureResult::Closed;
}

#endif

}  // namespace tools
