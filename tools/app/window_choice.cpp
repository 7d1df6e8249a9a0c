/*
 * Finds the saved window's index in two passes: an exact title first, then the closest title
 * within the same program.
 */
#include "window_choice.h"

namespace app {

namespace {

bool sameProgram(const std::string& a, const std::string& b) {
    return tools::lowerAscii(a) == tools::lowerAscii(b);
}

}  // namespace

std::optional<std::size_t> matchWindow(const std::vector<tools::WindowInfo>& windows, const std::string& title,
                                       const std::string& program) {
    // Two empty texts would otherwise match the first visible window without a title.
    if (title.empty() && program.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].visible && windows[i].title == title &&
            (program.empty() || sameProgram(windows[i].program, program)))
            return i;
    // Without a program the nearest title could belong to a window that has nothing to do with the
    // choice.
    if (program.empty())
        return std::nullopt;
    std::optional<std::size_t> best;
    std::size_t bestDistance = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!windows[i].visible || windows[i].title.empty() || !sameProgram(windows[i].program, program))
            continue;
        const std::size_t distance = tools::editDistance(windows[i].title, title);
        // Only a smaller distance replaces the best, so the window listed first wins a tie.
        if (!best || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace app
