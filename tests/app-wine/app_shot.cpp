// A picture of a desktop window as it is on the screen, inside its frame, for
// the driver's program's screenshots: found by its exact title, captured
// with tamsell-publish's own capture code, written as PNG.
//
//   tamsell_app_shot TITLE OUT.png
//   tamsell_app_shot TITLE --count    prints "windows N": how many visible
//                                     top-level windows have that title
//   tamsell_app_shot TITLE --pick K   chooses "A window" in row K of the
//                                     window's Panels page, as a click does
//   tamsell_app_shot TITLE --click ID presses the button of that control id
//   tamsell_app_shot TITLE --text ID  prints the text of that control
//   tamsell_app_shot TITLE --close    closes that window (WM_CLOSE)
//   tamsell_app_shot TITLE --move X Y moves it, so that windows do not cover
//                                     one another
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_file.h"
#include "window_capture.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(
            stderr, "usage: tamsell_app_shot TITLE OUT.png|--count|--pick K|--click ID|--text ID|--close|--move X Y\n");
        return 2;
    }
    tools::useRealPixels();
    if (std::string(argv[2]) == "--count") {
        int count = 0;
        for (const tools::WindowInfo& window : tools::listWindows())
            count += window.visible && window.title == argv[1] ? 1 : 0;
        std::printf("windows %d\n", count);
        return 0;
    }
    const std::string mode = argv[2];
    if (mode == "--pick" || mode == "--close" || mode == "--move" || mode == "--click" || mode == "--text") {
        HWND top = nullptr;
        for (int tries = 0; tries < 100 && !top; ++tries) {
            top = static_cast<HWND>(tools::findWindow(tools::WindowMatch::Title, argv[1]));
            if (!top)
                Sleep(100);
        }
        if (!top) {
            std::fprintf(stderr, "no window \"%s\"\n", argv[1]);
            return 1;
        }
        if (mode == "--move" && argc == 5) {
            SetWindowPos(top, nullptr, std::atoi(argv[3]), std::atoi(argv[4]), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            std::printf("moved\n");
            return 0;
        }
        if (mode == "--close") {
            PostMessageW(top, WM_CLOSE, 0, 0);
            std::printf("closed\n");
            return 0;
        }
        // The row's "Shows" list: control id 1100 + 10 * (K - 1).
        struct Find {
            int id;
            HWND found;
        } find{mode == "--pick" ? 1100 + 10 * (argc > 3 ? std::atoi(argv[3]) - 1 : 0)
                                : (argc > 3 ? std::atoi(argv[3]) : 0),
               nullptr};
        EnumChildWindows(
            top,
            [](HWND child, LPARAM parameter) -> BOOL {
                auto* f = reinterpret_cast<Find*>(parameter);
                if (GetDlgCtrlID(child) != f->id)
                    return TRUE;
                f->found = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&find));
        if (!find.found) {
            std::fprintf(stderr, "no row list %d\n", find.id);
            return 1;
        }
        if (mode == "--click") {
            PostMessageW(GetParent(find.found), WM_COMMAND, MAKEWPARAM(find.id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(find.found));
            std::printf("clicked\n");
            return 0;
        }
        if (mode == "--text") {
            // WM_GETTEXT, not GetWindowText: another program's control is asked.
            const int length = int(SendMessageW(find.found, WM_GETTEXTLENGTH, 0, 0));
            std::wstring text(std::size_t(length) + 1, L'\0');
            SendMessageW(find.found, WM_GETTEXT, WPARAM(length + 1), reinterpret_cast<LPARAM>(text.data()));
            text.resize(std::size_t(length));
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, nullptr, 0, nullptr, nullptr);
            std::string out(std::size_t(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text.c_str(), length, out.data(), bytes, nullptr, nullptr);
            std::printf("%s\n", out.c_str());
            return 0;
        }
        SendMessageW(find.found, CB_SETCURSEL, 1, 0);
        PostMessageW(GetParent(find.found), WM_COMMAND, MAKEWPARAM(find.id, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(find.found));
        std::printf("picked\n");
        return 0;
    }
    tools::WindowHandle window = nullptr;
    for (int tries = 0; tries < 100 && !window; ++tries) {
        window = tools::findWindow(tools::WindowMatch::Title, argv[1]);
        if (!window)
            Sleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "no window \"%s\"\n", argv[1]);
        return 1;
    }
    // Painted before it is taken: the page may have been switched a moment ago.
    RedrawWindow(static_cast<HWND>(window), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    tools::Picture picture;
    tools::Size size{};
    if (tools::captureWindow(window, false, std::nullopt, picture, size) != tools::CaptureResult::Ok) {
        std::fprintf(stderr, "cannot capture \"%s\"\n", argv[1]);
        return 1;
    }
    std::string error;
    if (!tools::savePngFile(argv[2], picture, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("saved %ux%u\n", unsigned(picture.width), unsigned(picture.height));
    return 0;
}
