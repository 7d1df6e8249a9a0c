/*
 * Turns the program's settings from INI text into a Settings struct and back, and moves that text
 * to and from disk. Loading parses line by line and gathers a problem for a bad line instead of
 * stopping, so one typo costs one value and not the rest. When problems were found, the bytes read
 * are first copied to a .bad file, and only a successful copy leaves saving allowed. Saving
 * formats the whole struct anew, with the keys and sections the parser did not know put back from
 * the extras. The caller has to honour maySave itself before it saves.
 */
#include "settings.h"

#include <cstdio>
#include <string_view>

#include "cli.h"
#include "file_io.h"

namespace app {

namespace {

// The result is a view into the caller's text, not a copy. A carriage return is cut only at the
// back: lines are split at the line feed, so a CRLF file leaves one there.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Valid UTF-8 without control characters other than the tab: anything else
// is not text a driver wrote.
bool isCleanText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Without the cast, bytes from 0x80 up could be negative and pass for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // The carriage return passes because parseSettings checks a line before it trims the
            // CRLF remainder away.
            if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
                return false;
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and a byte from 0x80 to 0xBF
        // cannot begin a character, so both fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // The size test catches a character cut off by the end of the line. For C3 A9, extra is 1,
        // A9 & C0 gives 80, and i moves on by 2.
        for (std::size_t k = 1; k <= extra; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Control characters (a title with a line break) would end the INI line.
std::string oneLine(const std::string& text) {
    std::string out = text;
    // Each control character becomes a blank, so "Crew", a line break and "chat" come out as "Crew
    // chat". The result is trimmed because the parser trims too, and an untrimmed value would not
    // read back the same.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return std::string(trim(out));
}

std::string hexColor(std::uint32_t rgb) {
    // Six digits and the terminator need 7 bytes; the mask keeps a value with higher bits set from
    // growing past six digits. Six is also the shortest colour that setPanelKey accepts.
    char text[8];
    std::snprintf(text, sizeof text, "%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

std::string fpsText(double fps) {
    char text[32];
    // %g drops trailing zeros and keeps six significant digits: 30.0 is written as 30, 59.94 as
    // 59.94.
    std::snprintf(text, sizeof text, "%g", fps);
    return text;
}

// Gives the panel's number counted from 1, or 0 for another section. Exactly one digit is taken
// and the case matters, so "panel10" and "Panel1" are foreign sections whose entries go to the
// extras.
int panelOfSection(std::string_view section) {
    if (section.size() == 6 && section.substr(0, 5) == "panel" && section[5] >= '1' &&
        section[5] <= char('0' + kPanelCount))
        return section[5] - '0';
    return 0;
}

// True means that the key is known, even when its value was refused; then `problem` is set and the
// field stays as it was. Returning false for a bad value would put it among the extras, and each
// save would write it beside the good one.
bool setPanelKey(PanelSetting& panel, std::string_view key, std::string_view value, std::string& problem) {
    if (key == "source") {
        // Compares with the texts formatSettings writes, so reading and writing cannot drift
        // apart.
        for (Source source : {Source::None, Source::Window, Source::Image, Source::Color})
            if (value == sourceKey(source)) {
                panel.source = source;
                return true;
            }
        problem = "source=" + std::string(value) + " is none of none, window, image, color";
        return true;
    }
    if (key == "window_title") {
        panel.windowTitle = value;
        return true;
    }
    if (key == "window_program") {
        panel.windowProgram = value;
        return true;
    }
    if (key == "image") {
        panel.image = value;
        return true;
    }
    if (key == "color") {
        // A text shorter than six characters is refused here even if parseColor can make a colour
        // of it.
        if (auto color = tools::parseColor(value); color && value.size() >= 6)
            panel.color = *color;
        else
            problem = "color=" + std::string(value) + " is not a colour RRGGBB";
        return true;
    }
    if (key == "fps") {
        auto fps = tools::parseNumber(value);
        // Both ends are allowed, and a NaN fails the comparisons. The 90 in the message is typed
        // out and has to follow kMaxFps.
        if (fps && *fps >= 1 && *fps <= kMaxFps)
            panel.fps = *fps;
        else
            problem = "fps=" + std::string(value) + " is not a number from 1 to 90";
        return true;
    }
    return false;
}

}  // namespace

// These texts are the file format: changing one makes files already saved report a mistake at
// their source line.
const char* sourceKey(Source source) {
    switch (source) {
        case Source::None:
            return "none";
        case Source::Window:
            return "window";
        case Source::Image:
            return "image";
        case Source::Color:
            return "color";
    }
    // Reached only by a value outside the enum.
    return "none";
}

Settings parseSettings(const char* data, std::size_t size, SettingsProblems& problems) {
    Settings settings;
    // Bindings are gathered here first, so that bind() can refuse an input another action holds;
    // they go into `settings` at the end.
    BindingState bound;
    std::string_view text(data, size);
    // Left in place, the mark would hide the '[' of a header on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")  // a byte-order mark from Notepad
        text.remove_prefix(3);
    std::string section;
    bool inSection = false;
    int lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed gives npos: the whole rest is the line, and the text is
        // emptied so that the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before the line can be skipped, so that the numbers in the messages agree with
        // an editor's, blank lines and comments included.
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (!isCleanText(line)) {
            problems.lines.push_back(where + "not readable text");
            continue;
        }
        line = trim(line);
        // Only a whole line can be a comment; a ';' or '#' after a value belongs to the value.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) {
                problems.lines.push_back(where + "a section name must be written [name]");
                // Entries under a broken header must not land in the section before it; they are
                // reported as standing before any section.
                inSection = false;
                continue;
            }
            section = std::string(trim(line.substr(1, line.size() - 2)));
            inSection = true;
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: window_title=a=b gives
        // "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)).empty()) {
            problems.lines.push_back(where + "\"" + std::string(line) + "\" is not key=value");
            continue;
        }
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));
        if (!inSection) {
            problems.lines.push_back(where + std::string(key) + " stands before any [section]");
            continue;
        }
        std::string problem;
        bool known = false;
        if (int panel = panelOfSection(section); panel != 0) {
            known = setPanelKey(settings.panels[std::size_t(panel - 1)], key, value, problem);
        } else if (section == "bindings") {
            if (auto action = actionFromKey(key)) {
                known = true;
                Action conflict;
                auto input = parseInput(value);
                // An empty value is no mistake: it takes the action's binding away.
                if (value.empty())
                    unbind(bound, *action);
                else if (!input)
                    problem = std::string(key) + "=" + std::string(value) + " names no button (device:button)";
                else if (!bind(bound, *action, *input, &conflict))
                    problem = std::string(value) + " is bound to " + actionKey(conflict) + " already";
            }
        }
        if (!problem.empty())
            problems.lines.push_back(where + problem);
        // Covers foreign sections and also unknown keys inside the panel and bindings sections;
        // the section name stored with each lets it be written back in its place.
        if (!known)
            settings.extras.push_back({section, std::string(key), std::string(value)});
    }
    settings.bindings = bound.bindings;
    return settings;
}

std::string formatSettings(const Settings& settings) {
    std::string out =
        "; Tamsell Overlay's settings, written by the program. The keys are\n"
        "; described in README-Windows.txt (\"The program's settings\").\n";
    // Appends the extras of one section, in the order they were read, under the header just
    // written.
    auto extrasOf = [&](const std::string& section) {
        for (const ExtraEntry& extra : settings.extras)
            if (extra.section == section)
                out += oneLine(extra.key) + "=" + oneLine(extra.value) + "\n";
    };
    for (unsigned k = 1; k <= kPanelCount; ++k) {
        const PanelSetting& panel = settings.panels[k - 1];
        const std::string section = "panel" + std::to_string(k);
        out += "\n[" + section + "]\n";
        out += std::string("source=") + sourceKey(panel.source) + "\n";
        out += "window_title=" + oneLine(panel.windowTitle) + "\n";
        out += "window_program=" + oneLine(panel.windowProgram) + "\n";
        out += "image=" + oneLine(panel.image) + "\n";
        out += "color=" + hexColor(panel.color) + "\n";
        out += "fps=" + fpsText(panel.fps) + "\n";
        extrasOf(section);
    }
    out += "\n[bindings]\n";
    // Lines follow the order of allActions(), not the order in which inputs were bound. An action
    // with two inputs gets two lines, one without gets none.
    for (const Action& action : allActions())
        for (const Binding& binding : settings.bindings)
            if (binding.action == action)
                out += actionKey(action) + "=" + inputText(binding.input) + "\n";
    extrasOf("bindings");
    // Entries of one foreign section may lie scattered in the extras. With entries from foo, bar,
    // foo, the first foo writes [foo] with both its keys, and the third entry is skipped.
    std::vector<std::string> written;
    for (const ExtraEntry& extra : settings.extras) {
        if (extra.section == "bindings" || panelOfSection(extra.section) != 0)
            continue;
        bool seen = false;
        for (const std::string& name : written)
            seen = seen || name == extra.section;
        if (seen)
            continue;
        written.push_back(extra.section);
        out += "\n[" + oneLine(extra.section) + "]\n";
        extrasOf(extra.section);
    }
    return out;
}

LoadedSettings loadSettingsFile(const std::string& path) {
    LoadedSettings loaded;
    std::vector<char> bytes;
    bool truncated = false;
    switch (readWholeFile(path, kMaxSettingsBytes, bytes, truncated)) {
        case ReadOutcome::Missing:
            // maySave stays true here, so the first save can create the file.
            loaded.outcome = SettingsOutcome::Missing;
            return loaded;
        case ReadOutcome::Unreadable:
            loaded.outcome = SettingsOutcome::Unreadable;
            loaded.maySave = false;
            loaded.message = "The settings file " + path +
                             " could not be read (another program may hold it, or it is not a file). The program "
                             "starts with the default settings and leaves that file as it is: changes made now are "
                             "not saved until the program is restarted with a readable file.";
            return loaded;
        case ReadOutcome::Read:
            break;
    }
    SettingsProblems problems;
    // A truncated text is not parsed at all: the cut may fall in the middle of a value, so
    // everything stays at its default.
    if (truncated)
        problems.lines.push_back("the file is larger than " + std::to_string(kMaxSettingsBytes / 1024) + " KB");
    else
        loaded.settings = parseSettings(bytes.data(), bytes.size(), problems);
    if (!problems.any()) {
        loaded.outcome = SettingsOutcome::Read;
        return loaded;
    }
    loaded.outcome = SettingsOutcome::Corrupt;
    std::string error;
    const bool kept = writeFileAtomically(path + ".bad", std::string(bytes.data(), bytes.size()), error);
    // Without its copy the file is the only record of what the driver wrote:
    // it must not be written over then.
    loaded.maySave = kept;
    loaded.message = "The settings file " + path +
                     " has mistakes; what could be read is used, the rest is left at "
                     "its default:\n";
    for (const std::string& line : problems.lines)
        loaded.message += "  " + line + "\n";
    loaded.message += kept ? "The file as it was is kept as " + path + ".bad."
                           : "It could not be copied (" + error + "), so it is left as it is and not saved over.";
    return loaded;
}

bool saveSettingsFile(const std::string& path, const Settings& settings, std::string& error) {
    return writeFileAtomically(path, formatSettings(settings), error);
}

}  // namespace app
