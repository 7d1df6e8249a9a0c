// What the driver's buttons do: the actions a button can be bound to, the
// names of buttons, and the state machine between the input readers (which
// report presses and releases) and the commands sent to the layer. Portable:
// the readers of DirectInput, XInput and the keyboard live in the Windows
// part and only feed InputEvent records in.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr unsigned kPanelCount = 8;

enum class ActionKind { ToggleOverlay, NextPanel, Recenter, HidePanel, EditMode, OpacityUp, OpacityDown };

struct Action {
    ActionKind kind = ActionKind::ToggleOverlay;
    unsigned panel = 0;  // HidePanel: 1..8; 0 otherwise
    bool operator==(const Action&) const = default;
};

// Every action, in the order the Bindings page lists them.
std::vector<Action> allActions();
// The key in the settings file's [bindings]: "overlay_toggle", "next_panel",
// "recenter", "edit_mode", "opacity_up", "opacity_down", "hide_panel_1" ...
// "hide_panel_8".
std::string actionKey(Action action);
std::optional<Action> actionFromKey(std::string_view key);
// In words, for the page: "Overlay on/off", "Hide/show panel 2", ...
std::string actionWords(Action action);

// A button: the device it is on and its name there. Devices are "keyboard",
// "xinput1" to "xinput4" (pads by slot), or "joy" and the DirectInput
// instance GUID ("joy{6F1D2B60-...}") for wheels, button boxes and other
// game controllers. Buttons are key names ("F9", "A", "Num5"), pad button
// names ("A", "LB", "Start", "Up") or "button12".
struct InputId {
    std::string device;
    std::string button;
    auto operator<=>(const InputId&) const = default;
};

// "keyboard:F9"; parseInput takes that form back (letters, digits and
// "{}-_" only, both parts non-empty).
std::string inputText(const InputId& input);
std::optional<InputId> parseInput(std::string_view text);
// "F9 on the keyboard", "A on pad 1", "button 12 on Fanatec ..." (with the
// device's name when the reader knows it).
std::string inputWords(const InputId& input, const std::string& deviceName = {});

struct Binding {
    Action action;
    InputId input;
};

struct InputEvent {
    enum class Kind { Pressed, Released, DeviceGone } kind = Kind::Pressed;
    InputId input;  // DeviceGone: only the device counts
};

struct BindingState {
    std::vector<Binding> bindings;  // one per action at most, one action per button
    std::set<InputId> held;         // down, as last reported
    // Down since before it may act: the press that made its binding. It
    // fires again only after a release.
    std::set<InputId> spent;
    std::optional<Action> capturing;     // "Press the button to bind"
    std::optional<InputId> livePressed;  // what is down while capturing
};

struct Step {
    enum class Kind {
        Nothing,
        Fired,     // `action` runs
        Bound,     // `input` is now bound to `action`
        Refused,   // `input` is bound to `boundTo` already: nothing changed
        Cancelled  // Escape ended the capture
    } kind = Kind::Nothing;
    Action action;
    InputId input;
    Action boundTo;
};

// One event. A press fires its action once, however long the button is
// held (readers report a held button again; only the first counts). A
// device that goes away takes its held buttons with it, so that its next
// press after it comes back fires.
Step feed(BindingState& state, const InputEvent& event);

void startCapture(BindingState& state, Action action);
void cancelCapture(BindingState& state);

// Binds `input` to `action`, replacing the action's earlier button. False,
// with the action it belongs to in `conflict`, when the button is bound to
// another action already.
bool bind(BindingState& state, Action action, const InputId& input, Action* conflict = nullptr);
void unbind(BindingState& state, Action action);
const InputId* bindingOf(const BindingState& state, Action action);
const Action* actionOf(const BindingState& state, const InputId& input);

}  // namespace app
