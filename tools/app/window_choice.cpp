#include "window_choice.h"

#include <algorithm>

namespace app {

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool sameProgram(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::size_t> matchWindow(const std::vector<WindowCandidate>& windows, const std::string& title,
                                       const std::string& program) {
    if (title.empty() && program.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (windows[i].title == title && (program.empty() || sameProgram(windows[i].program, program)))
            return i;
    if (program.empty())
        return std::nullopt;
    std::optional<std::size_t> best;
    std::size_t bestDistance = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!sameProgram(windows[i].program, program) || windows[i].title.empty())
            continue;
        const std::size_t distance = editDistance(windows[i].title, title);
        if (!best || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace app
