// The Windows side of the driver's program: one static AppState, the main
// window with its three pages, the tray icon and the timers. Decisions are
// made by the portable parts (settings, bindings, commands, log status);
// this side only shows them and carries them out.
#pragma once

#include <windows.h>

#include <string>

#include "bindings.h"
#include "commands.h"
#include "input_win32.h"
#include "publisher_win32.h"
#include "settings.h"

namespace app {

inline constexpr wchar_t kWindowClass[] = L"TamsellOverlayApp";
inline constexpr wchar_t kWindowTitle[] = L"Tamsell Overlay";
// The second start's request to the first, as WM_COPYDATA text.
inline constexpr ULONG_PTR kForwardTag = 0x54534C41;  // "TSLA"

enum class Page { Panels, Bindings, Status };

struct PanelRow {
    HWND source = nullptr, choose = nullptr, choice = nullptr, state = nullptr, recenter = nullptr, hide = nullptr;
};

struct AppState {
    HINSTANCE instance = nullptr;
    HWND main = nullptr, tab = nullptr, notice = nullptr;
    HWND pages[3] = {};
    PanelRow rows[kPanelCount];
    HWND pause = nullptr;
    HWND bindList = nullptr, bindButton = nullptr, clearButton = nullptr, bindStatus = nullptr, devices = nullptr;
    HWND statusText = nullptr, startWithWindows = nullptr;
    HFONT font = nullptr;
    double scale = 1;  // the display's pixels per 1/96 inch

    std::string settingsPath;
    Settings settings;
    bool maySave = true;
    BindingState bindings;
    Selection selection;
    Panels panels;
    InputDevices* input = nullptr;
    bool paused = false;
    bool trayAdded = false;
    std::string bindMessage;
    std::string checksText;  // the last run of the doctor's checks
};

AppState& appState();

// Pixels for a length given at 96 DPI.
int px(int length);

// Registers a window class of the program's (its background, arrow cursor
// and, where given, icon).
void registerWindowClass(AppState& state, const wchar_t* name, WNDPROC proc, HICON icon = nullptr);

// A child control at a place given at 96 DPI, in the program's font.
HWND makeControl(AppState& state, HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, int x, int y,
                 int w, int h, WORD id = 0);
// A list of rows in two columns (widths at 96 DPI), one row chosen at a time.
HWND makeList(AppState& state, HWND parent, int x, int y, int w, int h, WORD id, const wchar_t* first, int firstWidth,
              const wchar_t* second, int secondWidth);

// The pages (pages_win32.cpp).
void createPages(AppState& state);
void showPage(AppState& state, Page page);
void refreshPanelsPage(AppState& state);
void refreshBindingsPage(AppState& state);
void refreshStatusPage(AppState& state);
// WM_COMMAND and WM_NOTIFY of the pages' controls; true when handled.
bool pageCommand(AppState& state, WORD id, WORD code);
bool pageNotify(AppState& state, const NMHDR& header);

// Shared by the pages and the main window.
void saveSettings(AppState& state);
void setNotice(AppState& state, const std::string& text);
void applyPanel(AppState& state, unsigned panel, const PanelSetting& setting);
void runAction(AppState& state, Action action);
void setPaused(AppState& state, bool paused);
void quitProgram(AppState& state);

// tamsell-doctor's checks run in this program: their lines and findings as
// text for the Status page.
std::string runDoctorChecks();

// The layer's folder in Documents, where its log is.
std::string layerFolder();

// The user's Run key value for starting with Windows (in the tray).
bool startsWithWindows();
void setStartWithWindows(bool on);

}  // namespace app
