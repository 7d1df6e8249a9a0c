// Finding a chosen window again after a restart: the program keeps the
// title and the program's file name, and each time it looks for the window
// it picks among the top-level windows of the moment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "window_match.h"

namespace app {

// The window to mirror for a saved title and program, as an index into
// `windows` (visible ones only, front first):
//   1. the exact title in the same program (any letter case for the program);
//   2. the exact title in any program, when no program was saved;
//   3. the same program's titled window whose title is closest (fewest
//      edits; the front one among equals), since titles change with what a
//      window shows ("Crew chat - 3 new" after "Crew chat").
// Nothing when no window fits: the panel waits for one.
std::optional<std::size_t> matchWindow(const std::vector<tools::WindowInfo>& windows, const std::string& title,
                                       const std::string& program);

}  // namespace app
