// Polls the keyboard, the four XInput slots and the DirectInput controllers, and turns what is
// held into press and release events. Each reader builds the set of names now down and hands it to
// compare, which sets it against the shared set `down`; `baselined` tells which devices have been
// looked at before. openInputDevices comes first, pollInput is then called again and again, and
// closeInputDevices ends it. When a library or its function cannot be found, its pointer stays
// null and that reader is skipped while the others go on.
#define DIRECTINPUT_VERSION 0x0800
#include "input_win32.h"

// clang-format off
#include <windows.h>  // before the headers that build on it
// clang-format on
#include <dinput.h>
#include <xinput.h>

#include <cstdio>

#include "utf16.h"

namespace app {

namespace {

struct KeyName {
    int key;
    const char* name;
};

// The keys a driver binds, by the names the settings file uses. Shift,
// Ctrl, Alt and the Windows keys are left out: they belong to chords.
const KeyName kKeyNames[] = {
    {VK_ESCAPE, "Escape"},     {VK_SPACE, "Space"},        {VK_RETURN, "Enter"},    {VK_TAB, "Tab"},
    {VK_BACK, "Backspace"},    {VK_INSERT, "Insert"},      {VK_DELETE, "Delete"},   {VK_HOME, "Home"},
    {VK_END, "End"},           {VK_PRIOR, "PageUp"},       {VK_NEXT, "PageDown"},   {VK_UP, "Up"},
    {VK_DOWN, "Down"},         {VK_LEFT, "Left"},          {VK_RIGHT, "Right"},     {VK_PAUSE, "Pause"},
    {VK_SCROLL, "ScrollLock"}, {VK_ADD, "NumAdd"},         {VK_SUBTRACT, "NumSub"}, {VK_MULTIPLY, "NumMul"},
    {VK_DIVIDE, "NumDiv"},     {VK_DECIMAL, "NumDecimal"}, {VK_OEM_MINUS, "Minus"}, {VK_OEM_PLUS, "Plus"},
    {VK_OEM_COMMA, "Comma"},   {VK_OEM_PERIOD, "Period"},
};

// Both the general and the left and right codes are listed, because one Shift key sets VK_SHIFT
// and VK_LSHIFT or VK_RSHIFT together. Caps Lock and Num Lock are left out as well.
bool isModifier(int key) {
    switch (key) {
        case VK_SHIFT:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_CONTROL:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_MENU:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
            return true;
        default:
            return false;
    }
}

// A prefix and a number, e.g. "F9", "button12".
std::string numbered(const char* prefix, int number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", prefix, number);
    return text;
}

// Letters and digits have key codes equal to their ASCII characters, so the code is the name. F9
// is VK_F1 + 8 and becomes "F9". A key that no rule or table entry covers still gets a name of its
// own from its code, such as "vk186", so it can be bound too.
std::string keyName(int key) {
    if (key >= VK_F1 && key <= VK_F24)
        return numbered("F", key - VK_F1 + 1);
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, char(key));
    if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9)
        return numbered("Num", key - VK_NUMPAD0);
    for (const KeyName& entry : kKeyNames)
        if (entry.key == key)
            return entry.name;
    return numbered("vk", key);
}

struct PadButton {
    WORD mask;
    const char* name;
};
const PadButton kPadButtons[] = {
    {XINPUT_GAMEPAD_DPAD_UP, "Up"},
    {XINPUT_GAMEPAD_DPAD_DOWN, "Down"},
    {XINPUT_GAMEPAD_DPAD_LEFT, "Left"},
    {XINPUT_GAMEPAD_DPAD_RIGHT, "Right"},
    {XINPUT_GAMEPAD_START, "Start"},
    {XINPUT_GAMEPAD_BACK, "Back"},
    {XINPUT_GAMEPAD_LEFT_THUMB, "LS"},
    {XINPUT_GAMEPAD_RIGHT_THUMB, "RS"},
    {XINPUT_GAMEPAD_LEFT_SHOULDER, "LB"},
    {XINPUT_GAMEPAD_RIGHT_SHOULDER, "RB"},
    {XINPUT_GAMEPAD_A, "A"},
    {XINPUT_GAMEPAD_B, "B"},
    {XINPUT_GAMEPAD_X, "X"},
    {XINPUT_GAMEPAD_Y, "Y"},
};

using XInputGetStateFunction = DWORD(WINAPI*)(DWORD, XINPUT_STATE*);
using DirectInput8CreateFunction = HRESULT(WINAPI*)(HINSTANCE, DWORD, REFIID, LPVOID*, LPUNKNOWN);

struct Controller {
    IDirectInputDevice8W* device = nullptr;
    std::string name;
    bool seen = false;  // found by the last enumeration
};

// The text has 38 characters (32 digits, 4 dashes, 2 braces) and fits the buffer. It becomes part
// of the device id, so another format would no longer match bindings that were saved with this
// one.
std::string guidText(const GUID& guid) {
    char text[48];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

}  // namespace

// What is kept between polls. An id in `down` belongs to a device in `baselined`; whoever drops a
// device must clear both, so that its return counts as a first look and not as presses.
struct InputDevices {
    HWND window = nullptr;
    std::set<InputId> down;           // what the last poll found held
    std::set<std::string> baselined;  // devices whose first state was taken
    XInputGetStateFunction xinputGetState = nullptr;
    bool padConnected[4] = {};
    ULONGLONG padRetry[4] = {};  // an absent slot is slow to ask: every 2 s
    IDirectInput8W* directInput = nullptr;
    std::map<std::string, Controller> controllers;
    ULONGLONG nextEnumeration = 0;
};

namespace {

// Called by EnumDevices once for each attached controller. One that is already known is only
// marked as seen and keeps its open device. A controller that cannot be set up is passed over, and
// the enumeration continues with the next.
BOOL CALLBACK visitController(const DIDEVICEINSTANCEW* instance, void* context) {
    auto* devices = static_cast<InputDevices*>(context);
    const std::string id = "joy" + guidText(instance->guidInstance);
    auto found = devices->controllers.find(id);
    if (found != devices->controllers.end()) {
        found->second.seen = true;
        return DIENUM_CONTINUE;
    }
    IDirectInputDevice8W* device = nullptr;
    if (FAILED(devices->directInput->CreateDevice(instance->guidInstance, &device, nullptr)))
        return DIENUM_CONTINUE;
    // Background and shared: the simulator keeps its wheel, and buttons
    // are read while the simulator has the focus.
    if (FAILED(device->SetDataFormat(&c_dfDIJoystick2)) ||
        FAILED(device->SetCooperativeLevel(devices->window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE))) {
        device->Release();
        return DIENUM_CONTINUE;
    }
    // Comes after the data format and the cooperative level, which cannot be changed on an
    // acquired device. A failure is not final: pollInput acquires again when a read reports the
    // device as not acquired.
    device->Acquire();
    devices->controllers[id] = {device, tools::utf8(instance->tszProductName), true};
    return DIENUM_CONTINUE;
}

void enumerateControllers(InputDevices* devices, std::vector<InputEvent>& events) {
    if (!devices->directInput)
        return;
    // Every mark is cleared, the enumeration sets it again on what is attached, and whatever stays
    // unmarked is released and dropped below.
    for (auto& entry : devices->controllers)
        entry.second.seen = false;
    devices->directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, visitController, devices, DIEDFL_ATTACHEDONLY);
    for (auto it = devices->controllers.begin(); it != devices->controllers.end();) {
        if (it->second.seen) {
            ++it;
            continue;
        }
        it->second.device->Unacquire();
        it->second.device->Release();
        events.push_back({InputEvent::Kind::DeviceGone, {it->first, ""}});
        devices->baselined.erase(it->first);
        std::erase_if(devices->down, [&](const InputId& input) { return input.device == it->first; });
        // Last, because the steps above still read the key through `it`.
        it = devices->controllers.erase(it);
    }
}

// The held buttons of one device turned into events against the last poll.
void compare(InputDevices* devices, const std::string& device, const std::set<std::string>& heldNow,
             std::vector<InputEvent>& events) {
    // insert tells whether the name is new, so this is true only at the device's first look.
    // Example for a later poll: with A and LB in `down` and LB and X held now, A gives Released, X
    // gives Pressed, and LB gives nothing.
    const bool first = devices->baselined.insert(device).second;
    for (auto it = devices->down.begin(); it != devices->down.end();) {
        if (it->device == device && heldNow.count(it->button) == 0) {
            events.push_back({InputEvent::Kind::Released, *it});
            it = devices->down.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& button : heldNow) {
        InputId input{device, button};
        // A held button is reported at every poll: the state machine fires
        // only at its first. At a device's first poll nothing was pressed:
        // it was already down.
        if (devices->down.insert(input).second && !first)
            events.push_back({InputEvent::Kind::Pressed, input});
    }
}

void deviceGone(InputDevices* devices, const std::string& device, std::vector<InputEvent>& events) {
    // Nothing to erase means the device was never seen or is already reported gone. An empty pad
    // slot, asked again every two seconds, therefore gives no further events.
    if (devices->baselined.erase(device) == 0)
        return;
    std::erase_if(devices->down, [&](const InputId& input) { return input.device == device; });
    events.push_back({InputEvent::Kind::DeviceGone, {device, ""}});
}

}  // namespace

InputDevices* openInputDevices(void* window) {
    auto* devices = new InputDevices;
    devices->window = static_cast<HWND>(window);
    // Tried in order until one offers the function. The flag limits the search to the system
    // folder, so a DLL of the same name beside the program is not loaded.
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput9_1_0.dll", L"xinput1_3.dll"}) {
        if (HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
            devices->xinputGetState = reinterpret_cast<XInputGetStateFunction>(
                reinterpret_cast<void*>(GetProcAddress(module, "XInputGetState")));
            if (devices->xinputGetState)
                break;
        }
    }
    if (HMODULE module = LoadLibraryExW(L"dinput8.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        auto create = reinterpret_cast<DirectInput8CreateFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, "DirectInput8Create")));
        // The outcome is read from directInput: while it is null, enumerateControllers returns at
        // once and no controllers are added.
        if (create)
            create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                   reinterpret_cast<void**>(&devices->directInput), nullptr);
    }
    return devices;
}

// Accepts null. The devices are released before the DirectInput object they came from, and
// `devices` must not be used afterwards.
void closeInputDevices(InputDevices* devices) {
    if (!devices)
        return;
    for (auto& entry : devices->controllers) {
        entry.second.device->Unacquire();
        entry.second.device->Release();
    }
    if (devices->directInput)
        devices->directInput->Release();
    delete devices;
}

void pollInput(InputDevices* devices, std::vector<InputEvent>& events) {
    std::set<std::string> keys;
    // Starts at 8 because the codes below it include the mouse buttons, which must not count as
    // keys. Bit 0x8000 says the key is down at this moment.
    for (int key = 8; key < 256; ++key)
        if (!isModifier(key) && (GetAsyncKeyState(key) & 0x8000) != 0)
            keys.insert(keyName(key));
    compare(devices, "keyboard", keys, events);

    const ULONGLONG now = GetTickCount64();
    for (DWORD slot = 0; slot < 4 && devices->xinputGetState; ++slot) {
        const std::string device = numbered("xinput", int(slot) + 1);
        // padRetry starts at 0, so the first poll asks all four slots. A slot that fails at tick
        // 10000 is not asked again until 12000; a connected one is asked at every poll.
        if (!devices->padConnected[slot] && now < devices->padRetry[slot])
            continue;
        XINPUT_STATE state{};
        if (devices->xinputGetState(slot, &state) != ERROR_SUCCESS) {
            devices->padConnected[slot] = false;
            devices->padRetry[slot] = now + 2000;
            deviceGone(devices, device, events);
            continue;
        }
        devices->padConnected[slot] = true;
        std::set<std::string> held;
        for (const PadButton& button : kPadButtons)
            if ((state.Gamepad.wButtons & button.mask) != 0)
                held.insert(button.name);
        // The triggers report 0 to 255 and count as buttons past the middle: 128 is still up, 129
        // is down.
        if (state.Gamepad.bLeftTrigger > 128)
            held.insert("LT");
        if (state.Gamepad.bRightTrigger > 128)
            held.insert("RT");
        compare(devices, device, held, events);
    }

    // Runs before the controllers are read, so a new one gets its baseline in this same poll.
    // nextEnumeration starts at 0, which makes the first poll enumerate.
    if (now >= devices->nextEnumeration) {
        enumerateControllers(devices, events);
        devices->nextEnumeration = now + 2000;
    }
    std::vector<std::string> lost;
    for (auto& [id, controller] : devices->controllers) {
        DIJOYSTATE2 state{};
        // Some devices deliver new data only when polled; without this their state could stay the
        // old one.
        controller.device->Poll();
        HRESULT result = controller.device->GetDeviceState(sizeof state, &state);
        // Access can be lost while the device is still attached, so it is acquired and read once
        // more before it counts as failed.
        if (result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) {
            controller.device->Acquire();
            result = controller.device->GetDeviceState(sizeof state, &state);
        }
        if (FAILED(result)) {
            // Unplugged: the next enumeration drops it; until then it holds nothing.
            compare(devices, id, {}, events);
            continue;
        }
        std::set<std::string> held;
        // Names count from 1: index 11 is "button12". The high bit of the byte means down.
        for (int button = 0; button < 128; ++button)
            if ((state.rgbButtons[button] & 0x80) != 0)
                held.insert(numbered("button", button + 1));
        // Hat switches as four buttons each: funky switches on button boxes.
        for (int hat = 0; hat < 4; ++hat) {
            const DWORD angle = state.rgdwPOV[hat];
            // A centred hat reports -1, or 65535 with some drivers; the low word is 0xFFFF in both
            // cases.
            if (LOWORD(angle) == 0xFFFF)
                continue;
            // The angle is in hundredths of a degree, clockwise from up. 0 and 4500 give "Up",
            // 9000 and 13500 "Right", 18000 "Down", 27000 "Left". A diagonal thus falls to one
            // side, and a hat holds one name at a time, such as "hat1Right".
            const char* direction = angle >= 31500 || angle <= 4500 ? "Up"
                                    : angle <= 13500                ? "Right"
                                    : angle <= 22500                ? "Down"
                                                                    : "Left";
            held.insert(numbered("hat", hat + 1) + direction);
        }
        compare(devices, id, held, events);
    }
}

// Tells what the last poll found, so it is empty before the first one. Pads get a made-up name
// from their slot, as no product name is read for them.
std::map<std::string, std::string> connectedControllers(const InputDevices* devices) {
    std::map<std::string, std::string> names;
    for (const auto& [id, controller] : devices->controllers)
        names[id] = controller.name;
    for (int slot = 0; slot < 4; ++slot)
        if (devices->padConnected[slot])
            names[numbered("xinput", slot + 1)] = numbered("Pad ", slot + 1) + " (XInput)";
    return names;
}

}  // namespace app
