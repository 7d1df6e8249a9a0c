// The program's settings file: what a driver wrote by hand is taken as if
// chosen in the program, nothing a driver wrote is lost, and a file that
// cannot be read is never written over.
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that cannot be
// opened gives an empty string, so this alone cannot tell a missing file from an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before the next line reads it. Earlier content is replaced.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True for a folder as well as for a file.
bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tamsell-app-settings.XXXXXX";
        folder = mkdtemp(pattern);
        // Only the outer folder exists after SetUp. Saving has to make "Tamsell Overlay" itself,
        // and a test that writes the file directly must make it first. The space in the name is
        // why the shell commands quote the path.
        path = folder + "/Tamsell Overlay/companion.ini";
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string folder, path;
};

app::Settings parse(const std::string& text, app::SettingsProblems& problems) {
    return app::parseSettings(text.data(), text.size(), problems);
}

// The values are picked to strain the format: a title containing "=", which must be split at the
// first one only, a path with UTF-8 bytes, and a fractional frame rate.
TEST_F(SettingsFile, RoundTripKeepsEverySettingAndUnknownKeys) {
    app::Settings settings;
    settings.panels[0] = {app::Source::Window, "Crew chat = team", "Discord.exe", "", 0x102030, 20};
    settings.panels[1] = {app::Source::Image, "", "", "C:\\Users\\Ana\\Pictures\\mapa\xC3\xB1.png", 0x3070C0, 30};
    settings.panels[7] = {app::Source::Color, "", "", "", 0xFF8000, 12.5};
    settings.bindings = {{{app::ActionKind::Recenter, 0}, {"joy{6F1D2B60-D5A0-11CF-BFC7-444553540000}", "button12"}},
                         {{app::ActionKind::HidePanel, 2}, {"keyboard", "F10"}},
                         {{app::ActionKind::ToggleOverlay, 0}, {"xinput1", "Start"}}};
    // Section, key and value of lines the program does not know: a key in a panel's section, an
    // action in [bindings], and a whole section. They must come back unchanged, or saving would
    // drop what someone wrote by hand.
    settings.extras = {{"panel3", "zoom", "2"}, {"bindings", "future_action", "keyboard:F1"}, {"window", "x", "10"}};
    std::string error;
    ASSERT_TRUE(app::saveSettingsFile(path, settings, error)) << error;
    // The temporary file must be gone once the save has succeeded.
    EXPECT_FALSE(exists(path + ".new"));

    app::LoadedSettings loaded = app::loadSettingsFile(path);
    ASSERT_EQ(loaded.outcome, app::SettingsOutcome::Read) << loaded.message;
    EXPECT_EQ(loaded.settings.panels, settings.panels);
    ASSERT_EQ(loaded.settings.bindings.size(), 3u);
    for (const app::Binding& binding : settings.bindings) {
        // Bindings are looked up by action rather than compared as a list, so the order they are
        // read back in does not matter here.
        app::BindingState state;
        state.bindings = loaded.settings.bindings;
        const app::InputId* input = app::bindingOf(state, binding.action);
        ASSERT_NE(input, nullptr) << app::actionKey(binding.action);
        EXPECT_EQ(*input, binding.input);
    }
    EXPECT_EQ(loaded.settings.extras, settings.extras);
    // Written again unchanged: the same bytes, so saving is stable.
    EXPECT_EQ(app::formatSettings(loaded.settings), slurp(path));
}

// The text mixes what an editor may leave behind: a byte order mark, a comment, spaces around the
// key and value, CRLF and LF line ends, and a "#" before the colour. [panel2] fills panels[1].
TEST_F(SettingsFile, AFileWrittenByHandIsTakenAsChosen) {
    app::SettingsProblems problems;
    app::Settings settings = parse(
        "\xEF\xBB\xBF; mine\r\n"
        "[panel2]\r\n"
        "  source = window \r\n"
        "window_title=Crew chat\r\n"
        "window_program=Discord.exe\r\n"
        "fps=15\r\n"
        "[panel5]\n"
        "source=color\n"
        "color=#00FF00\n"
        "[bindings]\n"
        "hide_panel_2=keyboard:F10\n"
        "recenter=xinput2:A\n",
        problems);
    // The streamed part is evaluated only if the expectation fails, so front() is not called on an
    // empty list when all is well.
    EXPECT_FALSE(problems.any()) << problems.lines.front();
    // The section gives no colour, so the 0x3070C0 expected here is the default.
    EXPECT_EQ(settings.panels[1],
              (app::PanelSetting{app::Source::Window, "Crew chat", "Discord.exe", "", 0x3070C0, 15}));
    EXPECT_EQ(settings.panels[4].source, app::Source::Color);
    EXPECT_EQ(settings.panels[4].color, 0x00FF00u);
    EXPECT_EQ(settings.panels[0].source, app::Source::None);
    EXPECT_EQ(settings.bindings.size(), 2u);
}

// wantFps has a second use: a row that leaves it at the default also has its source checked, as
// the loop below shows. Rows relying on that need a good "source=color" line for panel 1.
struct BadText {
    const char* name;
    std::string text;
    const char* problem;  // in the problem's sentence
    double wantFps = app::kDefaultFps;
};

TEST_F(SettingsFile, MistakesKeepTheRestTheDefaultsAndABadCopy) {
    const BadText cases[] = {
        {"unknown source", "[panel1]\nsource=webcam\nfps=10\n", "source=webcam", 10},
        {"fps out of range", "[panel1]\nsource=color\nfps=500\n", "fps=500"},
        {"colour not hex", "[panel1]\ncolor=blue\nsource=color\n", "color=blue"},
        {"line without =", "[panel1]\nsource color\nsource=color\n", "not key=value"},
        {"key before a section", "fps=10\n[panel1]\nsource=color\n", "before any [section]"},
        {"button bound twice", "[panel1]\nsource=color\n[bindings]\nrecenter=keyboard:F9\nedit_mode=keyboard:F9\n",
         "bound to recenter already"},
        {"no button", "[panel1]\nsource=color\n[bindings]\nrecenter=F9\n", "names no button"},
        {"binary bytes", std::string("[panel1]\nsource=color\n\x01\x02\xFF\xFE\n", 24), "not readable text"},
        {"broken section", "[panel1]\nsource=color\n[panel2\nfps=10\n", "[name]"},
    };
    for (const BadText& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is run again by hand so that a row starts in an empty folder and cannot find
        // the ".bad" copy of the row before. The last folder is removed by the fixture's own
        // TearDown.
        TearDown();
        SetUp();
        std::string folderPath = path.substr(0, path.rfind('/'));
        mkdir(folderPath.c_str(), 0755);
        spit(path, c.text);
        app::LoadedSettings loaded = app::loadSettingsFile(path);
        EXPECT_EQ(loaded.outcome, app::SettingsOutcome::Corrupt);
        EXPECT_NE(loaded.message.find(c.problem), std::string::npos) << loaded.message;
        EXPECT_EQ(slurp(path + ".bad"), c.text);
        // Saving stays allowed because the original bytes are kept in the ".bad" copy.
        EXPECT_TRUE(loaded.maySave);
        // What could be read is kept: the good lines around the bad one.
        if (c.wantFps == app::kDefaultFps) {
            EXPECT_EQ(loaded.settings.panels[0].source, app::Source::Color);
        }
        // A value out of range is refused, not clamped: fps=500 leaves the default. The default is
        // also expected where fps=10 stands before any section or after the broken "[panel2", so
        // such a line must not end up in panel 1. After source=webcam, the fps=10 that follows
        // still counts.
        EXPECT_EQ(loaded.settings.panels[0].fps, c.wantFps);
    }
}

TEST_F(SettingsFile, MissingAndUnreadableFilesGiveDefaults) {
    app::LoadedSettings first = app::loadSettingsFile(path);
    EXPECT_EQ(first.outcome, app::SettingsOutcome::Missing);
    // A missing file is the normal first start: saving is allowed and there is no message to show.
    EXPECT_TRUE(first.maySave);
    EXPECT_TRUE(first.message.empty());

    // A folder where the file should be cannot be read, whoever runs the
    // test (root reads any file whatever its mode).
    ASSERT_EQ(std::system(("mkdir -p '" + path + "' && touch '" + path + "/inside'").c_str()), 0);
    app::LoadedSettings locked = app::loadSettingsFile(path);
    EXPECT_EQ(locked.outcome, app::SettingsOutcome::Unreadable);
    // No copy could be made of what is there, so saving has to be off; otherwise the next save
    // could replace it. The last two checks show that nothing was renamed or removed.
    EXPECT_FALSE(locked.maySave);
    EXPECT_NE(locked.message.find("default settings"), std::string::npos);
    EXPECT_EQ(locked.settings.panels[0], app::PanelSetting{});
    EXPECT_FALSE(exists(path + ".bad"));
    EXPECT_TRUE(exists(path + "/inside"));
}

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFile) {
    app::Settings settings;
    settings.panels[0].source = app::Source::Color;
    std::string error;
    // This save also makes the folder, without which the mkdir of the ".new" name below would
    // fail.
    ASSERT_TRUE(app::saveSettingsFile(path, settings, error)) << error;
    const std::string before = slurp(path);
    // The temporary name taken by a folder: the new file cannot be made.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0755), 0);
    settings.panels[0].source = app::Source::Image;
    EXPECT_FALSE(app::saveSettingsFile(path, settings, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    // New content goes to the ".new" name first, so a failure there leaves the old file as it was.
    EXPECT_EQ(slurp(path), before);
}

TEST(SettingsText, TitlesWithLineBreaksStayOnOneLine) {
    app::Settings settings;
    // CR and LF are each replaced by a space, hence the two spaces expected below. Written as they
    // are, "lines" would become a line of its own and be reported as not key=value.
    settings.panels[0] = {app::Source::Window, "two\r\nlines", "x.exe", "", 0x3070C0, 30};
    app::SettingsProblems problems;
    const std::string text = app::formatSettings(settings);
    app::Settings back = parse(text, problems);
    EXPECT_FALSE(problems.any());
    EXPECT_EQ(back.panels[0].windowTitle, "two  lines");
    EXPECT_TRUE(back.extras.empty());
}

}  // namespace
