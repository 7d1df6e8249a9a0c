/*
 * Decides whether a window record is the one asked for, and ranks the titles that come near a
 * requested text. The results depend only on the arguments. Both share a case folding limited to
 * ASCII, and edits are counted in bytes, so one changed accented letter can cost two.
 */
#include "window_match.h"

#include <algorithm>

namespace tools {

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// An empty `text` matches nothing; the substring search would otherwise find it in every title.
bool windowMatches(const WindowInfo& window, WindowMatch match, const std::string& text) {
    // A hidden window has nothing on the screen to mirror, and programs keep
    // hidden windows of the same title as their visible one.
    if (!window.visible || text.empty())
        return false;
    switch (match) {
        case WindowMatch::Title:
            return window.title == text;
        case WindowMatch::TitleContains:
            return lowerAscii(window.title).find(lowerAscii(text)) != std::string::npos;
        case WindowMatch::Class:
            return window.className == text;
        case WindowMatch::Process:
            // Owned windows are passed over so that a program's dialog is not taken for its main
            // window.
            return !window.owned && lowerAscii(window.program) == lowerAscii(text);
    }
    return false;
}

// Levenshtein distance kept in a single row: after round i, row[j] is the cost of turning the
// first i bytes of `a` into the first j of `b`. "cat" and "cart" give 1.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's value for column j - 1, which row[j - 1] no longer holds.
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

std::vector<std::string> closestTitles(const std::vector<WindowInfo>& windows, const std::string& text,
                                       std::size_t count) {
    struct Candidate {
        bool holds;
        std::size_t distance;
        std::size_t order;
        // Points into the caller's `windows`; the result gets copies.
        const std::string* title;
    };
    const std::string wanted = lowerAscii(text);
    std::vector<Candidate> candidates;
    for (const WindowInfo& window : windows) {
        if (!window.visible || window.title.empty())
            continue;
        const std::string title = lowerAscii(window.title);
        // A title under 3 bytes does not count as held in the text, since it would turn up in too
        // many by chance.
        const bool holds =
            title.find(wanted) != std::string::npos || (title.size() >= 3 && wanted.find(title) != std::string::npos);
        // "spoter" against "spotter" is 1 edit, and 2 is not above 7, so it stays; 4 edits would
        // give 8 and drop it.
        const std::size_t distance = editDistance(title, wanted);
        // More edits than half the longer text: not a near miss but another window.
        if (!holds && distance * 2 > std::max(title.size(), wanted.size()))
            continue;
        // Compared with letter case, so "Map" and "map" are both kept.
        bool seen = false;
        for (const Candidate& c : candidates)
            seen = seen || *c.title == window.title;
        if (!seen)
            candidates.push_back({holds, distance, candidates.size(), &window.title});
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.holds != b.holds)
            return a.holds;
        if (a.distance != b.distance)
            return a.distance < b.distance;
        // `order` is unique, so ties keep the windows' order although std::sort is not stable.
        return a.order < b.order;
    });
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < candidates.size() && i < count; ++i)
        titles.push_back(*candidates[i].title);
    return titles;
}

std::string windowListLine(const WindowInfo& window) {
    return "\"" + window.title + "\"  class " + window.className + ", " +
           (window.program.empty() ? std::string("program unknown") : window.program) + ", " +
           std::to_string(window.size.width) + "x" + std::to_string(window.size.height);
}

}  // namespace tools
