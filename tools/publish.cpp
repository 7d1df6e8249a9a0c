// tamsell-publish: plays the companion app. Creates the overlay section and
// publishes a picture (file, solid colour, animation or a mirrored desktop
// window), withdraws it or asks for a recenter, then keeps the section alive
// for a while so that the layer can read it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "image_file.h"
#include "mirror.h"
#include "publish_options.h"
#include "section.h"
#include "tamsell/overlay_writer.h"
#include "window_capture.h"

namespace {

namespace tov = tamsell_overlay;
using Clock = std::chrono::steady_clock;

// Held by the one program that publishes (docs/protocol.md, two writers).
constexpr wchar_t kWriterLockName[] = L"Local\\Tamsell_OverlayWriter";

int usageError(const std::string& message) {
    return tools::usageError("tamsell-publish", message);
}

using tools::say;

// The mask keeps the text to six digits, which with the terminator fit the buffer. Leading zeros
// stay: 0xFF gives "0000FF".
std::string hex6(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// `viewBytes` matters only for TooLarge, because the pixel cap depends on the size of the section.
// Ok has no problem to tell and gives an empty string.
std::string sizeProblem(tov::PublishResult result, std::size_t viewBytes) {
    switch (result) {
        case tov::PublishResult::BadSize:
            return "each side must lie in 64..1024";
        case tov::PublishResult::TooLarge:
            return "the layer reads at most " + tools::pixelCapText(viewBytes) + " from this section";
        case tov::PublishResult::SmallView:
            return "the section is too small";
        case tov::PublishResult::Ok:
            break;
    }
    return "";
}

// A gradient that drifts with the picture's number, a white bar sweeping
// across and a black one going down: motion and tearing are easy to see.
void paintAnimationFrame(std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height,
                         std::uint32_t index) {
    // Both bars start over when they reach the far side: at width 800 the white one moves 8 pixels
    // per picture and is back at the left edge after 100 pictures. A bar near the edge is cut off
    // there, not wrapped: at barX 792 only 8 of its 16 columns show.
    std::uint32_t barX = (index * 8) % width;
    std::uint32_t barY = (index * 4) % height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            bool white = x >= barX && x < barX + 16;
            bool black = y >= barY && y < barY + 8;
            // The gradient runs from 0 at the first column to exactly 255 at the last, here and
            // likewise for the rows below, so both sides must be at least 2 or the division is by
            // zero. White is tested first and therefore wins where the bars cross.
            p[0] = white ? 255 : black ? 0 : std::uint8_t(x * 255 / (width - 1));
            p[1] = white ? 255 : black ? 0 : std::uint8_t(y * 255 / (height - 1));
            // Red is the same over the whole gradient and wraps with the byte: picture 85 gives
            // 255, picture 86 gives 2.
            p[2] = white ? 255 : black ? 0 : std::uint8_t(index * 3);
            p[3] = 255;
        }
    }
}

// The frame_seq of our last picture: what is ours to withdraw at the end.
struct Published {
    // Kept apart from the number because 0 is a valid frame_seq: the sequence wraps to it.
    bool any = false;
    std::uint32_t frameSeq = 0;
};
// Written by publish and read by withdrawOurs at the end of the run. mirrorWindow has a local
// counter of the same name that hides this one.
Published published;

// The premultiplied-alpha flag goes on before a transparent picture, and off
// right after an opaque one: every opaque picture here has alpha 255, so the
// layer shows it the same under either flag, while a transparent one taken
// without the flag would lose its transparency.
bool publish(tools::Section& section, const tools::Picture& picture, const std::string& what, bool quiet = false) {
    std::uint32_t seq = 0;
    if (picture.premultiplied)
        tov::setPremultiplied(section.view, true);
    auto result =
        tov::publishPicture(section.view, section.size, picture.bgra.data(), picture.width, picture.height, 0, &seq);
    // Returning here leaves `published` as it was, so a picture that went in earlier is still
    // known as ours and can be withdrawn.
    if (result != tov::PublishResult::Ok) {
        std::fprintf(stderr, "tamsell-publish: cannot publish %s: %s\n",
                     sizeText(picture.width, picture.height).c_str(), sizeProblem(result, section.size).c_str());
        return false;
    }
    if (!picture.premultiplied && tov::premultipliedFlag(section.view))
        tov::setPremultiplied(section.view, false);
    published = {true, seq};
    if (!quiet)
        say("published " + what + " " + sizeText(picture.width, picture.height) + ", frame_seq " + std::to_string(seq) +
            (picture.premultiplied ? ", premultiplied alpha (flags bit 0 set)" : ""));
    return true;
}

// %g drops trailing zeros, so 10 reads "10" and 2.5 reads "2.5". The animation's frame rate is
// written with it as well.
std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string rateText(double perSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", perSecond);
    return text;
}

// Captures in physical pixels, and which DPI awareness gave them.
void sayDpiAwareness() {
    // useRealPixels runs while this line is being built. Both mirrorWindow and listWindows call
    // this function before they first look for a window; keep that order.
    say("DPI awareness: " + tools::useRealPixels() + "; windows are captured in physical pixels");
}

// What a user whose window was not found can try: the titles that come
// closest, ignoring letter case.
std::string closeTitlesHint(const tools::PublishOptions& options) {
    const std::string all = "; tamsell-publish --list-windows shows every window";
    // A search by class or process has no title to compare, so only the pointer to --list-windows
    // is given.
    if (options.windowMatch != tools::WindowMatch::Title && options.windowMatch != tools::WindowMatch::TitleContains)
        return "no window matches yet" + all;
    const std::vector<std::string> titles = tools::closestTitles(tools::listWindows(), options.windowText, 3);
    if (titles.empty())
        return "no window has a title close to \"" + options.windowText + "\"" + all;
    // Builds a list such as: closest titles now: "Notes", "Notes 2". The first title gets a space
    // before it, the later ones a comma.
    std::string text = "closest titles now:";
    for (std::size_t i = 0; i < titles.size(); ++i)
        text += (i ? ", \"" : " \"") + titles[i] + "\"";
    return text +
           (options.windowMatch == tools::WindowMatch::Title
                ? " (--window takes the exact title, letter case included; --title-contains takes a part)"
                : "") +
           all;
}

// Gives a noun phrase that fits into each message of mirrorWindow: after "waiting for" and
// "found", and at the start of the status line.
std::string windowWhat(const tools::PublishOptions& options) {
    switch (options.windowMatch) {
        case tools::WindowMatch::Title:
            return "the window \"" + options.windowText + "\"";
        case tools::WindowMatch::TitleContains:
            return "a window whose title holds \"" + options.windowText + "\"";
        case tools::WindowMatch::Class:
            return "the window of class \"" + options.windowText + "\"";
        case tools::WindowMatch::Process:
            return "the window of " + options.windowText;
    }
    return "the window";
}

// Mirrors a desktop window until stopped (or --seconds): a new picture only
// when the pixels changed, the last one kept while the window is minimised,
// the picture withdrawn when the window closes and when the tool stops.
bool mirrorWindow(tools::Section& section, const tools::PublishOptions& options) {
    using namespace std::chrono;
    const std::string what = windowWhat(options);
    sayDpiAwareness();
    const auto start = Clock::now();
    // With seconds 0 this equals `start`, so the loop must test `forever` before it looks at the
    // clock.
    const auto end = start + duration_cast<Clock::duration>(duration<double>(options.seconds));
    const bool forever = options.seconds == 0;
    // Time from one capture to the next, about 33 ms at 30 fps. The rate must not be zero.
    const auto period = duration_cast<Clock::duration>(duration<double>(1.0 / options.fps));
    tools::WindowHandle window = nullptr;
    // Kept from one round to the next as the picture that new captures are compared with. It
    // starts out empty, and `showing` tells whether it stands for anything.
    tools::Picture shown;  // the last picture published
    bool showing = false, waitingSaid = false;
    std::string state;
    int captured = 0, published = 0;
    auto nextReport = start + seconds(1);
    auto next = start;
    bool ok = true;
    // A failed publish, a stop request and the end of the time all leave by this condition, so the
    // withdrawal and clean-up in main follow in each case.
    while (ok && !tools::stopRequested() && (forever || Clock::now() < end)) {
        if (!window) {
            window = tools::findWindow(options.windowMatch, options.windowText);
            if (!window) {
                // The search repeats every half second, but the message and the title hint are
                // printed once per wait. Finding a window resets this, so a later wait speaks
                // again.
                if (!waitingSaid) {
                    say("waiting for " + what +
                        " to appear (a visible top-level window); looking again twice a second");
                    say(closeTitlesHint(options));
                }
                waitingSaid = true;
                tools::sleepUntil(Clock::now() + milliseconds(500));
                continue;
            }
            waitingSaid = false;
            say("found " + what);
            // Pacing restarts here, so the time spent waiting does not count as captures that are
            // overdue.
            next = Clock::now();
        }
        // While nothing is showing, the null makes the look count as changed, so the first good
        // capture is published whatever its pixels.
        tools::WindowLook look =
            tools::lookAtWindow(window, options.wholeWindow, options.crop, showing ? &shown : nullptr, section.size);
        switch (look.capture) {
            case tools::CaptureResult::Closed:
                // Clearing the handle sends the loop back to searching, so a window that is opened
                // again gets mirrored again. The `continue` belongs to the while loop: it skips
                // the status report and the pacing, and the search starts at once.
                window = nullptr;
                if (showing)
                    tov::withdrawPicture(section.view);
                say(what + " closed" + (showing ? ": picture withdrawn (active = 0)" : ""));
                showing = false;
                shown = {};
                continue;
            // `shown` and `showing` stay untouched, so a window restored with the same pixels is
            // not published a second time.
            case tools::CaptureResult::Minimised:
                state = "minimised, the last picture stays";
                break;
            case tools::CaptureResult::Empty:
                state = options.crop ? "the crop lies outside the window" : "the window has no pixels";
                break;
            case tools::CaptureResult::Ok: {
                ++captured;
                if (look.changed) {
                    // Quiet, because the status line each second stands in for a message per
                    // picture. A failure ends the loop and becomes the program's exit code.
                    ok = publish(section, look.picture, "window picture", true);
                    if (ok) {
                        ++published;
                        showing = true;
                        // Moving avoids copying the whole picture. look.picture must not be read
                        // after this, so the state text below takes its size from `shown`.
                        shown = std::move(look.picture);
                    }
                }
                // `source` is the size before the crop and `shot` the size after it; `shown` is
                // what the layer got, after fitting.
                state = std::to_string(look.source.width) + "x" + std::to_string(look.source.height) +
                        (options.wholeWindow ? " with its frame" : " inside") +
                        (options.crop ? ", cropped to " + sizeText(look.shot.width, look.shot.height) : std::string()) +
                        ", published " + sizeText(shown.width, shown.height);
                break;
            }
        }
        auto now = Clock::now();
        if (now >= nextReport) {
            say(what + ": " + state + ", " + rateText(captured) + " captures/s, " + rateText(published) +
                " pictures/s published");
            captured = published = 0;
            // Skips the seconds already past, so a stall yields one line instead of a burst: with
            // a report due at 1 s and the time now 3.2 s, the next is due at 4 s.
            while (nextReport <= now)
                nextReport += seconds(1);
        }
        next += period;
        // Captures that are late are dropped, not made up for. If a look takes 50 ms of a 33 ms
        // period, the next one starts at once and the schedule continues from there.
        if (next < now)
            next = now;
        tools::sleepUntil(next);
    }
    return ok;
}

// Withdraws our picture unless another publisher (--force) has put its own
// over it since, or it is withdrawn already.
void withdrawOurs(tools::Section& section) {
    // Without the `any` test, a run that published nothing would compare its initial frameSeq of 0
    // and could withdraw another program's picture that happens to carry 0.
    if (!published.any || !tools::withdrawIfOurs(section.view, published.frameSeq))
        return;
    say("picture withdrawn (active = 0)");
    // The section outlives us while the layer holds it: the next app may
    // know nothing of the flag.
    if (tov::premultipliedFlag(section.view))
        tov::setPremultiplied(section.view, false);
}

int listWindows() {
    sayDpiAwareness();
    int shown = 0;
    for (const tools::WindowInfo& window : tools::listWindows()) {
        // Invisible windows are left out of both the list and the count. Finding none is no error,
        // and the exit code is still 0.
        if (!window.visible)
            continue;
        say(tools::windowListLine(window));
        ++shown;
    }
    say(std::to_string(shown) + " visible top-level windows");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tools::PublishOptions options;
    tools::PublishParse parse = tools::parsePublishOptions(tools::commandArguments(argc, argv), options);
    if (parse.outcome == tools::PublishParse::Outcome::Help) {
        std::fputs(tools::kPublishUsage, stdout);
        return 0;
    }
    if (parse.outcome == tools::PublishParse::Outcome::Version)
        return tools::printVersion("tamsell-publish");
    if (parse.outcome == tools::PublishParse::Outcome::UsageError)
        return usageError(parse.message);
    using Source = tools::PublishSource;

    // `loaded` keeps the file's picture at full size because fitting may happen twice, the second
    // time for a smaller section. Starting again from `loaded` avoids scaling a picture that was
    // scaled already.
    tools::Picture loaded, picture;
    // The file's picture brought within what the layer reads from a section
    // of `viewBytes`.
    auto fitLoaded = [&](std::size_t viewBytes) {
        tools::Picture fitted = tools::fitPicture(loaded, tov::kMinSide, tov::kMaxSide, tov::maxPixels(viewBytes));
        if (fitted.width != loaded.width || fitted.height != loaded.height)
            say("scaled " + options.imagePath + " from " + sizeText(loaded.width, loaded.height) + " to " +
                sizeText(fitted.width, fitted.height) + " to fit what the layer reads");
        picture = std::move(fitted);
    };
    // The size this run asks for. An existing section may be smaller, so once it is open
    // section.size is what counts.
    const std::size_t sectionBytes = tools::publishSectionBytes(options);
    if (options.source == Source::Image) {
        std::string error;
        if (!tools::loadPictureFile(options.imagePath, loaded, error))
            return tools::failure("tamsell-publish", error);
        // Premultiplied before scaling, so that the filter never mixes in
        // the colour of a pixel nobody sees.
        tools::premultiplyIfTransparent(loaded);
        // Loading and fitting come before the lock and the section, so a file that cannot be read
        // ends the run without touching either.
        fitLoaded(sectionBytes);
    } else if (options.source == Source::Color || options.source == Source::Animate) {
        picture.width = options.size.width;
        picture.height = options.size.height;
        // The sides come straight from the options, with no fitting. The zero bytes are
        // placeholders: the colour fill or the animation writes every pixel, alpha included,
        // before publishing.
        picture.bgra.resize(std::size_t(picture.width) * picture.height * 4);
    }
#ifndef _WIN32
    if (options.source == Source::Window)
        return tools::failure("tamsell-publish", "mirroring a window needs Windows");
    if (options.listWindows)
        return tools::failure("tamsell-publish", "listing windows needs Windows");
#endif
    if (options.listWindows)
        return listWindows();

    tools::installStopHandlers();
    tools::Section section;
    std::string error;
    // The section and its lock are numbered by panel. Panel 1 has the plain lock name, while panel
    // 3 takes Local\Tamsell_OverlayWriter_3, so publishers for different panels do not block each
    // other.
    const wchar_t* const sectionName = tov::sectionName(options.panel);
    // One publisher per panel's section: panel K's lock has "_K" after the name.
    const std::wstring writerLockName =
        std::wstring(kWriterLockName) + (options.panel == 1 ? L"" : L"_" + std::to_wstring(options.panel));
    tools::WriterLock writerLock;
    // A run without a picture source, for instance one that only asks for a recenter, takes no
    // lock and so can work beside a running publisher.
    if (options.source != Source::None) {
        switch (tools::takeWriterLock(writerLockName.c_str(), writerLock, error)) {
            case tools::WriterLockResult::Taken:
                break;
            case tools::WriterLockResult::HeldElsewhere:
                // The lock is advisory: --force turns the refusal into a notice and the run goes
                // on without holding it. withdrawOurs allows for two such writers by checking
                // frame_seq.
                if (!options.force)
                    return tools::failure("tamsell-publish", "another publisher is publishing into " +
                                                                 tools::printable(sectionName) + " (it holds " +
                                                                 tools::printable(writerLockName.c_str()) +
                                                                 "); stop it first, or give --force to publish anyway");
                say("another publisher holds " + tools::printable(writerLockName.c_str()) +
                    ": publishing anyway (--force)");
                break;
            case tools::WriterLockResult::Failed:
                if (!options.force)
                    return tools::failure("tamsell-publish", "cannot tell whether another publisher is running: " +
                                                                 error + "; give --force to publish anyway");
                break;
        }
    }
    if (!tools::createSection(sectionName, sectionBytes, tov::kSectionBytes, section, error))
        return tools::failure("tamsell-publish", "cannot create " + tools::printable(sectionName) + ": " + error);
    // Must be read before initSection, which writes the magic into a new section; afterwards the
    // two cases look alike.
    bool hadMagic = tov::readHeader(section.view).magic == tov::kMagic;
    tov::initSection(section.view, section.size);
    say(std::string(section.existed ? "opened existing section " : "created section ") + tools::printable(sectionName) +
        ", " + std::to_string(section.size) + " bytes" + (hadMagic ? "" : ", magic written"));
    // Only a file's picture is fitted again. A colour or an animation keeps the size asked for,
    // and publish reports it if that is too large for this section.
    if (section.size < sectionBytes) {
        // An earlier section of the small size, still held by the layer or
        // another program: its size cannot change until all let go of it.
        std::fprintf(stderr,
                     "tamsell-publish: %s exists already, smaller than the large section, and keeps its size: "
                     "falling back to at most %s\n",
                     tools::printable(sectionName).c_str(), tools::pixelCapText(section.size).c_str());
        if (options.source == Source::Image)
            fitLoaded(section.size);
    }

    bool ok = true;
    if (options.source == Source::Image) {
        ok = publish(section, picture, "picture from " + options.imagePath);
    } else if (options.source == Source::Color) {
        // The colour is 0xRRGGBB and the pixel's bytes run blue, green, red, alpha: 0xFF8000
        // becomes 00 80 FF FF.
        std::uint8_t bgra[4] = {std::uint8_t(options.color), std::uint8_t(options.color >> 8),
                                std::uint8_t(options.color >> 16), 255};
        for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
            std::memcpy(&picture.bgra[i], bgra, 4);
        ok = publish(section, picture, "colour " + hex6(options.color));
    }
    // Comes after publishing, so the pixels and the new frame_seq are in the section although
    // nothing is shown. withdrawOurs later finds active at 0 and does nothing more.
    if (ok && options.inactive) {
        tov::withdrawPicture(section.view);
        say("withdrew the picture (active = 0): the layer shows its test pattern");
    }
    // Command 0 stands for no command given. Commands and recenter requests are sent after the
    // picture, and not at all if publishing it failed.
    if (ok && options.command != 0) {
        say("sent command " + std::to_string(options.command) + ", command_seq " +
            std::to_string(tov::sendCommand(section.view, static_cast<tov::Command>(options.command))));
    }
    if (ok && options.recenter) {
        say("requested a recenter, recenter_seq " + std::to_string(tov::requestRecenter(section.view)));
    }

    // The clock starts only now, so loading, scaling and opening the section do not use up the
    // seconds asked for. mirrorWindow takes a start time of its own.
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    bool forever = options.seconds == 0;
    if (ok && options.source == Source::Window) {
        ok = mirrorWindow(section, options);
    } else if (ok && options.source == Source::Animate) {
        say("animating " + sizeText(picture.width, picture.height) + " at " + secondsText(options.fps) + " fps " +
            (forever ? "until stopped" : "for " + secondsText(options.seconds) + " s"));
        auto period = std::chrono::duration<double>(1.0 / options.fps);
        std::uint32_t index = 0;
        auto nextReport = start;
        while (ok && (forever || Clock::now() < end) && !tools::stopRequested()) {
            paintAnimationFrame(picture.bgra, picture.width, picture.height, index);
            // nextReport begins at `start`, so the first picture is always announced; after that
            // about one per second, or each one with --verbose.
            bool report = options.verbose || Clock::now() >= nextReport;
            ok = publish(section, picture, "animation picture " + std::to_string(index), !report);
            if (report)
                nextReport += std::chrono::seconds(1);
            ++index;
            // Each due time is counted from `start`, so rounding does not add up: at 30 fps
            // picture 90 is due 3 s in. Unlike mirrorWindow, a late animation catches up, because
            // due times already past bring no wait.
            tools::sleepUntil(start + std::chrono::duration_cast<Clock::duration>(period * index));
        }
        say("animation ended after " + std::to_string(index) + " pictures");
    } else if (ok) {
        say(forever ? std::string("keeping the section until stopped (Ctrl+C)")
                    : "keeping the section for " + secondsText(options.seconds) + " s");
        if (forever) {
            // The hour is only a slice of the wait: the loop sleeps again for as long as
            // sleepUntil returns true.
            while (tools::sleepUntil(Clock::now() + std::chrono::hours(1))) {
            }
        } else {
            tools::sleepUntil(end);
        }
    }
    // Reached after a failed publish too. Withdrawing writes through the mapped view, so it must
    // come before closeSection. The lock goes last, so that a waiting publisher cannot take over
    // while this one is still changing the section.
    withdrawOurs(section);
    tools::closeSection(section);
    tools::releaseWriterLock(writerLock);
    say(tools::stopRequested() ? "stopped, section closed" : "done, section closed");
    tools::stopHandled();
    // Being stopped by the user leaves `ok` true and counts as success; a picture that could not
    // be published gives 1.
    return ok ? 0 : 1;
}
