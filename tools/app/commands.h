// From a fired action to the commands the layer reads in the panels'
// control blocks: which panel's section gets which command. Sending them is
// the Windows part's (a CommandSink); what goes where is decided here.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "bindings.h"
#include "tamsell/overlay_writer.h"

namespace app {

// The commands of the control block, as the writer header numbers them.
using LayerCommand = tamsell_overlay::Command;

struct CommandOrder {
    unsigned panel = 1;  // 1..8: the section it is written into
    LayerCommand command = LayerCommand::ToggleOverlay;
    bool operator==(const CommandOrder&) const = default;
};

// The panel that "recenter" and "edit mode" act on. Panel 1 until the
// driver selects another.
struct Selection {
    unsigned panel = 1;
};

// `live[k-1]`: panel k has a picture of this program (panel 1 always
// counts: the layer shows its test pattern there). "Select the next panel"
// skips the others, since the layer shows nothing there.
std::vector<CommandOrder> ordersFor(Action action, Selection& selection, const std::array<bool, kPanelCount>& live);

// Writes one command into panel `panel`'s control block. False when the
// section could not be made.
using CommandSink = std::function<bool(const CommandOrder&)>;

}  // namespace app
