// "Choose a window": the visible top-level windows with title, program and
// a small live thumbnail, for one panel.
#pragma once

#include <string>

#include "app_win32.h"

namespace app {

// True when the driver chose a window; its title and program then.
bool pickWindow(AppState& state, unsigned panel, std::string& title, std::string& program);

}  // namespace app
