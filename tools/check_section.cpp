// tamsell-inspect: opens a section the way the layer does and prints what the
// layer would see; with --expect-* options it checks it, retrying for --wait
// seconds, and exits 1 when the expectations do not hold.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "irsdk_layout.h"
#include "section.h"
#include "tamsell/overlay_writer.h"
#ifdef TAMSELL_TOOLS_PNG
#include "panel_preview.h"
#endif

namespace {

namespace tov = tamsell_overlay;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "Usage: tamsell-inspect overlay|telemetry [expectations] [--wait S]\n"
    "       tamsell-inspect panels\n"
    "       tamsell-inspect --version\n"
    "\n"
    "Opens Local\\Tamsell_OverlayMem (overlay; with --panel K, panel K's section\n"
    "Local\\Tamsell_OverlayMem_K) or Local\\IRSDKMemMapFileName\n"
    "(telemetry) by name, maps it at the size the layer maps and prints what the\n"
    "layer would read. Exits 0 when every expectation holds, 1 when one does not\n"
    "(after --wait seconds of retries, default 0), 2 on a usage error. The overlay\n"
    "section is mapped as the layer maps it: 4198400 bytes when it is the large\n"
    "section (pictures up to 1024x1024), else 1444096 (360000 pixels).\n"
    "\n"
    "panels lists the eight panels' sections: present or not, the bytes mapped,\n"
    "active, size, frame_seq and the control block.\n"
    "\n"
    "overlay expectations:\n"
    "  --panel K               panel K's section, 1..8 (default 1)\n"
    "  --expect-section small|large  the size of the section\n"
    "  --expect-color RRGGBB   every pixel of the picture has this colour\n"
    "  --expect-size WxH       width and height\n"
    "  --expect-active 0|1     whether a picture is published\n"
    "  --expect-frame-seq N    frame_seq\n"
    "  --expect-recenter-seq N recenter_seq\n"
    "  --expect-pixel X,Y,RRGGBB  the pixel at column X, row Y (0,0 = top left)\n"
    "                          has this colour (repeatable)\n"
    "  --expect-changing       frame_seq changes within 0.5 s\n"
    "  --dump FILE.png         write the panel as the layer shows the picture:\n"
    "                          the picture at its own size, alpha 255 (the app's\n"
    "                          alpha when it sets the premultiplied-alpha flag);\n"
    "                          exits 1 with the reason when the layer would not\n"
    "                          take it\n"
    "telemetry expectations:\n"
    "  --expect-vars N         number of variables\n"
    "  --expect-buffers N      number of value buffers\n"
    "  --expect-pos X,Y,Z      head position in the newest buffer (within 1e-5)\n"
    "  --expect-all-vars       the five variables the layer looks up are there\n"
    "  --expect-ticking        the newest tick count grows within 0.5 s\n"
    "\n"
    "  --help, -h, /?          this text\n";

// What the command line asked for. An empty optional or a false flag means that the point is not
// checked; main fills the struct once, and each retry reads it again unchanged.
struct Expectations {
    std::optional<std::uint32_t> color;
    std::optional<tools::Size> size;
    std::optional<std::uint32_t> active;
    std::optional<std::uint32_t> frameSeq;
    std::optional<std::uint32_t> recenterSeq;
    std::optional<bool> large;  // --expect-section
    struct Pixel {
        std::uint32_t x, y, color;
    };
    std::vector<Pixel> pixels;
    bool changing = false;
    std::optional<std::int32_t> vars;
    std::optional<std::int32_t> buffers;
    std::optional<tools::Triple> pos;
    bool allVars = false;
    bool ticking = false;
    double wait = 0;
    std::string dump;  // UTF-8 path of the PNG to write
    unsigned panel = 1;
};

int usageError(const std::string& message) {
    return tools::usageError("tamsell-inspect", message);
}

std::string hex8(std::uint32_t value) {
    // "0x" and eight digits take 10 characters, and the terminator one more.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// The control block as the layer reads it; nothing without its magic.
std::string controlBlockText(const void* view) {
    const auto* bytes = static_cast<const std::uint8_t*>(view);
    // memcpy reads the field whatever its alignment. The offsets are not checked against a size
    // here, so the view has to cover the whole control block.
    auto field = [&](std::uint32_t offset) {
        std::uint32_t value;
        std::memcpy(&value, bytes + offset, 4);
        return value;
    };
    // The empty text lets callers append the result as it is, and their line then simply ends
    // without a control block.
    if (field(TAMSELL_OVERLAY_OFFSET_EXT_MAGIC) != tov::kExtMagic)
        return "";
    const std::uint32_t size = field(TAMSELL_OVERLAY_OFFSET_EXT_SIZE);
    std::string text = ", control block ext_size " + std::to_string(size);
    // The size is the block's own claim. When it is below kExtSize the fields after it are not
    // read, since nothing says they were filled in.
    if (size < tov::kExtSize)
        return text + " (too short, ignored)";
    return text + ", flags " + std::to_string(field(TAMSELL_OVERLAY_OFFSET_FLAGS)) + ", command_seq " +
           std::to_string(field(TAMSELL_OVERLAY_OFFSET_COMMAND_SEQ)) + ", command " +
           std::to_string(field(TAMSELL_OVERLAY_OFFSET_COMMAND));
}

// Each panel's section in one line, as the layer would find it.
int listPanels() {
    // An absent section is a result and not an error: it gets its line, the loop goes on, and the
    // command exits 0 whatever it finds.
    for (unsigned panel = 1; panel <= tov::kPanelCount; ++panel) {
        const wchar_t* const name = tov::sectionName(panel);
        tools::Section section;
        std::string error;
        if (!tools::openSection(name, tov::kLargeMappedBytes, tov::kMappedBytes, false, section, error)) {
            std::printf("panel %u: %s absent\n", panel, tools::printable(name).c_str());
            continue;
        }
        // The header is copied once, so the values printed from it come from one read even while a
        // publisher goes on writing.
        const tov::OverlayMemHeader h = tov::readHeader(section.view);
        std::printf("panel %u: %s present, %zu bytes mapped, magic %s, active %u, size %ux%u, frame_seq %u%s\n", panel,
                    tools::printable(name).c_str(), section.size, h.magic == tov::kMagic ? "ok" : "wrong",
                    unsigned(h.active), unsigned(h.width), unsigned(h.height), unsigned(h.frame_seq),
                    controlBlockText(section.view).c_str());
        tools::closeSection(section);
    }
    return 0;
}

// One look at the overlay section. `report` holds what was seen, `failure`
// the first expectation that does not hold.
bool inspectOverlay(const Expectations& expect, std::string& report, std::string& failure) {
    // The section is opened anew at each try, so one that appears during --wait is found. After
    // the opening, control has to reach closeSection at the end: a return added in between would
    // leave the mapping open at every retry.
    tools::Section section;
    std::string error;
    const wchar_t* const name = tov::sectionName(expect.panel);
    if (!tools::openSection(name, tov::kLargeMappedBytes, tov::kMappedBytes, true, section, error)) {
        failure =
            "cannot open " + tools::printable(name) + " at " + std::to_string(tov::kMappedBytes) + " bytes: " + error;
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(section.view);
    tov::OverlayMemHeader h = tov::readHeader(section.view);
    char magicBytes[16];
    // Shows the magic as bytes in memory order, beside the number read from them. On a
    // little-endian machine 31 4C 53 54 reads as 0x54534C31, so the two look reversed when all is
    // well.
    std::snprintf(magicBytes, sizeof magicBytes, "%02X %02X %02X %02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    // openSection was offered both sizes, and the size it mapped tells which kind of section this
    // is.
    const bool large = section.size >= tov::kLargeMappedBytes;
    report = "overlay: " + std::string(large ? "large" : "small") + " section, " + std::to_string(section.size) +
             " bytes mapped (" + (large ? "pictures up to 1024x1024" : "at most 360000 pixels") + "), magic bytes " +
             std::string(magicBytes) + " (" + hex8(h.magic) + "), active " + std::to_string(h.active) + ", frame_seq " +
             std::to_string(h.frame_seq) + ", size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
             ", recenter_seq " + std::to_string(h.recenter_seq) + controlBlockText(section.view);
    bool ok = true;
    // Keeps the first reason only, but the checks after it still run, so the report goes on
    // collecting pixel counts and values that help to explain the failure.
    auto fail = [&](const std::string& why) {
        if (ok)
            failure = why;
        ok = false;
    };
    if (bytes[0] != 0x31 || bytes[1] != 0x4C || bytes[2] != 0x53 || bytes[3] != 0x54)
        fail("magic is not 31 4C 53 54");
    if (expect.large && *expect.large != large)
        fail(std::string("the section is the ") + (large ? "large" : "small") + " one");
    // Compared as yes or no: any value but 0 in the header counts as active, so 7 satisfies
    // --expect-active 1.
    if (expect.active && (h.active != 0) != (*expect.active != 0))
        fail("active is " + std::to_string(h.active));
    if (expect.frameSeq && h.frame_seq != *expect.frameSeq)
        fail("frame_seq is " + std::to_string(h.frame_seq));
    if (expect.recenterSeq && h.recenter_seq != *expect.recenterSeq)
        fail("recenter_seq is " + std::to_string(h.recenter_seq));
    if (expect.size && (h.width != expect.size->width || h.height != expect.size->height))
        fail("size is " + std::to_string(h.width) + "x" + std::to_string(h.height));
    if (expect.color) {
        std::uint64_t pixels = std::uint64_t(h.width) * h.height;
        // A picture of 0 pixels has to fail here, since the loop below would compare nothing and
        // find nothing wrong.
        if (pixels == 0 || tov::kHeaderBytes + pixels * 4 > section.size) {
            fail("the picture does not fit in the mapped bytes");
        } else {
            // Pixels lie in memory as blue, green, red and a fourth byte, so the colour is taken
            // apart from its low end: 3070C0 becomes C0 70 30.
            std::uint8_t want[3] = {std::uint8_t(*expect.color), std::uint8_t(*expect.color >> 8),
                                    std::uint8_t(*expect.color >> 16)};
            const std::uint8_t* p = bytes + tov::kHeaderBytes;
            std::uint64_t wrong = 0;
            // Steps four bytes but compares three, so the alpha byte may hold anything.
            for (std::uint64_t i = 0; i < pixels; ++i, p += 4)
                if (std::memcmp(p, want, 3) != 0)
                    ++wrong;
            report += ", " + std::to_string(pixels - wrong) + "/" + std::to_string(pixels) + " pixels of the colour";
            if (wrong)
                fail(std::to_string(wrong) + " pixels differ from the colour");
        }
    }
    for (const auto& want : expect.pixels) {
        // The column has to be tested by itself: a column past the width would still land inside
        // the mapping, but on a later row. The sum is the end of the wanted pixel. With width 100,
        // pixel 5,2 has index 205 and takes bytes 820 to 823 after the header, so 824 bytes must
        // be there.
        if (want.x >= h.width || want.y >= h.height ||
            tov::kHeaderBytes + (std::uint64_t(want.y) * h.width + want.x + 1) * 4 > section.size) {
            fail("pixel " + std::to_string(want.x) + "," + std::to_string(want.y) + " lies outside the picture");
            // Goes on to the next pixel, so one bad position does not keep the others out of the
            // report.
            continue;
        }
        const std::uint8_t* p = bytes + tov::kHeaderBytes + (std::size_t(want.y) * h.width + want.x) * 4;
        // Puts blue, green and red back into RRGGBB order, the form parseColor's result is
        // compared in.
        std::uint32_t got = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        char text[64];
        std::snprintf(text, sizeof text, ", pixel %u,%u %06X", unsigned(want.x), unsigned(want.y), unsigned(got));
        report += text;
        if (got != want.color)
            fail("pixel " + std::to_string(want.x) + "," + std::to_string(want.y) + " differs");
    }
    // Reads the header again through the same mapping, half a second after the checks above. Any
    // difference counts, so a counter that wraps round to 0 passes too; a publisher slower than
    // two pictures a second can fail.
    if (expect.changing) {
        tools::sleepUntil(Clock::now() + std::chrono::milliseconds(500));
        std::uint32_t later = tov::readHeader(section.view).frame_seq;
        if (later == h.frame_seq)
            fail("frame_seq does not change");
        else
            report += ", then frame_seq " + std::to_string(later);
    }
#ifdef TAMSELL_TOOLS_PNG
    // Stands last and runs only when every other expectation held, so a try that fails earlier
    // writes no file. A picture that is refused or a file that cannot be written fails this try as
    // well, and is tried again until the wait is over.
    if (ok && !expect.dump.empty()) {
        tools::PanelPreview preview = tools::previewPanel(
            h, bytes + tov::kHeaderBytes, section.size - tov::kHeaderBytes, tov::premultipliedFlag(section.view));
        std::string error;
        if (!preview.taken)
            fail("nothing written to " + expect.dump + ": " + preview.reason);
        else if (!tools::savePngFile(expect.dump, preview.panel, error))
            fail(error);
        else
            report += ", panel " + std::to_string(preview.panel.width) + "x" + std::to_string(preview.panel.height) +
                      " written to " + expect.dump;
    }
#endif
    tools::closeSection(section);
    return ok;
}

// Works as inspectOverlay does: it opens the section anew at each try, reports what it saw, keeps
// the first failure and closes the section at the end.
bool inspectTelemetry(const Expectations& expect, std::string& report, std::string& failure) {
    tools::Section section;
    std::string error;
    if (!tools::openSection(irsdk::kSectionName, irsdk::kMappedBytes, false, section, error)) {
        failure = "cannot open " + tools::printable(irsdk::kSectionName) + " at " +
                  std::to_string(irsdk::kMappedBytes) + " bytes: " + error;
        return false;
    }
    const auto* view = static_cast<const std::uint8_t*>(section.view);
    // Empty when the variable table does not lie within the mapped bytes. In that case nothing
    // below can be checked, and the report stays empty.
    auto reading = irsdk::read(view, section.size);
    bool ok = true;
    auto fail = [&](const std::string& why) {
        if (ok)
            failure = why;
        ok = false;
    };
    if (!reading) {
        fail("the variable table lies outside the mapped bytes");
    } else {
        auto flag = [](bool found) { return found ? "SI" : "no"; };
        char head[128] = "none";
        // The position is printed only when all three axes have a value. The found flags are
        // reported apart from it, so a report can say that X is there and still show no position.
        if (reading->head[0] && reading->head[1] && reading->head[2])
            std::snprintf(head, sizeof head, "%.6f,%.6f,%.6f", *reading->head[0], *reading->head[1], *reading->head[2]);
        report = "telemetry: " + std::to_string(reading->varCount) + " vars " + reading->names +
                 " found X=" + flag(reading->headFound[0]) + " Y=" + flag(reading->headFound[1]) +
                 " Z=" + flag(reading->headFound[2]) + " HeadOrient=" + flag(reading->orientationFound) +
                 " PlayerCarIdx=" + flag(reading->carIdxFound) + ", " + std::to_string(reading->bufferCount) +
                 " buffers, newest " + std::to_string(reading->newestBuffer) + " at tick " +
                 std::to_string(reading->newestTick) + ", head " + head;
        if (expect.vars && reading->varCount != *expect.vars)
            fail("variable count is " + std::to_string(reading->varCount));
        if (expect.buffers && reading->bufferCount != *expect.buffers)
            fail("buffer count is " + std::to_string(reading->bufferCount));
        if (expect.allVars && !(reading->headFound[0] && reading->headFound[1] && reading->headFound[2] &&
                                reading->orientationFound && reading->carIdxFound))
            fail("a variable is missing");
        // An axis without a value counts as a difference. The allowance of 1e-5 covers the
        // rounding between the typed decimal and the stored float: 1.20000 against 1.200005
        // passes, 1.2001 does not.
        if (expect.pos) {
            float want[3] = {expect.pos->x, expect.pos->y, expect.pos->z};
            for (int axis = 0; axis < 3; ++axis)
                if (!reading->head[axis] || std::fabs(*reading->head[axis] - want[axis]) > 1e-5f)
                    fail("head position differs");
        }
        if (expect.ticking) {
            tools::sleepUntil(Clock::now() + std::chrono::milliseconds(500));
            // Read again through the same mapping. The tick has to be greater than before, so a
            // count that stands still or starts again from a lower number fails, and so does a
            // table that can no longer be read.
            auto later = irsdk::read(view, section.size);
            if (!later || later->newestTick <= reading->newestTick)
                fail("the tick count does not grow");
            else
                report += ", then tick " + std::to_string(later->newestTick);
        }
    }
    tools::closeSection(section);
    return ok;
}

// "X,Y,RRGGBB".
std::optional<Expectations::Pixel> parsePixel(std::string_view text) {
    std::size_t first = text.find(',');
    // A missing first comma is passed on as npos, so the one test below covers both. In
    // "10,20,FF0000" the commas are at 2 and 5, and the row is the 5 - 2 - 1 = 2 characters from
    // position 3.
    std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    auto x = tools::parseInteger(text.substr(0, first));
    auto y = tools::parseInteger(text.substr(first + 1, second - first - 1));
    auto color = tools::parseColor(text.substr(second + 1));
    // The limit of 0xFFFF per coordinate keeps both far inside 32 bits; whether the pixel lies in
    // the picture is known only once the header is read.
    if (!x || !y || !color || *x < 0 || *y < 0 || *x > 0xFFFF || *y > 0xFFFF)
        return std::nullopt;
    return Expectations::Pixel{std::uint32_t(*x), std::uint32_t(*y), *color};
}

// Takes a whole number from `low` to `high`, both included. A null text, which means the option
// was the last argument, is refused like a malformed one. The range is tested in 64 bits before
// the value is narrowed to T, so 4294967296 is refused and does not turn into 0; `out` is left
// alone on failure.
template <typename T>
bool takeInteger(const char* text, std::optional<T>& out, std::int64_t low, std::int64_t high) {
    auto value = text ? tools::parseInteger(text) : std::nullopt;
    if (!value || *value < low || *value > high)
        return false;
    out = T(*value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tools::commandArguments(argc, argv);
    // Looked for in all the arguments before anything else is judged, so help wins over a usage
    // error elsewhere on the line.
    for (const std::string& arg : arguments) {
        if (tools::isHelpArgument(arg)) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Understood only as the first argument; later on the line it is an unknown argument.
    if (!arguments.empty() && arguments[0] == "--version")
        return tools::printVersion("tamsell-inspect");
    if (arguments.empty())
        return usageError("say overlay or telemetry");
    // Handled before the option loop, because this command takes no expectations and does not
    // retry.
    if (arguments[0] == "panels") {
        if (arguments.size() > 1)
            return usageError("panels takes no arguments");
        return listPanels();
    }
    std::string which = arguments[0];
    if (which != "overlay" && which != "telemetry")
        return usageError("say overlay or telemetry, not " + which);
    bool overlay = which == "overlay";

    Expectations expect;
    const std::size_t count = arguments.size();
    for (std::size_t i = 1; i < count; ++i) {
        const std::string& arg = arguments[i];
        // The argument after the option, or null at the end of the line; the branches that need a
        // value have to test for null.
        const char* text = i + 1 < count ? arguments[i + 1].c_str() : nullptr;
        bool ok = true;
        // Options take a value unless their branch says otherwise. A new switch without a value
        // has to clear this, or the argument after it is swallowed.
        bool takesValue = true;
        // Each option is tested together with the command it belongs to, so a telemetry
        // expectation given to overlay ends as an unknown argument and is not silently ignored.
        if (overlay && arg == "--expect-color") {
            expect.color = text ? tools::parseColor(text) : std::nullopt;
            ok = expect.color.has_value();
        } else if (overlay && arg == "--expect-size") {
            expect.size = text ? tools::parseSize(text) : std::nullopt;
            ok = expect.size.has_value();
        } else if (overlay && arg == "--expect-section") {
            ok = text && (std::strcmp(text, "small") == 0 || std::strcmp(text, "large") == 0);
            if (ok)
                expect.large = std::strcmp(text, "large") == 0;
        } else if (overlay && arg == "--expect-active") {
            ok = takeInteger(text, expect.active, 0, 1);
        } else if (overlay && arg == "--expect-frame-seq") {
            ok = takeInteger(text, expect.frameSeq, 0, 0xFFFFFFFFll);
        } else if (overlay && arg == "--expect-recenter-seq") {
            ok = takeInteger(text, expect.recenterSeq, 0, 0xFFFFFFFFll);
        } else if (overlay && arg == "--expect-pixel") {
            auto pixel = text ? parsePixel(text) : std::nullopt;
            ok = pixel.has_value();
            if (ok)
                expect.pixels.push_back(*pixel);
        } else if (overlay && arg == "--panel") {
            // Goes through a local optional, since takeInteger fills one while Expectations::panel
            // is a plain number with a default.
            std::optional<unsigned> panel;
            ok = takeInteger(text, panel, 1, tov::kPanelCount);
            if (ok)
                expect.panel = *panel;
        } else if (overlay && arg == "--expect-changing") {
            expect.changing = true;
            takesValue = false;
        } else if (!overlay && arg == "--expect-vars") {
            // Negative numbers are allowed, because the count is compared as the signed value
            // found in the section.
            ok = takeInteger(text, expect.vars, -0x7FFFFFFFll, 0x7FFFFFFFll);
        } else if (!overlay && arg == "--expect-buffers") {
            ok = takeInteger(text, expect.buffers, -0x7FFFFFFFll, 0x7FFFFFFFll);
        } else if (!overlay && arg == "--expect-pos") {
            expect.pos = text ? tools::parseTriple(text) : std::nullopt;
            ok = expect.pos.has_value();
        } else if (!overlay && arg == "--expect-all-vars") {
            expect.allVars = true;
            takesValue = false;
        } else if (!overlay && arg == "--expect-ticking") {
            expect.ticking = true;
            takesValue = false;
        } else if (overlay && arg == "--dump") {
            // An empty path is refused, since an empty `dump` means that no file was asked for.
            ok = text && *text;
            if (ok)
                expect.dump = text;
#ifndef TAMSELL_TOOLS_PNG
            return tools::failure("tamsell-inspect", "this build cannot write PNG files (built without stb)");
#endif
        } else if (arg == "--wait") {
            // A NaN fails the comparisons, and the upper bound of an hour keeps the conversion to
            // clock ticks below well within range.
            auto wait = text ? tools::parseNumber(text) : std::nullopt;
            ok = wait && *wait >= 0 && *wait < 3600;
            if (ok)
                expect.wait = *wait;
        } else {
            return usageError("unknown argument " + arg + " for " + which);
        }
        if (!ok)
            return usageError("bad value for " + arg);
        // Steps over the value, so that the loop does not read it as an option of its own.
        if (takesValue)
            ++i;
    }

    // The wait is a fraction of seconds and has to be converted to the clock's own ticks. The
    // clock is steady, so setting the system time does not stretch or shorten the wait.
    auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(expect.wait));
    std::string report, failure;
    for (;;) {
        // Emptied before each try, so what is printed in the end belongs to the last try alone.
        report.clear();
        failure.clear();
        bool ok = overlay ? inspectOverlay(expect, report, failure) : inspectTelemetry(expect, report, failure);
        if (ok) {
            std::printf("%s\nOK\n", report.c_str());
            return 0;
        }
        // Tested after a try and not before, so a wait of 0 still looks once. With --wait 1,
        // failed tries follow each other with 100 ms pauses until the second is over.
        if (Clock::now() >= deadline)
            break;
        tools::sleepUntil(Clock::now() + std::chrono::milliseconds(100));
    }
    // The report is empty when the section could not be opened or its variable table not read;
    // then only the reason is printed.
    if (!report.empty())
        std::printf("%s\n", report.c_str());
    std::printf("FAILED: %s\n", failure.c_str());
    return 1;
}
