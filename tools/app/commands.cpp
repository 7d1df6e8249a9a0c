/*
 * Turns one action into panel and command pairs, and keeps the caller's Selection in range and up
 * to date, since choosing the next panel both reads and changes it.
 */
#include "commands.h"

namespace app {

std::vector<CommandOrder> ordersFor(Action action, Selection& selection, const std::array<bool, kPanelCount>& live) {
    if (selection.panel < 1 || selection.panel > kPanelCount)
        selection.panel = 1;
    switch (action.kind) {
        case ActionKind::ToggleOverlay:
            return {{1, LayerCommand::ToggleOverlay}};
        case ActionKind::Recenter:
            return {{selection.panel, LayerCommand::Recenter}};
        case ActionKind::EditMode:
            return {{selection.panel, LayerCommand::EditMode}};
        case ActionKind::OpacityUp:
            return {{selection.panel, LayerCommand::OpacityUp}};
        case ActionKind::OpacityDown:
            return {{selection.panel, LayerCommand::OpacityDown}};
        case ActionKind::HidePanel:
            if (action.panel < 1 || action.panel > kPanelCount)
                return {};
            return {{action.panel, LayerCommand::HideShow}};
        case ActionKind::NextPanel: {
            unsigned next = selection.panel;
            for (unsigned step = 0; step < kPanelCount; ++step) {
                // Steps through 1 to 8 and wraps: 3 % 8 + 1 is 4, 8 % 8 + 1 is 1. From panel 2
                // with only 5 live it tries 3, 4, 5; with none live it stops at 1.
                next = next % kPanelCount + 1;
                if (next == 1 || live[next - 1])
                    break;
            }
            selection.panel = next;
            return {{next, LayerCommand::Select}};
        }
    }
    return {};
}

}  // namespace app
