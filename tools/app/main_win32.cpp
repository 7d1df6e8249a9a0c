// Tamsell Overlay.exe: the driver's program. One instance per user session;
// a second start hands its request (show, a page, quit) to the first and
// ends.
//
//   "Tamsell Overlay.exe" [--minimized] [--page panels|bindings|status]
//   "Tamsell Overlay.exe" --quit        the running one quits; waits for it
//   "Tamsell Overlay.exe" --log-folder  opens the layer's log folder
// clang-format off
#include <windows.h>  // before the headers that build on it
// clang-format on
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "app_win32.h"
#include "log_status.h"
#include "platform/user_documents.h"
#include "utf16.h"
#include "window_capture.h"

namespace app {

namespace {

// Takes the program from its command line to its message loop. wWinMain first settles which
// process does the work: a second start passes its request by WM_COPYDATA to the window of the
// first and ends. The process that stays keeps its data in the single AppState that appState()
// hands out, and mainProc turns window messages, tray clicks and three timers into calls on it.
// Instance, scale and font must be in that state before the main window is created, because
// WM_CREATE builds the pages from them. Quitting runs through quitProgram, and WM_DESTROY then
// lets go of timers, input devices and tray icon and ends the loop.
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT_PTR kInputTimer = 1, kRefreshTimer = 2, kStatusTimer = 3;
// These arrive in WM_COMMAND beside the ids of the page controls, so they must stay clear of those
// and fit in the 16 bits of LOWORD(wParam).
constexpr UINT kTrayShow = 40001, kTrayPause = 40002, kTrayQuit = 40003;
constexpr wchar_t kInstanceMutex[] = L"Local\\TamsellOverlayApp";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Tamsell Overlay";

// Stays 0 until wWinMain registers the message; mainProc tests for that, because 0 is also the
// number of WM_NULL.
UINT taskbarCreated = 0;

// Returns the path in UTF-8, or an empty string when Windows cannot name the roaming application
// data folder.
std::string settingsFile() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return {};
    return tools::utf8(folder) + "\\Tamsell Overlay\\companion.ini";
}

// GetModuleFileNameW returns the length without the terminator, so the resize cuts the
// 1040-character buffer to the path itself. A failed call returns 0 and gives an empty string.
std::wstring exePath() {
    std::wstring path(MAX_PATH * 4, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(length);
    return path;
}

// Both adds the icon and updates it: setPaused calls this again so that the tooltip follows
// state.paused. The window and uID together identify the icon, so removeTrayIcon must use the same
// pair.
void addTrayIcon(AppState& state) {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = state.main;
    icon.uID = 1;
    icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = kTrayMessage;
    icon.hIcon = LoadIconW(state.instance, MAKEINTRESOURCEW(1));
    lstrcpynW(icon.szTip, state.paused ? L"Tamsell Overlay (paused)" : L"Tamsell Overlay", ARRAYSIZE(icon.szTip));
    // A failed NIM_MODIFY leaves trayAdded true, since the icon was there before. A failed NIM_ADD
    // leaves it false, so the next call tries to add again.
    state.trayAdded = Shell_NotifyIconW(state.trayAdded ? NIM_MODIFY : NIM_ADD, &icon) != FALSE || state.trayAdded;
}

void removeTrayIcon(AppState& state) {
    if (!state.trayAdded)
        return;
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = state.main;
    icon.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    state.trayAdded = false;
}

// A window minimised to the tray is hidden but still iconic, and SW_SHOW would bring it back
// minimised. SW_RESTORE gives it its former size. A window hidden by WM_CLOSE is not iconic and
// only needs showing.
void bringForward(AppState& state) {
    ShowWindow(state.main, IsIconic(state.main) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(state.main);
}

void trayMenu(AppState& state) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayShow, L"Show");
    AppendMenuW(menu, MF_STRING | (state.paused ? MF_CHECKED : 0), kTrayPause, L"Pause all");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kTrayQuit, L"Quit");
    SetMenuDefaultItem(menu, kTrayShow, FALSE);
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when clicked beside.
    SetForegroundWindow(state.main);
    // Without TPM_RETURNCMD the choice is not returned here: it comes to mainProc as a WM_COMMAND
    // with lParam 0.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, state.main, nullptr);
    // The empty message makes the menu's owner switch tasks once more, which Windows asks of tray
    // menus; without it the next menu may close as soon as it opens.
    PostMessageW(state.main, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

// Runs in the first instance with the text that a second start sent. "quit" must return at once
// because the window is destroyed by then. A request that matches no page, such as "show", brings
// the window forward on the page it had.
void forwarded(AppState& state, const std::string& request) {
    if (request == "quit") {
        quitProgram(state);
        return;
    }
    bringForward(state);
    if (request == "page=panels")
        showPage(state, Page::Panels);
    else if (request == "page=bindings")
        showPage(state, Page::Bindings);
    else if (request == "page=status")
        showPage(state, Page::Status);
}

// Called by the 16 ms timer. Each event goes through feed, which tells whether it fired an action,
// ended a capture or did nothing; the page is redrawn at most once, after the last event.
void pollInputEvents(AppState& state) {
    flushOrders(state.panels);
    std::vector<InputEvent> events;
    pollInput(state.input, events);
    bool changed = false;
    for (const InputEvent& event : events) {
        // Read before feed, because feed may end the capture. The Nothing case needs the earlier
        // value: while a capture runs, even an event without a result can change the pressed
        // button that the page shows.
        const bool capturing = state.bindings.capturing.has_value();
        const Step step = feed(state.bindings, event);
        switch (step.kind) {
            case Step::Kind::Fired:
                runAction(state, step.action);
                break;
            case Step::Kind::Bound:
                state.bindMessage = actionWords(step.action) + ": " + inputWords(step.input) + ".";
                // The live bindings are copied into the settings first, since saveSettings writes
                // only what state.settings holds.
                state.settings.bindings = state.bindings.bindings;
                saveSettings(state);
                changed = true;
                break;
            case Step::Kind::Refused:
                state.bindMessage = inputWords(step.input) + " is bound to \"" + actionWords(step.boundTo) +
                                    "\" already. Press another button, or clear that binding first.";
                changed = true;
                break;
            case Step::Kind::Cancelled:
                state.bindMessage = "Binding cancelled.";
                changed = true;
                break;
            case Step::Kind::Nothing:
                changed = changed || capturing;
                break;
        }
    }
    if (changed)
        refreshBindingsPage(state);
}

// Gives the notice a strip at the bottom and the tab control the rest. At scale 1 and a client
// height of 560 the tab gets 520, and the notice starts at 524 with a height of 32.
void layoutMain(AppState& state) {
    RECT client{};
    GetClientRect(state.main, &client);
    const int noticeHeight = px(40);
    MoveWindow(state.tab, 0, 0, client.right, client.bottom - noticeHeight, TRUE);
    MoveWindow(state.notice, px(8), client.bottom - noticeHeight + px(4), client.right - px(16), noticeHeight - px(8),
               TRUE);
    RECT inside{0, 0, client.right, client.bottom - noticeHeight};
    // Shrinks the rectangle to the area inside the tabs. The pages are children of the main
    // window, not of the tab control, but the tab sits at 0,0, so the same coordinates hold for
    // both.
    TabCtrl_AdjustRect(state.tab, FALSE, &inside);
    for (HWND page : state.pages)
        MoveWindow(page, inside.left, inside.top, inside.right - inside.left, inside.bottom - inside.top, TRUE);
}

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    AppState& state = appState();
    // The second test matters when registration failed: taskbarCreated is then 0, and the WM_NULL
    // that trayMenu posts would be taken for an Explorer restart.
    if (message == taskbarCreated && taskbarCreated != 0) {
        // Explorer restarted: the tray lost its icons.
        state.trayAdded = false;
        addTrayIcon(state);
        return 0;
    }
    switch (message) {
        case WM_CREATE: {
            // CreateWindowExW has not returned yet, so the handle is stored here: createPages and
            // layoutMain below already read state.main.
            state.main = window;
            state.tab = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 10, 10,
                                        window, nullptr, state.instance, nullptr);
            state.notice = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 10, 10, window,
                                           nullptr, state.instance, nullptr);
            // The tab index is cast to Page and back, so the names must stand in the order of that
            // enum.
            const wchar_t* names[] = {L"Panels", L"Bindings", L"Status"};
            for (int i = 0; i < 3; ++i) {
                TCITEMW item{};
                item.mask = TCIF_TEXT;
                item.pszText = const_cast<wchar_t*>(names[i]);
                TabCtrl_InsertItem(state.tab, i, &item);
            }
            // Must come before layoutMain and showPage, which move and show the windows made here.
            createPages(state);
            SendMessageW(state.tab, WM_SETFONT, WPARAM(state.font), TRUE);
            SendMessageW(state.notice, WM_SETFONT, WPARAM(state.font), TRUE);
            layoutMain(state);
            showPage(state, Page::Panels);
            return 0;
        }
        case WM_SIZE:
            // Returns before layoutMain, so the controls are not squeezed into the empty client
            // area of a minimised window.
            if (wParam == SIZE_MINIMIZED) {
                ShowWindow(window, SW_HIDE);  // minimised to the tray
                return 0;
            }
            layoutMain(state);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
            // Windows sends this before WM_CREATE, so it may rely on nothing but the scale, which
            // wWinMain has set by then.
            info->ptMinTrackSize = {px(900), px(560)};
            return 0;
        }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->hwndFrom == state.tab && header->code == TCN_SELCHANGE) {
                showPage(state, Page(TabCtrl_GetCurSel(state.tab)));
                return 0;
            }
            if (pageNotify(state, *header))
                return 0;
            break;
        }
        case WM_COMMAND:
            // A menu choice has lParam 0 and a high word of 0, while a control puts its handle in
            // lParam. Whatever is not a tray command goes on to pageCommand.
            if (lParam == 0 && HIWORD(wParam) == 0) {
                switch (LOWORD(wParam)) {
                    case kTrayShow:
                        bringForward(state);
                        return 0;
                    case kTrayPause:
                        setPaused(state, !state.paused);
                        return 0;
                    case kTrayQuit:
                        quitProgram(state);
                        return 0;
                    default:
                        break;
                }
            }
            if (pageCommand(state, LOWORD(wParam), HIWORD(wParam)))
                return 0;
            break;
        case WM_TIMER:
            // The status page reads the log file on each refresh, so its timer works only while
            // that page can be seen. IsWindowVisible also looks at the parent and is false while
            // the program sits in the tray.
            if (wParam == kInputTimer)
                pollInputEvents(state);
            else if (wParam == kRefreshTimer)
                refreshPanelsPage(state);
            else if (wParam == kStatusTimer && IsWindowVisible(state.pages[int(Page::Status)]))
                refreshStatusPage(state);
            return 0;
        case kTrayMessage:
            // The icon uses the older tray protocol, in which lParam carries the mouse message
            // itself.
            switch (LOWORD(lParam)) {
                case WM_LBUTTONDBLCLK:
                case WM_LBUTTONUP:
                    bringForward(state);
                    return 0;
                case WM_RBUTTONUP:
                case WM_CONTEXTMENU:
                    trayMenu(state);
                    return 0;
                default:
                    return 0;
            }
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            // Requests are short words, so a foreign tag or more than 256 bytes is turned away
            // before the data is read.
            if (data->dwData != kForwardTag || data->cbData > 256)
                return FALSE;
            // The sender's bytes are valid only during this call and have no terminator, so they
            // are copied by their count.
            forwarded(state, std::string(static_cast<const char*>(data->lpData), data->cbData));
            return TRUE;
        }
        case WM_CLOSE:
            // Returning 0 keeps DefWindowProcW from destroying the window. quitProgram calls
            // DestroyWindow itself and so does not pass through here.
            ShowWindow(window, SW_HIDE);  // closing the window keeps the program in the tray
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // wParam is true only when the session really ends. Windows may end the process once
            // this returns, without a WM_DESTROY, so the pictures are withdrawn here.
            if (wParam)
                closePanels(state.panels);
            return 0;
        // The timers stop first, so no tick can poll the devices closed below. After quitProgram
        // the panels are closed already, so closePanels has to bear a second call.
        case WM_DESTROY:
            KillTimer(window, kInputTimer);
            KillTimer(window, kRefreshTimer);
            KillTimer(window, kStatusTimer);
            closePanels(state.panels);
            closeInputDevices(state.input);
            state.input = nullptr;
            removeTrayIcon(state);
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Hands `request` to the running instance. False when none answers.
bool forward(const std::string& request, DWORD* processId) {
    HWND other = nullptr;
    // The first instance may be starting: its window comes a moment later.
    for (int tries = 0; tries < 50 && !other; ++tries) {
        other = FindWindowW(kWindowClass, nullptr);
        if (!other)
            Sleep(100);
    }
    if (!other)
        return false;
    // Asked before the message is sent: a "quit" destroys the window, and its handle would then no
    // longer lead to the process that wWinMain waits for.
    if (processId)
        GetWindowThreadProcessId(other, processId);
    // The first instance may bring itself forward: let it take the focus.
    DWORD otherId = 0;
    GetWindowThreadProcessId(other, &otherId);
    AllowSetForegroundWindow(otherId);
    // The size leaves out the terminator, and the receiver builds its string from cbData. The cast
    // only satisfies the field's type; Windows hands the other process a copy.
    COPYDATASTRUCT data{kForwardTag, DWORD(request.size()), const_cast<char*>(request.data())};
    DWORD_PTR answer = 0;
    return SendMessageTimeoutW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                               &answer) != 0;
}

}  // namespace

// Built on the first call and kept until the process ends. A window procedure gets no pointer of
// ours, so mainProc and px reach the state through here.
AppState& appState() {
    static AppState state;
    return state;
}

// Scales a length designed for 96 DPI and rounds to the nearest pixel: at scale 1.25, 18 becomes
// 22.5 and then 23. The added half rounds properly only for lengths of zero or more.
int px(int length) {
    return int(length * appState().scale + 0.5);
}

void setNotice(AppState& state, const std::string& text) {
    SetWindowTextW(state.notice, tools::wide(text).c_str());
}

// maySave comes from loading the settings; when it is false nothing is written and no notice
// appears. After a failed write the change still holds in memory for this run.
void saveSettings(AppState& state) {
    if (!state.maySave)
        return;
    std::string error;
    if (!saveSettingsFile(state.settingsPath, state.settings, error))
        setNotice(state, "The settings could not be saved: " + error);
}

// Panels are numbered from 1 and the settings array from 0. The setting is stored and saved during
// a pause too, so that setPaused can start the publisher from it on resuming.
void applyPanel(AppState& state, unsigned panel, const PanelSetting& setting) {
    state.settings.panels[panel - 1] = setting;
    saveSettings(state);
    if (state.paused)
        stopPublisher(state.panels, panel);
    else
        startPublisher(state.panels, panel, setting);
    refreshPanelsPage(state);
}

// First notes which panels are publishing, then lets ordersFor turn the action, the selection and
// that list into orders. Each failed order replaces the notice, so the last failure is the one
// that stays.
void runAction(AppState& state, Action action) {
    std::array<bool, kPanelCount> live{};
    for (unsigned k = 1; k <= kPanelCount; ++k)
        live[k - 1] = publisherReport(state.panels, k).state == PublisherReport::State::Publishing;
    for (const CommandOrder& order : ordersFor(action, state.selection, live)) {
        std::string error;
        if (!sendOrder(state.panels, order, error))
            setNotice(state, actionWords(action) + " did not reach the layer: " + error + ".");
    }
}

// Reached from the tray menu and from the check box. The flag is set first because addTrayIcon and
// refreshPanelsPage read it. Nothing is saved here, so the pause does not reach the settings file.
void setPaused(AppState& state, bool paused) {
    state.paused = paused;
    for (unsigned k = 1; k <= kPanelCount; ++k) {
        if (paused)
            stopPublisher(state.panels, k);
        else
            startPublisher(state.panels, k, state.settings.panels[k - 1]);
    }
    if (state.pause)
        SendMessageW(state.pause, BM_SETCHECK, paused ? BST_CHECKED : BST_UNCHECKED, 0);
    addTrayIcon(state);
    setNotice(state, paused ? "Paused: every picture is withdrawn until you resume (tray menu, Pause all)."
                            : "Publishing again.");
    refreshPanelsPage(state);
}

// DestroyWindow works only on the thread that made the window, so this must be called from there;
// mainProc finishes the shutdown in WM_DESTROY.
void quitProgram(AppState& state) {
    // Pictures first: the panels go before the window does.
    closePanels(state.panels);
    DestroyWindow(state.main);
}

std::string layerFolder() {
    // The layer's own lookup, so the program looks where the layer writes.
    // Without a Documents folder the layer writes nothing, and a bare
    // kOverlayFolderName would name a folder at the root of the drive.
    const std::string documents = platform::userDocumentsFolder();
    return documents.empty() ? std::string() : documents + kOverlayFolderName;
}

// Only the presence of a string value counts; the command in it is not compared with this
// program's path.
bool startsWithWindows() {
    wchar_t value[MAX_PATH * 4] = {};
    DWORD size = sizeof value;
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS;
}

void setStartWithWindows(bool on) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    if (on) {
        // The quotes keep a path with spaces in one piece, and --minimized starts the program in
        // the tray.
        const std::wstring command = L"\"" + exePath() + L"\" --minimized";
        // The registry counts bytes and wants the terminator included: a command of 30 characters
        // is stored as 62 bytes.
        RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       DWORD((command.size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, kRunValue);
    }
    RegCloseKey(key);
}

}  // namespace app

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    using namespace app;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool quit = false, minimized = false, logFolder = false;
    std::string page;
    // Starts at 1 because argv[0] is the program. --page takes the argument after it and steps
    // over it; without one it is ignored, as unknown arguments are.
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--quit")
            quit = true;
        else if (arg == L"--minimized")
            minimized = true;
        else if (arg == L"--log-folder")
            logFolder = true;
        else if (arg == L"--page" && i + 1 < argc)
            page = tools::utf8(argv[++i]);
    }
    LocalFree(argv);

    // Handled before the mutex is created, so it works the same whether or not an instance is
    // running, and never becomes that instance.
    if (logFolder) {
        // The Start menu's "Log folder": each driver's own Documents.
        const std::wstring folder = tools::wide(layerFolder());
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            MessageBoxW(
                nullptr,
                (L"The log folder " + folder + L" does not exist yet: iRacing has not run with the overlay.").c_str(),
                kWindowTitle, MB_OK | MB_ICONINFORMATION);
            return 1;
        }
        ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
    }

    // Nobody needs to own the mutex: that the name exists is the signal. CreateMutexW succeeds for
    // a second process too and tells the difference only through GetLastError, which must be read
    // before any other call.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
    const bool another = mutex && GetLastError() == ERROR_ALREADY_EXISTS;
    if (quit) {
        // For the setup and scripts: ask the running instance to quit as
        // its Quit does, and wait until it has (its pictures withdrawn).
        DWORD processId = 0;
        if (!another || !forward("quit", &processId))
            return 0;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
        const bool ended = !process || WaitForSingleObject(process, 15000) == WAIT_OBJECT_0;
        if (process)
            CloseHandle(process);
        // A script sees 1 when the process was still running after 15 seconds.
        return ended ? 0 : 1;
    }
    if (another) {
        forward(page.empty() ? "show" : "page=" + page, nullptr);
        return 0;
    }

    AppState& state = appState();
    state.instance = instance;
    // Comes before the DPI is read, because Windows reports 96 to a process that is not DPI aware,
    // whatever the screen has.
    tools::useRealPixels();
    HDC screen = GetDC(nullptr);
    // 96 DPI is scale 1. At 144 DPI the scale is 1.5, and px(960) makes the window 1440 pixels
    // wide.
    state.scale = GetDeviceCaps(screen, LOGPIXELSY) / 96.0;
    ReleaseDC(nullptr, screen);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    state.font = CreateFontIndirectW(&metrics.lfMessageFont);
    taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

    state.settingsPath = settingsFile();
    LoadedSettings loaded = loadSettingsFile(state.settingsPath);
    state.settings = loaded.settings;
    state.maySave = loaded.maySave;
    // The bindings exist twice: this copy is the one that input is matched against, the one in the
    // settings is what gets saved. Whoever changes the first must copy it back before saving.
    state.bindings.bindings = loaded.settings.bindings;

    registerWindowClass(state, kWindowClass, mainProc, LoadIconW(instance, MAKEINTRESOURCEW(1)));
    // WM_CREATE runs inside this call, so the tab, the notice and the pages exist when it returns.
    // The notice and the refreshes below depend on that.
    HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  px(960), px(600), nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    state.input = openInputDevices(window);
    addTrayIcon(state);
    for (unsigned k = 1; k <= kPanelCount; ++k)
        startPublisher(state.panels, k, state.settings.panels[k - 1]);
    if (!loaded.message.empty())
        setNotice(state, loaded.message);
    SetTimer(window, kInputTimer, 16, nullptr);
    SetTimer(window, kRefreshTimer, 500, nullptr);
    SetTimer(window, kStatusTimer, 3000, nullptr);
    refreshPanelsPage(state);
    refreshBindingsPage(state);
    // WM_CREATE has already chosen Panels, so "panels" or an unknown name needs no branch.
    if (page == "bindings")
        showPage(state, Page::Bindings);
    else if (page == "status")
        showPage(state, Page::Status);
    if (!minimized) {
        // WM_SIZE hides a minimised window in the tray, so a shortcut set to run minimised gets a
        // normal window; only --minimized starts hidden.
        ShowWindow(window, show == SW_SHOWMINIMIZED || show == SW_MINIMIZE ? SW_SHOWNORMAL : show);
        UpdateWindow(window);
    }

    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and the comparison ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Ctrl+Tab and the dialog keys between the controls.
        if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && (GetKeyState(VK_CONTROL) & 0x8000) != 0 &&
            GetAncestor(message.hwnd, GA_ROOT) == window) {
            // Adding 2 modulo 3 is one step back: from tab 0 with Shift, (0 + 2) % 3 is tab 2.
            // Handled before IsDialogMessageW, which would use the Tab key to move the focus.
            const int next = (TabCtrl_GetCurSel(state.tab) + ((GetKeyState(VK_SHIFT) & 0x8000) ? 2 : 1)) % 3;
            showPage(state, Page(next));
            continue;
        }
        // True means the message has been dealt with already; dispatching it as well would handle
        // it twice.
        if (IsDialogMessageW(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The controls do not own the font, so it may go only now that the window and its controls are
    // gone.
    DeleteObject(state.font);
    if (mutex)
        CloseHandle(mutex);
    return 0;
}
