// A chosen window found again after a restart.
#include <gtest/gtest.h>

#include "window_choice.h"

namespace {

struct MatchCase {
    const char* name;
    std::vector<app::WindowCandidate> windows;
    const char* title;
    const char* program;
    int want;  // index, or -1 for none
};

TEST(WindowMatch, AfterARestart) {
    const MatchCase cases[] = {
        {"same title", {{nullptr, "Notes", "notepad.exe"}, {nullptr, "Crew chat", "Discord.exe"}}, "Crew chat",
         "Discord.exe", 1},
        {"program in another letter case", {{nullptr, "Crew chat", "discord.EXE"}}, "Crew chat", "Discord.exe", 0},
        {"changed title, same program",
         {{nullptr, "Crew chat", "notepad.exe"}, {nullptr, "Crew chat - 3 new", "Discord.exe"}},
         "Crew chat",
         "Discord.exe",
         1},
        {"closest of two candidates",
         {{nullptr, "Settings", "Discord.exe"}, {nullptr, "Crew chat (2)", "Discord.exe"}},
         "Crew chat",
         "Discord.exe",
         1},
        {"exact title beats the front window",
         {{nullptr, "Crew chat 2", "Discord.exe"}, {nullptr, "Crew chat", "Discord.exe"}},
         "Crew chat",
         "Discord.exe",
         1},
        {"two with the exact title: the front one",
         {{nullptr, "Timing", "racelab.exe"}, {nullptr, "Timing", "racelab.exe"}},
         "Timing",
         "racelab.exe",
         0},
        {"same title in another program is not it", {{nullptr, "Timing", "browser.exe"}}, "Timing", "racelab.exe", -1},
        {"no program saved: the exact title anywhere", {{nullptr, "Timing", "browser.exe"}}, "Timing", "", 0},
        {"no program saved and no exact title", {{nullptr, "Timing 2", "browser.exe"}}, "Timing", "", -1},
        {"none", {{nullptr, "Notes", "notepad.exe"}}, "Crew chat", "Discord.exe", -1},
        {"no windows at all", {}, "Crew chat", "Discord.exe", -1},
        {"untitled windows of the program are skipped", {{nullptr, "", "Discord.exe"}}, "Crew chat", "Discord.exe", -1},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = app::matchWindow(c.windows, c.title, c.program);
        EXPECT_EQ(found ? int(*found) : -1, c.want);
    }
}

TEST(WindowMatch, EditDistance) {
    EXPECT_EQ(app::editDistance("", ""), 0u);
    EXPECT_EQ(app::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(app::editDistance("Crew chat", "Crew chat - 3 new"), 8u);
}

}  // namespace
