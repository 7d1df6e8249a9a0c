// The input readers: the keyboard (the global key state, so keys work
// whatever window has the focus, the simulator's too), XInput pads and
// DirectInput 8 game controllers (wheels, button boxes), read in the
// background without taking them from the simulator. Each poll turns what
// changed since the last one into InputEvent records for the binding state
// machine; a device seen for the first time reports its held buttons as
// the baseline, not as presses.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bindings.h"

namespace app {

struct InputDevices;  // the readers' Windows state

InputDevices* openInputDevices(void* window);
void closeInputDevices(InputDevices* devices);

// Appends the presses, releases and vanished devices since the last poll.
void pollInput(InputDevices* devices, std::vector<InputEvent>& events);

// The connected game controllers, by device id, with their product names.
std::map<std::string, std::string> connectedControllers(const InputDevices* devices);

}  // namespace app
