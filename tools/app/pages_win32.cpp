// The three pages of the main window: Panels (what each panel shows, its
// state, Recenter and Hide/Show), Bindings (buttons to actions) and Status
// (the layer's log read back, the doctor's checks, the log folder).
// clang-format off
#include <windows.h>  // before the headers that build on it
// clang-format on
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>

#include "app_win32.h"
#include "file_io.h"
#include "log_status.h"
#include "picker_win32.h"
#include "platform/user_documents.h"
#include "utf16.h"

namespace app {

namespace {

// Builds the controls of the three pages, fills them from AppState and turns clicks into changes
// of it. Control messages go from a page through pageProc to the main window, which hands them
// back to pageCommand and pageNotify; these find the control by its id or handle. Changes then go
// through applyPanel, setPaused or saveSettings, and the refresh functions write the state back
// into the controls. Those functions run on timers as well, so they touch a text only when it
// differs. createPages must run before any of them, since they use the handles it stores.
constexpr WORD kPauseId = 1090;
constexpr WORD kRowBase = 1100;  // + 10 * row: source, choose, recenter, hide
// pageCommand tests the row range first, and that range takes ten ids per panel from 1100. Ten
// panels would end at 1199; an eleventh would swallow the ids here.
constexpr WORD kBindList = 1200, kBindButton = 1201, kClearButton = 1202;
constexpr WORD kStatusRefresh = 1300, kRunChecks = 1301, kOpenFolder = 1302, kStartWithWindows = 1303;
constexpr WORD kStatusText = 1310;
constexpr wchar_t kPageClass[] = L"TamsellOverlayPage";

// The index in the combo box is cast to Source and back, so the order here must be that of the
// enum.
const wchar_t* const kSourceNames[] = {L"Nothing", L"A window", L"A picture file", L"A test colour"};

// Controls report to their direct parent, which is the page, so without this relay mainProc would
// see no click. The result is passed back so that the control gets the main window's answer.
LRESULT CALLBACK pageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
            // The main window decides; the page only holds the controls.
            return SendMessageW(GetParent(window), message, wParam, lParam);
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

void setText(HWND window, const std::string& text) {
    const std::wstring now = tools::wide(text);
    const int length = GetWindowTextLengthW(window);
    std::wstring before(std::size_t(length) + 1, L'\0');
    // GetWindowTextLengthW may give more than the real length. Cutting to the number of characters
    // copied keeps stray nulls out of the comparison, which would otherwise find a difference each
    // time.
    before.resize(std::size_t(GetWindowTextW(window, before.data(), length + 1)));
    if (now != before)  // unchanged text is not set again: no flicker, the scroll position kept
        SetWindowTextW(window, now.c_str());
}

// Gives the text of the Chosen column: a hint in brackets while something is still to be chosen,
// otherwise the window, the file name or the colour.
std::string choiceWords(const PanelSetting& setting) {
    switch (setting.source) {
        case Source::None:
            return "";
        case Source::Window:
            if (setting.windowTitle.empty() && setting.windowProgram.empty())
                return "(choose a window)";
            return "\"" + setting.windowTitle + "\"" +
                   (setting.windowProgram.empty() ? std::string() : " of " + setting.windowProgram);
        case Source::Image: {
            // Accepts both kinds of slash and keeps what follows the last: C:\pics\map.png becomes
            // map.png. A name without a slash is kept whole.
            const std::size_t slash = setting.image.find_last_of("\\/");
            return setting.image.empty() ? "(choose a picture)"
                                         : setting.image.substr(slash == std::string::npos ? 0 : slash + 1);
        }
        case Source::Color: {
            char text[16];
            // The mask limits the number to six hex digits, so 0xFF8000 gives #FF8000, and seven
            // characters plus the terminator fit the buffer.
            std::snprintf(text, sizeof text, "#%06X", unsigned(setting.color & 0xFFFFFF));
            return text;
        }
    }
    return "";
}

// Positions are for 96 DPI and makeControl scales them. The handles that are needed later go into
// state.rows, one entry per panel.
void createPanelsPage(AppState& state, HWND page) {
    makeControl(state, page, L"STATIC", L"Panel", SS_LEFT, 10, 8, 50, 18);
    makeControl(state, page, L"STATIC", L"Shows", SS_LEFT, 62, 8, 110, 18);
    makeControl(state, page, L"STATIC", L"Chosen", SS_LEFT, 260, 8, 250, 18);
    makeControl(state, page, L"STATIC", L"State", SS_LEFT, 516, 8, 250, 18);
    makeControl(state, page, L"STATIC", L"In the headset", SS_LEFT, 772, 8, 150, 18);
    for (unsigned i = 0; i < kPanelCount; ++i) {
        const int y = 32 + int(i) * 36;
        // Ids run in steps of ten: the row with i = 2 has 1120 for the source, 1121 for Choose,
        // 1122 for Recenter and 1123 for Hide/Show. pageCommand takes them apart again.
        const WORD id = WORD(kRowBase + i * 10);
        PanelRow& row = state.rows[i];
        makeControl(state, page, L"STATIC", (L"Panel " + std::to_wstring(i + 1)).c_str(), SS_LEFT, 10, y + 4, 50, 18);
        // For a combo box the height of 200 includes the opened list; the closed box sets its own
        // height.
        row.source = makeControl(state, page, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, 62, y, 110,
                                 200, id);
        for (const wchar_t* name : kSourceNames)
            SendMessageW(row.source, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        row.choose =
            makeControl(state, page, L"BUTTON", L"Choose...", BS_PUSHBUTTON | WS_TABSTOP, 178, y, 76, 24, id + 1);
        // SS_NOPREFIX shows an ampersand in a title or file name as it is, instead of underlining
        // the next letter.
        row.choice =
            makeControl(state, page, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, 260, y + 4, 250, 18);
        row.state =
            makeControl(state, page, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, 516, y + 4, 250, 18);
        row.recenter =
            makeControl(state, page, L"BUTTON", L"Recenter", BS_PUSHBUTTON | WS_TABSTOP, 772, y, 70, 24, id + 2);
        row.hide =
            makeControl(state, page, L"BUTTON", L"Hide/Show", BS_PUSHBUTTON | WS_TABSTOP, 846, y, 80, 24, id + 3);
    }
    // Leaves room for eight rows, at 32 + 8 * 36 + 6 = 326. The 8 is written out, so a larger
    // kPanelCount needs this changed too.
    state.pause = makeControl(state, page, L"BUTTON", L"Pause all (every picture withdrawn until unticked)",
                              BS_AUTOCHECKBOX | WS_TABSTOP, 10, 32 + 8 * 36 + 6, 400, 22, kPauseId);
}

void createBindingsPage(AppState& state, HWND page) {
    state.bindList = makeList(state, page, 10, 10, 600, 320, kBindList, L"Action", 240, L"Button", 340);
    int index = 0;
    // The rows follow the order of allActions(), and startBinding, pageCommand and
    // refreshBindingsPage use the row number as an index into it. Sorting the list would break
    // that.
    for (const Action& action : allActions()) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index++;
        // Held in a variable because pszText only points at the text, which must live until the
        // row is inserted.
        const std::wstring words = tools::wide(actionWords(action));
        item.pszText = const_cast<wchar_t*>(words.c_str());
        ListView_InsertItem(state.bindList, &item);
    }
    state.bindButton =
        makeControl(state, page, L"BUTTON", L"Bind...", BS_PUSHBUTTON | WS_TABSTOP, 620, 10, 110, 26, kBindButton);
    state.clearButton =
        makeControl(state, page, L"BUTTON", L"Clear", BS_PUSHBUTTON | WS_TABSTOP, 620, 44, 110, 26, kClearButton);
    makeControl(state, page, L"STATIC",
                L"Choose an action and press Bind, then press the button on the wheel, button box, pad or keyboard.",
                SS_LEFT, 620, 80, 300, 80);
    state.bindStatus = makeControl(state, page, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 10, 338, 900, 36);
    state.devices = makeControl(state, page, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 10, 378, 900, 20);
}

void createStatusPage(AppState& state, HWND page) {
    state.statusText =
        makeControl(state, page, L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER, 10,
                    10, 910, 330, kStatusText);
    makeControl(state, page, L"BUTTON", L"Refresh", BS_PUSHBUTTON | WS_TABSTOP, 10, 350, 90, 26, kStatusRefresh);
    makeControl(state, page, L"BUTTON", L"Run the checks", BS_PUSHBUTTON | WS_TABSTOP, 106, 350, 130, 26, kRunChecks);
    makeControl(state, page, L"BUTTON", L"Open the log folder", BS_PUSHBUTTON | WS_TABSTOP, 242, 350, 150, 26,
                kOpenFolder);
    state.startWithWindows = makeControl(state, page, L"BUTTON", L"Start with Windows (in the tray)",
                                         BS_AUTOCHECKBOX | WS_TABSTOP, 410, 352, 300, 22, kStartWithWindows);
    // The registry is read once, when the page is made; later the box changes only by a click.
    SendMessageW(state.startWithWindows, BM_SETCHECK, startsWithWindows() ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Gives the row number, or -1 when nothing is selected. Callers must test for that before using it
// as an index.
int selectedAction(AppState& state) {
    return ListView_GetNextItem(state.bindList, -1, LVNI_SELECTED);
}

// Only begins the capture. The button itself arrives later through pollInputEvents, which stores
// and saves the binding.
void startBinding(AppState& state) {
    const int index = selectedAction(state);
    if (index < 0) {
        state.bindMessage = "Choose an action in the list first.";
    } else {
        startCapture(state.bindings, allActions()[std::size_t(index)]);
        // refreshBindingsPage shows this message below the prompt during a capture, so the result
        // of an earlier binding has to go.
        state.bindMessage.clear();
    }
    refreshBindingsPage(state);
}

bool choosePicture(AppState& state, PanelSetting& setting) {
    wchar_t file[MAX_PATH * 2] = {};
    const std::wstring before = tools::wide(setting.image);
    // The buffer is both input and output: the dialog opens with the present picture and writes
    // the choice over it. lstrcpynW cuts a path that is too long and still terminates it.
    lstrcpynW(file, before.c_str(), ARRAYSIZE(file));
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = state.main;
    // Each entry is a description and a pattern, both ended by a null. The list ends with an empty
    // string, which the literal's own terminator supplies.
    dialog.lpstrFilter = L"Pictures (*.png, *.bmp)\0*.png;*.bmp\0All files\0*.*\0";
    dialog.lpstrFile = file;
    dialog.nMaxFile = ARRAYSIZE(file);
    dialog.lpstrTitle = L"A picture for the panel";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog))
        return false;
    setting.image = tools::utf8(file);
    return true;
}

bool chooseColour(AppState& state, PanelSetting& setting) {
    // Static, so the custom colours mixed in the dialog are still there the next time it opens in
    // this run.
    static COLORREF custom[16] = {};
    CHOOSECOLORW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = state.main;
    // A COLORREF holds red in the lowest byte, while the setting holds it in the highest. 0xFF8000
    // becomes RGB(255, 128, 0), which is 0x0080FF as a number; the lines after the dialog turn it
    // back.
    dialog.rgbResult = RGB((setting.color >> 16) & 0xFF, (setting.color >> 8) & 0xFF, setting.color & 0xFF);
    dialog.lpCustColors = custom;
    dialog.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!ChooseColorW(&dialog))
        return false;
    setting.color = (std::uint32_t(GetRValue(dialog.rgbResult)) << 16) |
                    (std::uint32_t(GetGValue(dialog.rgbResult)) << 8) | GetBValue(dialog.rgbResult);
    return true;
}

// Asks for what `source` needs (a window, a file, a colour) and applies it.
// Nothing changes when the driver cancels.
void choose(AppState& state, unsigned panel, Source source) {
    // Works on a copy, so a cancelled dialog leaves the stored setting alone. The copy keeps the
    // values of the other sources too: going from a picture to a colour and back opens the dialog
    // with the old picture.
    PanelSetting setting = state.settings.panels[panel - 1];
    bool chosen = true;
    switch (source) {
        case Source::None:
            break;
        case Source::Window: {
            std::string title = setting.windowTitle, program = setting.windowProgram;
            chosen = pickWindow(state, panel, title, program);
            if (chosen) {
                setting.windowTitle = title;
                setting.windowProgram = program;
            }
            break;
        }
        case Source::Image:
            chosen = choosePicture(state, setting);
            break;
        case Source::Color:
            chosen = chooseColour(state, setting);
            break;
    }
    if (chosen) {
        setting.source = source;
        applyPanel(state, panel, setting);
    } else {
        // The combo box already shows the source just picked; the refresh sets it back to the one
        // still in force.
        refreshPanelsPage(state);
    }
}

}  // namespace

// Takes sizes for 96 DPI and gives the control the shared font, without which it would use the old
// system font. For a child window the menu argument carries the id, hence the cast.
HWND makeControl(AppState& state, HWND parent, const wchar_t* type, const wchar_t* text, DWORD style, int x, int y,
                 int w, int h, WORD id) {
    HWND handle = CreateWindowExW(0, type, text, WS_CHILD | WS_VISIBLE | style, px(x), px(y), px(w), px(h), parent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), state.instance, nullptr);
    SendMessageW(handle, WM_SETFONT, WPARAM(state.font), TRUE);
    return handle;
}

HWND makeList(AppState& state, HWND parent, int x, int y, int w, int h, WORD id, const wchar_t* first, int firstWidth,
              const wchar_t* second, int secondWidth) {
    HWND list = makeControl(state, parent, WC_LISTVIEWW, L"",
                            LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, x, y, w, h, id);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = px(firstWidth);
    column.pszText = const_cast<wchar_t*>(first);
    ListView_InsertColumn(list, 0, &column);
    column.cx = px(secondWidth);
    column.pszText = const_cast<wchar_t*>(second);
    ListView_InsertColumn(list, 1, &column);
    return list;
}

// A class must be registered before its first window is created. The background is a system brush,
// which belongs to Windows and must not be deleted.
void registerWindowClass(AppState& state, const wchar_t* name, WNDPROC proc, HICON icon) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = state.instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = icon;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}

void createPages(AppState& state) {
    registerWindowClass(state, kPageClass, pageProc);
    // WS_EX_CONTROLPARENT lets IsDialogMessageW step into the page, so Tab reaches its controls.
    // The pages start hidden and tiny; layoutMain sizes them and showPage shows one.
    for (HWND& page : state.pages)
        page = CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 10, 10,
                               state.main, nullptr, state.instance, nullptr);
    createPanelsPage(state, state.pages[int(Page::Panels)]);
    createBindingsPage(state, state.pages[int(Page::Bindings)]);
    createStatusPage(state, state.pages[int(Page::Status)]);
}

void showPage(AppState& state, Page page) {
    // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so this is harmless when the tab was clicked and
    // necessary when the change came from the keyboard, the command line or another start.
    TabCtrl_SetCurSel(state.tab, int(page));
    for (int i = 0; i < 3; ++i)
        ShowWindow(state.pages[i], i == int(page) ? SW_SHOW : SW_HIDE);
    // These two pages are filled as they appear. Panels needs no call because its timer refreshes
    // it every half second, seen or not.
    if (page == Page::Status)
        refreshStatusPage(state);
    if (page == Page::Bindings)
        refreshBindingsPage(state);
}

void refreshPanelsPage(AppState& state) {
    for (unsigned k = 1; k <= kPanelCount; ++k) {
        const PanelSetting& setting = state.settings.panels[k - 1];
        PanelRow& row = state.rows[k - 1];
        // While the list is open the selection is left alone, or the timer would move it under the
        // driver's hand. CB_SETCURSEL sends no CBN_SELCHANGE, so setting it does not call choose.
        if (SendMessageW(row.source, CB_GETDROPPEDSTATE, 0, 0) == FALSE)
            SendMessageW(row.source, CB_SETCURSEL, WPARAM(setting.source), 0);
        EnableWindow(row.choose, setting.source != Source::None);
        setText(row.choice, choiceWords(setting));
        PublisherReport report = publisherReport(state.panels, k);
        // Changes only the report used for the words. A panel set to show nothing keeps its own
        // state, since there is no picture to pause.
        if (state.paused && setting.source != Source::None)
            report.state = PublisherReport::State::Paused;
        std::string words = panelStateWords(report);
        if (state.selection.panel == k)
            words += "  [selected]";
        setText(row.state, words);
    }
}

void refreshBindingsPage(AppState& state) {
    const std::map<std::string, std::string> controllers = connectedControllers(state.input);
    // A bound device that is missing from the connected controllers is marked as such. The
    // keyboard is not in that map and is left out of the test.
    auto nameOf = [&](const InputId& input) {
        auto found = controllers.find(input.device);
        std::string words = inputWords(input, found == controllers.end() ? std::string() : found->second);
        if (found == controllers.end() && input.device != "keyboard")
            words += " (not connected)";
        return words;
    };
    int index = 0;
    for (const Action& action : allActions()) {
        const InputId* input = bindingOf(state.bindings, action);
        std::wstring text = input ? tools::wide(nameOf(*input)) : L"";
        if (state.bindings.capturing == action)
            text = L"Press the button to bind...";
        wchar_t before[256] = {};
        // Reads the cell back and writes only a changed one, so a refresh after each event of a
        // capture does not make the whole list flicker.
        ListView_GetItemText(state.bindList, index, 1, before, 256);
        if (text != before)
            ListView_SetItemText(state.bindList, index, 1, const_cast<wchar_t*>(text.c_str()));
        ++index;
    }
    std::string status = state.bindMessage;
    // During a capture the prompt replaces the message. The button being pressed is added with the
    // action it already belongs to, and a message such as a refusal follows on a second line.
    if (state.bindings.capturing) {
        status = "Press the button to bind to \"" + actionWords(*state.bindings.capturing) + "\" (Escape cancels).";
        if (state.bindings.livePressed) {
            status += "  Pressed: " + nameOf(*state.bindings.livePressed);
            if (const Action* owner = actionOf(state.bindings, *state.bindings.livePressed))
                status += ", bound to \"" + actionWords(*owner) + "\"";
            status += ".";
        }
        if (!state.bindMessage.empty())
            status += "\n" + state.bindMessage;
    }
    setText(state.bindStatus, status);
    std::string devices;
    for (const auto& [id, name] : controllers)
        devices += (devices.empty() ? "" : ", ") + name;
    setText(state.devices, "Game controllers: " + (devices.empty() ? std::string("none found") : devices) +
                               ". The keyboard works whatever window has the focus.");
}

// Builds the whole text anew from the log and the stored check results. It runs when the page is
// shown, on Refresh, after the checks and every three seconds while visible. Lines end in \r\n
// because the edit control does not break on \n alone.
void refreshStatusPage(AppState& state) {
    const std::string folder = layerFolder();
    std::string text;
    if (folder.empty()) {
        text = "This account has no Documents folder that Windows can name, so the layer keeps no log.\r\n";
    } else {
        const std::string logPath = folder + kLogFileName;
        text = "What the layer says, from " + logPath + ":\r\n\r\n";
        std::vector<char> bytes;
        bool truncated = false;
        // At most 16u << 20 bytes, 16 MiB, are read, which bounds the work a long log can cause on
        // the window's thread.
        switch (readWholeFile(logPath, 16u << 20, bytes, truncated)) {
            case ReadOutcome::Missing:
                text += "There is no log yet: iRacing has not run with the overlay on this account.\r\n";
                break;
            case ReadOutcome::Unreadable:
                text += "The log could not be read.\r\n";
                break;
            case ReadOutcome::Read: {
                const LogStatus status = readLogStatus(bytes.data(), bytes.size());
                for (const StatusLine& line : describeStatus(status)) {
                    text += line.english + "\r\n";
                    if (!line.logged.empty())
                        text += "      the layer: " + line.logged + "\r\n";
                }
                break;
            }
        }
    }
    // The results of the last checks are kept in the state and added each time; otherwise the next
    // timer tick would wipe them from the page.
    if (!state.checksText.empty())
        text += "\r\nThe checks (as tamsell-doctor makes them):\r\n\r\n" + state.checksText;
    setText(state.statusText, text);
}

// True means that the id belongs to a page control, even when the notification needs no action.
// False sends the message on to DefWindowProcW.
bool pageCommand(AppState& state, WORD id, WORD code) {
    if (id >= kRowBase && id < kRowBase + 10 * kPanelCount) {
        // Id 1123 gives 23 / 10 + 1 = panel 3 and 23 % 10 = 3, its Hide/Show button.
        const unsigned panel = unsigned(id - kRowBase) / 10 + 1;
        const WORD which = WORD((id - kRowBase) % 10);
        PanelRow& row = state.rows[panel - 1];
        if (which == 0 && code == CBN_SELCHANGE) {
            const auto source = Source(SendMessageW(row.source, CB_GETCURSEL, 0, 0));
            choose(state, panel, source);
        } else if (which == 1 && code == BN_CLICKED) {
            // Choose opens the dialog for the source already set, which allows another window or
            // picture without touching the combo box.
            choose(state, panel, state.settings.panels[panel - 1].source);
        } else if ((which == 2 || which == 3) && code == BN_CLICKED) {
            std::string error;
            // The order names its panel directly, unlike runAction, which works from the
            // selection.
            const CommandOrder order{panel, which == 2 ? LayerCommand::Recenter : LayerCommand::HideShow};
            if (!sendOrder(state.panels, order, error))
                setNotice(state, "Panel " + std::to_string(panel) + ": " + error + ".");
        }
        return true;
    }
    switch (id) {
        case kPauseId:
            // An automatic check box has changed its mark before it sends BN_CLICKED, so
            // BM_GETCHECK gives the new state.
            if (code == BN_CLICKED)
                setPaused(state, SendMessageW(state.pause, BM_GETCHECK, 0, 0) == BST_CHECKED);
            return true;
        case kBindButton:
            if (code == BN_CLICKED)
                startBinding(state);
            return true;
        case kClearButton:
            if (code == BN_CLICKED && selectedAction(state) >= 0) {
                unbind(state.bindings, allActions()[std::size_t(selectedAction(state))]);
                // A capture still running is ended as well, or the next button pressed would be
                // bound right after the clearing.
                cancelCapture(state.bindings);
                state.settings.bindings = state.bindings.bindings;
                state.bindMessage = "Binding cleared.";
                saveSettings(state);
                refreshBindingsPage(state);
            }
            return true;
        case kStatusRefresh:
            if (code == BN_CLICKED)
                refreshStatusPage(state);
            return true;
        case kRunChecks:
            if (code == BN_CLICKED) {
                // The checks run on the window's own thread and nothing else is handled until they
                // return, so the wait cursor is shown meanwhile.
                HCURSOR before = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));
                state.checksText = runDoctorChecks();
                SetCursor(before);
                refreshStatusPage(state);
            }
            return true;
        case kOpenFolder:
            if (code == BN_CLICKED) {
                const std::wstring folder = tools::wide(layerFolder());
                if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES)
                    setNotice(state, "The log folder " + layerFolder() +
                                         " does not exist yet: iRacing has not run with the overlay.");
                else
                    ShellExecuteW(state.main, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            }
            return true;
        case kStartWithWindows:
            if (code == BN_CLICKED)
                setStartWithWindows(SendMessageW(state.startWithWindows, BM_GETCHECK, 0, 0) == BST_CHECKED);
            return true;
        default:
            return false;
    }
}

// A double click in the list does the same as the Bind button. On an empty part of the list
// nothing may be selected, and startBinding then asks for a choice.
bool pageNotify(AppState& state, const NMHDR& header) {
    if (header.hwndFrom == state.bindList && header.code == NM_DBLCLK) {
        startBinding(state);
        return true;
    }
    return false;
}

}  // namespace app
