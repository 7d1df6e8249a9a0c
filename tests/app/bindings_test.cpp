// The binding state machine between the input readers and the commands.
#include "bindings.h"

#include <gtest/gtest.h>

#include "commands.h"

namespace {

using Kind = app::InputEvent::Kind;
using StepKind = app::Step::Kind;

// The second field is a panel number for actions that name a panel, as in kHide2, and 0 for the
// others. The order tests below rely on this: kHide2 must give an order for panel 2.
const app::Action kRecenter{app::ActionKind::Recenter, 0};
const app::Action kHide2{app::ActionKind::HidePanel, 2};
const app::Action kEdit{app::ActionKind::EditMode, 0};
// An input is a device name and a control on it. The device part has to match the name the
// DeviceGone events below carry, because that is how losing "joy{AAAA}" ends the hold on this
// button and leaves kF10 held.
const app::InputId kWheel12{"joy{AAAA}", "button12"};
const app::InputId kF10{"keyboard", "F10"};
const app::InputId kPadA{"xinput1", "A"};

// One event and the step it must produce. `action` can be left out for Nothing and Cancelled,
// since the loop compares it just for Fired, Bound and Refused.
struct Feed {
    Kind kind;
    app::InputId input;
    StepKind want;
    app::Action action{};  // Fired / Bound / Refused: the action concerned
};

// A row starts with kRecenter on kWheel12 and kHide2 on kF10. With captureRecenterFirst set, the
// first press is taken as the new button for kRecenter instead of being looked up.
struct Sequence {
    const char* name;
    bool captureRecenterFirst;
    std::vector<Feed> feeds;
};

// The order inside a row matters, because an event's result depends on what is held, bound and
// being captured by then. In the row where the press binds, A becomes the recenter button, its
// second press gives nothing because A is still held, and only after the release does a press
// fire. The wheel button then does nothing: recenter has moved to A.
TEST(Bindings, EventSequences) {
    const Sequence cases[] = {
        {"press fires, release does nothing, press again fires",
         false,
         {{Kind::Pressed, kWheel12, StepKind::Fired, kRecenter},
          {Kind::Released, kWheel12, StepKind::Nothing},
          {Kind::Pressed, kWheel12, StepKind::Fired, kRecenter}}},
        {"a held button fires once",
         false,
         {{Kind::Pressed, kF10, StepKind::Fired, kHide2},
          {Kind::Pressed, kF10, StepKind::Nothing},
          {Kind::Pressed, kF10, StepKind::Nothing},
          {Kind::Released, kF10, StepKind::Nothing},
          {Kind::Pressed, kF10, StepKind::Fired, kHide2}}},
        {"unbound buttons do nothing", false, {{Kind::Pressed, kPadA, StepKind::Nothing}}},
        {"a device that disappears while held fires at its next press",
         false,
         {{Kind::Pressed, kWheel12, StepKind::Fired, kRecenter},
          {Kind::DeviceGone, {"joy{AAAA}", ""}, StepKind::Nothing},
          {Kind::Pressed, kWheel12, StepKind::Fired, kRecenter}}},
        {"another device going leaves held buttons held",
         false,
         {{Kind::Pressed, kF10, StepKind::Fired, kHide2},
          {Kind::DeviceGone, {"joy{AAAA}", ""}, StepKind::Nothing},
          {Kind::Pressed, kF10, StepKind::Nothing}}},
        {"binding: the press binds and does not fire until released",
         true,
         {{Kind::Pressed, kPadA, StepKind::Bound, kRecenter},
          {Kind::Pressed, kPadA, StepKind::Nothing},
          {Kind::Released, kPadA, StepKind::Nothing},
          {Kind::Pressed, kPadA, StepKind::Fired, kRecenter},
          {Kind::Pressed, kWheel12, StepKind::Nothing}}},
        {"binding a button bound to another action is refused",
         true,
         {{Kind::Pressed, kF10, StepKind::Refused, kRecenter},
          {Kind::Released, kF10, StepKind::Nothing},
          {Kind::Pressed, kPadA, StepKind::Bound, kRecenter}}},
        {"binding the same button again keeps it",
         true,
         {{Kind::Pressed, kWheel12, StepKind::Bound, kRecenter},
          {Kind::Released, kWheel12, StepKind::Nothing},
          {Kind::Pressed, kWheel12, StepKind::Fired, kRecenter}}},
        {"Escape ends the capture",
         true,
         {{Kind::Pressed, {"keyboard", "Escape"}, StepKind::Cancelled},
          {Kind::Pressed, kPadA, StepKind::Nothing},
          {Kind::Pressed, kWheel12, StepKind::Fired, kRecenter}}},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        // Bindings, held buttons and the running capture all live in this object, so a row needs a
        // new one or it would inherit the previous row's holds.
        app::BindingState state;
        ASSERT_TRUE(app::bind(state, kRecenter, kWheel12));
        ASSERT_TRUE(app::bind(state, kHide2, kF10));
        if (c.captureRecenterFirst)
            app::startCapture(state, kRecenter);
        int index = 0;
        for (const Feed& feed : c.feeds) {
            SCOPED_TRACE("event " + std::to_string(index++));
            app::Step step = app::feed(state, {feed.kind, feed.input});
            EXPECT_EQ(step.kind, feed.want);
            if (feed.want == StepKind::Fired || feed.want == StepKind::Bound || feed.want == StepKind::Refused) {
                EXPECT_EQ(step.action, feed.action);
            }
            if (feed.want == StepKind::Refused) {
                // The owner is fixed to kHide2 because the one refused row presses kF10. A new
                // refused row with another owner would need its own expected value here.
                EXPECT_EQ(step.boundTo, kHide2);
                EXPECT_EQ(*app::bindingOf(state, kHide2), kF10);
                // The button pressed shows live while the page says why.
                EXPECT_EQ(state.livePressed, feed.input);
                // A refusal leaves the capture open, which is why the next press of kPadA in that
                // row is Bound and not Nothing.
                EXPECT_TRUE(state.capturing.has_value());
            }
        }
    }
}

// An action has one button at a time: the second bind moves kEdit to F10 and leaves A without an
// action. A button already taken is not moved, so binding kRecenter to F10 fails and `conflict`
// receives the action that holds it.
TEST(Bindings, RebindingAnActionReplacesItsButton) {
    app::BindingState state;
    ASSERT_TRUE(app::bind(state, kEdit, kPadA));
    ASSERT_TRUE(app::bind(state, kEdit, kF10));
    EXPECT_EQ(state.bindings.size(), 1u);
    EXPECT_EQ(app::actionOf(state, kPadA), nullptr);
    app::Action conflict{};
    EXPECT_FALSE(app::bind(state, kRecenter, kF10, &conflict));
    EXPECT_EQ(conflict, kEdit);
}

TEST(Bindings, NamesRoundTrip) {
    // The keys are what the settings file stores, so a key that did not come back as the same
    // action would lose a driver's binding.
    for (const app::Action& action : app::allActions()) {
        SCOPED_TRACE(app::actionKey(action));
        EXPECT_EQ(app::actionFromKey(app::actionKey(action)), action);
    }
    // A fixed count: adding or removing an action fails here until the number is changed too.
    EXPECT_EQ(app::allActions().size(), 14u);
    EXPECT_EQ(app::parseInput("joy{6F1D2B60-D5A0}:button3"), (app::InputId{"joy{6F1D2B60-D5A0}", "button3"}));
    // In order: no colon, an empty device, an empty control, a space in the device, and an equals
    // sign in the control.
    for (const char* bad : {"keyboard", ":F9", "keyboard:", "key board:F9", "keyboard:F9=1"})
        EXPECT_FALSE(app::parseInput(bad).has_value()) << bad;
    // With a device name given, the words use it and split "button12" into "button 12". Without
    // one, "xinput1" becomes "pad 1".
    EXPECT_EQ(app::inputWords(kWheel12, "Fanatec Podium"), "button 12 on Fanatec Podium");
    EXPECT_EQ(app::inputWords(kPadA), "A on pad 1");
}

TEST(Commands, WhereEachActionGoes) {
    // Index 0 is panel 1, so the false at index 2 means that panel 3 shows nothing.
    std::array<bool, app::kPanelCount> live{true, true, false, true};
    // ordersFor changes this object on NextPanel, so the calls below form one sequence: adding or
    // moving a `next` changes the panel expected by the later lines. It starts on panel 1, as the
    // first step to 2 shows.
    app::Selection selection;
    using app::LayerCommand;
    using Order = app::CommandOrder;
    EXPECT_EQ(app::ordersFor(kRecenter, selection, live), (std::vector<Order>{{1, LayerCommand::Recenter}}));
    EXPECT_EQ(app::ordersFor(kHide2, selection, live), (std::vector<Order>{{2, LayerCommand::HideShow}}));
    const app::Action next{app::ActionKind::NextPanel, 0};
    // 1 -> 2 -> 4 (3 shows nothing) -> back to 1.
    EXPECT_EQ(app::ordersFor(next, selection, live), (std::vector<Order>{{2, LayerCommand::Select}}));
    EXPECT_EQ(app::ordersFor(next, selection, live), (std::vector<Order>{{4, LayerCommand::Select}}));
    EXPECT_EQ(app::ordersFor(kEdit, selection, live), (std::vector<Order>{{4, LayerCommand::EditMode}}));
    // Opacity steps go to the selected panel's section, as edit mode does.
    EXPECT_EQ(app::ordersFor({app::ActionKind::OpacityUp, 0}, selection, live),
              (std::vector<Order>{{4, LayerCommand::OpacityUp}}));
    EXPECT_EQ(app::ordersFor({app::ActionKind::OpacityDown, 0}, selection, live),
              (std::vector<Order>{{4, LayerCommand::OpacityDown}}));
    // The edit mode and opacity orders since the last step left the selection on 4, so this step
    // wraps round to 1.
    EXPECT_EQ(app::ordersFor(next, selection, live), (std::vector<Order>{{1, LayerCommand::Select}}));
    const app::Action toggle{app::ActionKind::ToggleOverlay, 0};
    // Panel 4 is selected on purpose: the toggle still goes to panel 1, so it does not follow the
    // selection as edit mode and opacity do.
    selection.panel = 4;
    EXPECT_EQ(app::ordersFor(toggle, selection, live), (std::vector<Order>{{1, LayerCommand::ToggleOverlay}}));
}

}  // namespace
