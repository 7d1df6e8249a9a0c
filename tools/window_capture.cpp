/*
 * Finds a top-level desktop window by title, class or program name and copies its pixels into a
 * 32-bit picture. The search hands a small state struct through the system's window enumeration,
 * and the handle it yields is what the capture takes. A capture measures the window, clips the
 * crop to it, renders the full window into a memory bitmap, then copies out just the wanted part.
 * Since a window can vanish at any moment, its existence is tested both before and after the work.
 * Outside Windows, stubs find nothing and report the window as closed.
 */
#include "window_capture.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

// Converts in two passes: the first call only measures, the second fills. The byte length is
// passed explicitly, so the count includes no terminator. Empty input or a failed conversion gives
// an empty string.
std::wstring wide(const std::string& utf8) {
    int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(std::size_t(count > 0 ? count : 0), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), count);
    return text;
}

// Carries the query into visitWindow and the result back out, through the single LPARAM that
// EnumWindows forwards.
struct Search {
    WindowMatch match;
    std::wstring text;
    HWND found = nullptr;
};

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// Returns the file name without its directory, or an empty string when the process can't be opened
// or queried, so such a window simply fails to match a non-empty name.
std::wstring programName(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 2];
    // In characters, not bytes: capacity going in, length without the terminator coming out.
    DWORD length = DWORD(sizeof path / sizeof path[0]);
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &length)) {
        name.assign(path, length);
        std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name.erase(0, slash + 1);
    }
    CloseHandle(process);
    return name;
}

// Returning TRUE moves on to the next window; FALSE ends the enumeration, which is what makes the
// first match win.
BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    if (!IsWindowVisible(window))
        return TRUE;
    bool match = false;
    switch (search->match) {
        case WindowMatch::Title: {
            int length = GetWindowTextLengthW(window);
            // Comparing lengths first avoids fetching most titles, and an empty search text never
            // matches an untitled window.
            if (length == int(search->text.size()) && length > 0) {
                std::wstring title(std::size_t(length) + 1, L'\0');
                int got = GetWindowTextW(window, title.data(), length + 1);
                title.resize(std::size_t(got > 0 ? got : 0));
                match = title == search->text;
            }
            break;
        }
        case WindowMatch::Class: {
            // Window class names have at most 256 characters, plus the terminator.
            wchar_t name[257];
            int got = GetClassNameW(window, name, 257);
            match = got > 0 && std::wstring(name, std::size_t(got)) == search->text;
            break;
        }
        case WindowMatch::Process:
            // The owner test runs first, so owned windows such as dialogs are skipped without
            // opening their process.
            match = GetWindow(window, GW_OWNER) == nullptr && sameIgnoringCase(programName(window), search->text);
            break;
    }
    if (!match)
        return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

WindowHandle findWindow(WindowMatch match, const std::string& text) {
    Search search{match, wide(text)};
    // EnumWindows returns only after the last callback, so pointing it at a local is fine.
    EnumWindows(visitWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void useRealPixels() {
    SetProcessDPIAware();
}

CaptureResult captureWindow(WindowHandle handle, bool wholeWindow, const std::optional<Rect>& crop, Picture& picture,
                            Size& source) {
    HWND window = static_cast<HWND>(handle);
    if (!IsWindow(window))
        return CaptureResult::Closed;
    if (IsIconic(window))
        return CaptureResult::Minimised;
    RECT rect{};
    if (!(wholeWindow ? GetWindowRect(window, &rect) : GetClientRect(window, &rect)))
        return IsWindow(window) ? CaptureResult::Empty : CaptureResult::Closed;
    const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return CaptureResult::Empty;
    // Set before the crop is checked, so the caller learns the window's size even when the crop
    // lies outside it.
    source = {std::uint32_t(width), std::uint32_t(height)};

    Rect part{0, 0, std::uint32_t(width), std::uint32_t(height)};
    if (crop) {
        // Must precede the subtractions below, which are unsigned and would wrap if the crop began
        // past the edge.
        if (crop->x >= part.width || crop->y >= part.height)
            return CaptureResult::Empty;
        // In a window 800 wide, a crop at x 700 with width 200 is cut to 100.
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
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    CaptureResult result = CaptureResult::Empty;
    if (memory && bitmap && bits) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        // PrintWindow asks the window (through the compositor where there
        // is one) to draw itself, so a covered window still shows. Programs
        // that draw nothing for it leave the fresh bitmap all zero: then
        // copy from the screen instead.
        bool printed = PrintWindow(window, memory, PW_RENDERFULLCONTENT | (wholeWindow ? 0 : PW_CLIENTONLY)) != 0;
        // GDI may batch its drawing, so flush before reading the bitmap's memory directly.
        GdiFlush();
        if (printed) {
            const auto* p = static_cast<const std::uint8_t*>(bits);
            // A successful call isn't enough: at least one non-zero byte must be found, and the
            // scan stops at the first.
            printed = false;
            for (std::size_t i = 0; i < bytes && !printed; ++i)
                printed = p[i] != 0;
        }
        if (!printed) {
            // The chosen DC has the same origin and extent as the rectangle measured above, so
            // both copies start at 0, 0.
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
            // Rows of 32-bit pixels need no padding, so the stride is width * 4. With width 800
            // and a crop at x 10, y 2, the first row starts at byte (2 * 800 + 10) * 4 = 6440.
            const std::uint8_t* from = rows + ((std::size_t(part.y) + y) * std::size_t(width) + part.x) * 4;
            std::uint8_t* to = picture.bgra.data() + std::size_t(y) * part.width * 4;
            std::memcpy(to, from, std::size_t(part.width) * 4);
            for (std::uint32_t x = 0; x < part.width; ++x)
                to[std::size_t(x) * 4 + 3] = 255;
        }
        // A bitmap can't be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(memory, previous);
        result = CaptureResult::Ok;
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // The window may have closed during the copy; the picture has then been overwritten already,
    // but the result says Closed.
    if (result == CaptureResult::Ok && !IsWindow(window))
        return CaptureResult::Closed;
    return result;
}

#else

WindowHandle findWindow(WindowMatch, const std::string&) {
    return nullptr;
}

void useRealPixels() {}

CaptureResult captureWindow(WindowHandle, bool, const std::optional<Rect>&, Picture&, Size&) {
    return CaptureResult::Closed;
}

#endif

}  // namespace tools
