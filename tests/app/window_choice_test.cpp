// A chosen window found again after a restart.
#include "window_choice.h"

#include <gtest/gtest.h>

namespace {

// Sets the three fields these cases depend on and leaves the others at their initial values.
tools::WindowInfo shown(const char* title, const char* program, bool visible = true) {
    tools::WindowInfo window;
    window.title = title;
    window.program = program;
    window.visible = visible;
    return window;
}

struct MatchCase {
    const char* name;
    // Listed front to back: of two equally good matches the lower index is expected.
    std::vector<tools::WindowInfo> windows;
    const char* title;
    const char* program;
    int want;  // index, or -1 for none
};

// The rows fix an order of rules. Hidden and untitled windows drop out, then the program must
// match whatever its letter case, then an exact title wins, and last comes the closest title:
// "Crew chat (2)" is 4 edits from "Crew chat", while "Settings" is at least 7 away. Without a
// saved program an exact title is required, since nothing else ties the window to the choice.
TEST(WindowMatch, AfterARestart) {
    const MatchCase cases[] = {
        {"same title",
         {shown("Notes", "notepad.exe"), shown("Crew chat", "Discord.exe")},
         "Crew chat",
         "Discord.exe",
         1},
        {"program in another letter case", {shown("Crew chat", "discord.EXE")}, "Crew chat", "Discord.exe", 0},
        {"changed title, same program",
         {shown("Crew chat", "notepad.exe"), shown("Crew chat - 3 new", "Discord.exe")},
         "Crew chat",
         "Discord.exe",
         1},
        {"closest of two candidates",
         {shown("Settings", "Discord.exe"), shown("Crew chat (2)", "Discord.exe")},
         "Crew chat",
         "Discord.exe",
         1},
        {"exact title beats the front window",
         {shown("Crew chat 2", "Discord.exe"), shown("Crew chat", "Discord.exe")},
         "Crew chat",
         "Discord.exe",
         1},
        {"two with the exact title: the front one",
         {shown("Timing", "racelab.exe"), shown("Timing", "racelab.exe")},
         "Timing",
         "racelab.exe",
         0},
        {"same title in another program is not it", {shown("Timing", "browser.exe")}, "Timing", "racelab.exe", -1},
        {"no program saved: the exact title anywhere", {shown("Timing", "browser.exe")}, "Timing", "", 0},
        {"no program saved and no exact title", {shown("Timing 2", "browser.exe")}, "Timing", "", -1},
        {"none", {shown("Notes", "notepad.exe")}, "Crew chat", "Discord.exe", -1},
        {"no windows at all", {}, "Crew chat", "Discord.exe", -1},
        {"untitled windows of the program are skipped", {shown("", "Discord.exe")}, "Crew chat", "Discord.exe", -1},
        {"hidden windows are skipped",
         {shown("Crew chat", "Discord.exe", false), shown("Crew chat 2", "Discord.exe")},
         "Crew chat",
         "Discord.exe",
         1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = app::matchWindow(c.windows, c.title, c.program);
        // Index 0 is a valid match, so "none" needs a value of its own, -1.
        EXPECT_EQ(found ? int(*found) : -1, c.want);
    }
}

TEST(WindowMatch, EditDistance) {
    EXPECT_EQ(tools::editDistance("", ""), 0u);
    // Two letters replaced (k by s, e by i) and a g added make 3.
    EXPECT_EQ(tools::editDistance("kitten", "sitting"), 3u);
    // The added " - 3 new" is 8 characters long, spaces included.
    EXPECT_EQ(tools::editDistance("Crew chat", "Crew chat - 3 new"), 8u);
}

}  // namespace
