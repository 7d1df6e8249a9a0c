/*
 * Runs a modal list of windows on the caller's thread: pickWindow builds it, fillList puts in the
 * candidates, and a nested message loop runs until finish clears open. The state is a Picker on
 * pickWindow's stack, which pickerProc reaches through current, so only one picker can be open at
 * a time. A row number in the list is also the index into windows and into images, so none of the
 * three may be reordered alone. A timer redraws the thumbnails once a second.
 */
#include "picker_win32.h"

// clang-format off
#include <windows.h>  // before the headers that build on it
// clang-format on
#include <commctrl.h>

#include <vector>

#include "image_file.h"
#include "utf16.h"
#include "window_capture.h"

namespace app {

namespace {

constexpr wchar_t kPickerClass[] = L"TamsellOverlayPicker";
// The buttons carry the standard ids because IsDialogMessageW reports Enter and Esc as WM_COMMAND
// with such ids; pickerProc then handles keys and clicks alike.
constexpr WORD kList = 10, kUse = IDOK, kCancel = IDCANCEL;
constexpr UINT_PTR kThumbnailTimer = 1;
constexpr int kThumbWidth = 96, kThumbHeight = 54;

struct Picker {
    HWND window = nullptr, list = nullptr;
    HIMAGELIST images = nullptr;
    std::vector<tools::WindowInfo> windows;
    bool open = true;
    // Tells a choice from a cancel, as open is false after both.
    bool chosen = false;
    std::string title, program;
};

Picker* current = nullptr;

// The window's picture, scaled into the thumbnail keeping its aspect.
HBITMAP thumbnail(HWND source, int width, int height) {
    tools::Picture picture;
    tools::Size size{};
    // Without a usable capture the caller still gets a bitmap to own, showing just the background
    // colour.
    const bool captured =
        tools::captureWindow(source, false, std::nullopt, picture, size) == tools::CaptureResult::Ok &&
        picture.width > 0 && picture.height > 0;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made from the screen DC, since a fresh memory DC holds a monochrome bitmap and would give a
    // monochrome one.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ before = SelectObject(memory, bitmap);
    RECT all{0, 0, width, height};
    FillRect(memory, &all, GetSysColorBrush(COLOR_3DSHADOW));
    if (captured) {
        // The smaller ratio makes both sides fit. A 768 x 216 picture in 96 x 54 gets 0.125, is
        // drawn 96 x 27 and starts 13 pixels down. The floor of 1 keeps a very thin picture from
        // vanishing.
        double fit = std::min(double(width) / picture.width, double(height) / picture.height);
        const int w = std::max(1, int(picture.width * fit)), h = std::max(1, int(picture.height * fit));
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = LONG(picture.width);
        // A negative height means the rows run from top to bottom; a positive one would draw the
        // picture upside down.
        info.bmiHeader.biHeight = -LONG(picture.height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetStretchBltMode(memory, HALFTONE);
        StretchDIBits(memory, (width - w) / 2, (height - h) / 2, w, h, 0, 0, int(picture.width), int(picture.height),
                      picture.bgra.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    }
    // The bitmap has to leave the DC before the image list functions can use it.
    SelectObject(memory, before);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

void refreshThumbnails(Picker& picker) {
    for (std::size_t i = 0; i < picker.windows.size(); ++i) {
        HBITMAP bitmap = thumbnail(static_cast<HWND>(picker.windows[i].handle), px(kThumbWidth), px(kThumbHeight));
        // The image list copies the pixels, so the bitmap is deleted at once; otherwise one would
        // leak per window per second.
        ImageList_Replace(picker.images, int(i), bitmap, nullptr);
        DeleteObject(bitmap);
    }
    // Replacing an image does not repaint the list by itself.
    InvalidateRect(picker.list, nullptr, FALSE);
}

void fillList(Picker& picker) {
    const DWORD self = GetCurrentProcessId();
    for (const tools::WindowInfo& window : tools::listWindows()) {
        DWORD owner = 0;
        GetWindowThreadProcessId(static_cast<HWND>(window.handle), &owner);
        // Skips hidden, owned, untitled and zero-width windows, and those of this process, so the
        // program's own windows cannot be chosen.
        if (!window.visible || window.owned || window.title.empty() || owner == self || window.size.width == 0)
            continue;
        picker.windows.push_back(window);
    }
    for (std::size_t i = 0; i < picker.windows.size(); ++i) {
        // ImageList_Replace needs an existing entry, so each row first gets a blank image; the
        // refresh at the end fills in the pictures.
        HBITMAP blank = thumbnail(nullptr, px(kThumbWidth), px(kThumbHeight));
        ImageList_Add(picker.images, blank, nullptr);
        DeleteObject(blank);
        const std::wstring title = tools::wide(picker.windows[i].title);
        const std::wstring program = tools::wide(picker.windows[i].program);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = int(i);
        item.iImage = int(i);
        item.pszText = const_cast<wchar_t*>(title.c_str());
        ListView_InsertItem(picker.list, &item);
        ListView_SetItemText(picker.list, int(i), 1, const_cast<wchar_t*>(program.c_str()));
    }
    refreshThumbnails(picker);
}

// Ends the picker from a button, a double click or the close box. With use set but no row selected
// it does nothing and the picker stays open. The selection is read before DestroyWindow, which
// takes the list with it.
void finish(Picker& picker, bool use) {
    const int index = ListView_GetNextItem(picker.list, -1, LVNI_SELECTED);
    if (use && index < 0)
        return;
    if (use) {
        picker.chosen = true;
        picker.title = picker.windows[std::size_t(index)].title;
        picker.program = picker.windows[std::size_t(index)].program;
    }
    picker.open = false;
    DestroyWindow(picker.window);
}

LRESULT CALLBACK pickerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Picker* picker = current;
    switch (message) {
        case WM_TIMER:
            if (picker && wParam == kThumbnailTimer)
                refreshThumbnails(*picker);
            return 0;
        case WM_COMMAND:
            if (picker && (LOWORD(wParam) == kUse || LOWORD(wParam) == kCancel))
                finish(*picker, LOWORD(wParam) == kUse);
            return 0;
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (picker && header->hwndFrom == picker->list && header->code == NM_DBLCLK)
                finish(*picker, true);
            return 0;
        }
        case WM_CLOSE:
            if (picker)
                finish(*picker, false);
            return 0;
        // DestroyWindow sends this before it returns. Clearing open here also ends the loop if the
        // window goes away without finish.
        case WM_DESTROY:
            KillTimer(window, kThumbnailTimer);
            if (picker)
                picker->open = false;
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace

bool pickWindow(AppState& state, unsigned panel, std::string& title, std::string& program) {
    static bool registered = false;
    if (!registered) {
        registerWindowClass(state, kPickerClass, pickerProc);
        registered = true;
    }
    Picker picker;
    // Set before the window is created, because pickerProc has no other way to its state.
    current = &picker;
    const std::wstring caption = L"Choose a window for panel " + std::to_wstring(panel);
    RECT owner{};
    GetWindowRect(state.main, &owner);
    picker.window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kPickerClass, caption.c_str(),
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU, owner.left + px(40), owner.top + px(40),
                                    px(660), px(480), state.main, nullptr, state.instance, nullptr);
    picker.list = makeList(state, picker.window, 10, 10, 630, 380, kList, L"Window", 420, L"Program", 180);
    picker.images = ImageList_Create(px(kThumbWidth), px(kThumbHeight), ILC_COLOR32, 8, 8);
    ListView_SetImageList(picker.list, picker.images, LVSIL_SMALL);
    makeControl(state, picker.window, L"BUTTON", L"Use this window", BS_DEFPUSHBUTTON | WS_TABSTOP, 400, 400, 130, 28,
                kUse);
    makeControl(state, picker.window, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 540, 400, 100, 28, kCancel);
    fillList(picker);
    // Preselects the panel's present window by title alone; of several with the same title, the
    // first row wins.
    for (std::size_t i = 0; i < picker.windows.size(); ++i)
        if (picker.windows[i].title == title) {
            ListView_SetItemState(picker.list, int(i), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            break;
        }
    SetTimer(picker.window, kThumbnailTimer, 1000, nullptr);
    // Disabling the main window is what makes the picker modal: the loop below still dispatches
    // the main window's messages, but it takes no mouse or keyboard input.
    EnableWindow(state.main, FALSE);
    ShowWindow(picker.window, SW_SHOW);
    SetFocus(picker.list);
    MSG message;
    while (picker.open && GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(picker.window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    EnableWindow(state.main, TRUE);
    // The picker was destroyed while its owner was still disabled, so Windows may have activated
    // some other window.
    SetForegroundWindow(state.main);
    ImageList_Destroy(picker.images);
    current = nullptr;
    // After a cancel the caller's title and program keep their old values.
    if (picker.chosen) {
        title = picker.title;
        program = picker.program;
    }
    return picker.chosen;
}

}  // namespace app
