/*
 * Keeps the table that ties device inputs to the program's actions, and turns a stream of input
 * events into steps for the caller to carry out. Each event goes through feed, which either
 * completes a capture begun by startCapture or looks up the action to fire. All state lives in the
 * caller's BindingState. Changes made through bind keep one input per action and one action per
 * input. The text functions give actions and inputs a form for storing, which can be parsed back,
 * and another for showing to the user.
 */
#include "bindings.h"

#include <algorithm>

namespace app {

namespace {

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{' || c == '}' ||
           c == '-' || c == '_';
}

// The colon is not a name character, so it can separate device from button in inputText without
// escaping.
bool isName(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isNameCharacter);
}

}  // namespace

std::vector<Action> allActions() {
    std::vector<Action> actions{{ActionKind::ToggleOverlay, 0}, {ActionKind::NextPanel, 0},
                                {ActionKind::Recenter, 0},      {ActionKind::EditMode, 0},
                                {ActionKind::OpacityUp, 0},     {ActionKind::OpacityDown, 0}};
    // Panels count from 1 here, and the same number ends up in the key and in the words shown.
    for (unsigned panel = 1; panel <= kPanelCount; ++panel)
        actions.push_back({ActionKind::HidePanel, panel});
    return actions;
}

std::string actionKey(Action action) {
    switch (action.kind) {
        case ActionKind::ToggleOverlay:
            return "overlay_toggle";
        case ActionKind::NextPanel:
            return "next_panel";
        case ActionKind::Recenter:
            return "recenter";
        case ActionKind::EditMode:
            return "edit_mode";
        case ActionKind::OpacityUp:
            return "opacity_up";
        case ActionKind::OpacityDown:
            return "opacity_down";
        case ActionKind::HidePanel:
            return "hide_panel_" + std::to_string(action.panel);
    }
    return {};
}

// Compares with the key of each known action rather than parsing, so a panel number outside 1 to
// kPanelCount finds nothing.
std::optional<Action> actionFromKey(std::string_view key) {
    for (const Action& action : allActions())
        if (actionKey(action) == key)
            return action;
    return std::nullopt;
}

std::string actionWords(Action action) {
    switch (action.kind) {
        case ActionKind::ToggleOverlay:
            return "Overlay on/off";
        case ActionKind::NextPanel:
            return "Select the next panel";
        case ActionKind::Recenter:
            return "Recenter the selected panel";
        case ActionKind::EditMode:
            return "Edit mode on/off";
        case ActionKind::OpacityUp:
            return "Selected panel more opaque";
        case ActionKind::OpacityDown:
            return "Selected panel more see-through";
        case ActionKind::HidePanel:
            return "Hide/show panel " + std::to_string(action.panel);
    }
    return {};
}

std::string inputText(const InputId& input) {
    return input.device + ":" + input.button;
}

// Splits at the first colon: "keyboard:Escape" gives device "keyboard" and button "Escape". A
// second colon would fall into the button and be refused by isName, as is an empty half.
std::optional<InputId> parseInput(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    InputId input{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
    if (!isName(input.device) || !isName(input.button))
        return std::nullopt;
    return input;
}

std::string inputWords(const InputId& input, const std::string& deviceName) {
    std::string button = input.button;
    // "button12" becomes "button 12"; a bare "button" has nothing to split off and stays as it is.
    if (button.rfind("button", 0) == 0 && button.size() > 6)
        button = "button " + button.substr(6);
    std::string device;
    if (input.device == "keyboard")
        device = "the keyboard";
    else if (input.device.rfind("xinput", 0) == 0)
        device = "pad " + input.device.substr(6);
    else
        device = deviceName.empty() ? "a game controller" : deviceName;
    return button + " on " + device;
}

// `held` has the inputs now down, `spent` those whose press went to a capture, and `livePressed`
// the last one pressed during a capture. A returned step keeps its default kind when there is
// nothing to do.
Step feed(BindingState& state, const InputEvent& event) {
    Step step;
    step.input = event.input;
    switch (event.kind) {
        case InputEvent::Kind::DeviceGone: {
            // Only the device of this event counts. A device that has gone sends no releases, so
            // its inputs are dropped here; otherwise their next press would pass for a repeat.
            auto sameDevice = [&](const InputId& input) { return input.device == event.input.device; };
            std::erase_if(state.held, sameDevice);
            std::erase_if(state.spent, sameDevice);
            if (state.livePressed && sameDevice(*state.livePressed))
                state.livePressed.reset();
            return step;
        }
        case InputEvent::Kind::Released:
            state.held.erase(event.input);
            state.spent.erase(event.input);
            if (state.livePressed == event.input)
                state.livePressed.reset();
            return step;
        case InputEvent::Kind::Pressed:
            break;
    }
    // The insert fails when the input is already down, which filters out keyboard auto-repeat.
    if (!state.held.insert(event.input).second)
        return step;  // still held: it fired at its press
    if (state.capturing) {
        state.livePressed = event.input;
        // Tested before bind, so Escape ends a capture and cannot be bound by one.
        if (event.input == InputId{"keyboard", "Escape"}) {
            state.capturing.reset();
            state.spent.insert(event.input);
            step.kind = Step::Kind::Cancelled;
            return step;
        }
        Action conflict;
        // A refusal leaves `capturing` set, so the user can go on to try another input.
        if (!bind(state, *state.capturing, event.input, &conflict)) {
            step.kind = Step::Kind::Refused;
            step.action = *state.capturing;
            step.boundTo = conflict;
            state.spent.insert(event.input);
            return step;
        }
        step.kind = Step::Kind::Bound;
        // Copied before the reset on the next line empties `capturing`.
        step.action = *state.capturing;
        state.capturing.reset();
        state.spent.insert(event.input);
        return step;
    }
    if (state.spent.count(event.input) != 0)
        return step;
    if (const Action* action = actionOf(state, event.input)) {
        step.kind = Step::Kind::Fired;
        step.action = *action;
    }
    return step;
}

// `held` is left alone, so an input already down must be released and pressed again to be
// captured.
void startCapture(BindingState& state, Action action) {
    state.capturing = action;
    state.livePressed.reset();
}

void cancelCapture(BindingState& state) {
    state.capturing.reset();
    state.livePressed.reset();
}

// Returns false, with the table unchanged and the owner in `conflict` when that is given, if
// another action has the input. Binding an action to the input it already has succeeds without a
// change.
bool bind(BindingState& state, Action action, const InputId& input, Action* conflict) {
    if (const Action* owner = actionOf(state, input)) {
        if (*owner == action)
            return true;
        if (conflict)
            *conflict = *owner;
        return false;
    }
    // Comes after the conflict check, so a refused input does not cost the action its old binding.
    unbind(state, action);
    state.bindings.push_back({action, input});
    return true;
}

void unbind(BindingState& state, Action action) {
    std::erase_if(state.bindings, [&](const Binding& binding) { return binding.action == action; });
}

// The pointer refers into `state.bindings`, so it must not be kept across a bind or unbind.
const InputId* bindingOf(const BindingState& state, Action action) {
    for (const Binding& binding : state.bindings)
        if (binding.action == action)
            return &binding.input;
    return nullptr;
}

const Action* actionOf(const BindingState& state, const InputId& input) {
    for (const Binding& binding : state.bindings)
        if (binding.input == input)
            return &binding.action;
    return nullptr;
}

}  // namespace app
