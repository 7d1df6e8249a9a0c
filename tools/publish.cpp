// tamsell-publish: plays the companion app. Creates the overlay section and
// publishes a picture (file, solid colour or animation), withdraws it or asks
// for a recenter, then keeps the section alive for a while so that the layer
// can read it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "image_file.h"
#include "section.h"
#include "tamsell_overlay_writer.h"

namespace {

namespace tov = tamsell_overlay;
using Clock = std::chrono::steady_clock;

constexpr const char* kUsage =
    "Usage: tamsell-publish [PICTURE] [--inactive] [--recenter] [options]\n"
    "\n"
    "Plays the companion app of Tamsell Overlay: creates the shared-memory section\n"
    "Local\\Tamsell_OverlayMem (or opens it when it exists), writes its magic and\n"
    "publishes what is asked, then keeps the section alive for --seconds.\n"
    "\n"
    "PICTURE, at most one of:\n"
    "  --image FILE     a PNG or BMP file; scaled down when larger than the layer\n"
    "                   reads (1024 per side, 360000 pixels in all)\n"
    "  --color RRGGBB   a solid colour of --size\n"
    "  --animate        a moving test picture of --size, --fps pictures a second,\n"
    "                   for --seconds\n"
    "\n"
    "Actions:\n"
    "  --inactive       withdraw the picture: the layer shows its test pattern\n"
    "  --recenter       ask the layer to put the panel back to its saved place\n"
    "\n"
    "Options:\n"
    "  --size WxH       size for --color and --animate (default 800x450; sides\n"
    "                   64..1024, at most 360000 pixels)\n"
    "  --fps N          pictures per second for --animate (default 30)\n"
    "  --seconds S      how long to keep the section (default 10; 0 = until\n"
    "                   Ctrl+C)\n"
    "  --verbose        one line per animation picture (default: one a second)\n"
    "  --version        the version\n"
    "  --help           this text\n"
    "\n"
    "Examples:\n"
    "  tamsell-publish --color FF8000 --seconds 30\n"
    "  tamsell-publish --image panel.png\n"
    "  tamsell-publish --animate --size 640x360 --fps 60 --seconds 20\n"
    "  tamsell-publish --recenter --seconds 1\n";

enum class Source { None, Image, Color, Animate };

struct Options {
    Source source = Source::None;
    std::string imagePath;
    std::uint32_t color = 0;
    tools::Size size{800, 450};
    double fps = 30;
    double seconds = 10;
    bool inactive = false;
    bool recenter = false;
    bool verbose = false;
};

int usageError(const std::string& message) {
    return tools::usageError("tamsell-publish", message);
}

using tools::say;

std::string hex6(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

const char* sizeProblem(tov::PublishResult result) {
    switch (result) {
        case tov::PublishResult::BadSize:
            return "each side must lie in 64..1024";
        case tov::PublishResult::TooLarge:
            return "the layer reads at most 360000 pixels (800x450)";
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
    std::uint32_t barX = (index * 8) % width;
    std::uint32_t barY = (index * 4) % height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
            bool white = x >= barX && x < barX + 16;
            bool black = y >= barY && y < barY + 8;
            p[0] = white ? 255 : black ? 0 : std::uint8_t(x * 255 / (width - 1));
            p[1] = white ? 255 : black ? 0 : std::uint8_t(y * 255 / (height - 1));
            p[2] = white ? 255 : black ? 0 : std::uint8_t(index * 3);
            p[3] = 255;
        }
    }
}

bool parseOptions(int argc, char** argv, Options& options, int& exitCode) {
    auto value = [&](int& i) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto setSource = [&](Source source) {
        if (options.source != Source::None && options.source != source)
            return false;
        options.source = source;
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        } else if (arg == "--version") {
            exitCode = tools::printVersion("tamsell-publish");
            return false;
        } else if (arg == "--image") {
            const char* path = value(i);
            if (!path)
                return exitCode = usageError("--image needs a file"), false;
            if (!setSource(Source::Image))
                return exitCode = usageError("give only one picture"), false;
            options.imagePath = path;
        } else if (arg == "--color") {
            const char* text = value(i);
            auto color = text ? tools::parseColor(text) : std::nullopt;
            if (!color)
                return exitCode = usageError("--color needs RRGGBB, for example FF8000"), false;
            if (!setSource(Source::Color))
                return exitCode = usageError("give only one picture"), false;
            options.color = *color;
        } else if (arg == "--animate") {
            if (!setSource(Source::Animate))
                return exitCode = usageError("give only one picture"), false;
        } else if (arg == "--size") {
            const char* text = value(i);
            auto size = text ? tools::parseSize(text) : std::nullopt;
            if (!size)
                return exitCode = usageError("--size needs WxH, for example 800x450"), false;
            options.size = *size;
        } else if (arg == "--fps") {
            const char* text = value(i);
            auto fps = text ? tools::parseNumber(text) : std::nullopt;
            if (!fps || !(*fps > 0 && *fps <= 1000))
                return exitCode = usageError("--fps needs a rate in (0, 1000]"), false;
            options.fps = *fps;
        } else if (arg == "--seconds") {
            const char* text = value(i);
            auto seconds = text ? tools::parseNumber(text) : std::nullopt;
            if (!seconds || !(*seconds >= 0 && *seconds < 1e7))
                return exitCode = usageError("--seconds needs a number >= 0"), false;
            options.seconds = *seconds;
        } else if (arg == "--inactive") {
            options.inactive = true;
        } else if (arg == "--recenter") {
            options.recenter = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            return exitCode = usageError("unknown argument " + arg), false;
        }
    }
    if (options.inactive && options.source != Source::None)
        return exitCode = usageError("--inactive withdraws the picture; it cannot go with one"), false;
    if (options.source == Source::Color || options.source == Source::Animate) {
        auto check = tov::checkPictureSize(options.size.width, options.size.height);
        if (check != tov::PublishResult::Ok)
            return exitCode = usageError("--size " + sizeText(options.size.width, options.size.height) + ": " +
                                         sizeProblem(check)),
                   false;
    }
    return true;
}

bool publish(tools::Section& section, const tools::Picture& picture, const std::string& what, bool quiet = false) {
    std::uint32_t seq = 0;
    auto result =
        tov::publishPicture(section.view, section.size, picture.bgra.data(), picture.width, picture.height, 0, &seq);
    if (result != tov::PublishResult::Ok) {
        std::fprintf(stderr, "tamsell-publish: cannot publish %s: %s\n",
                     sizeText(picture.width, picture.height).c_str(), sizeProblem(result));
        return false;
    }
    if (!quiet)
        say("published " + what + " " + sizeText(picture.width, picture.height) + ", frame_seq " + std::to_string(seq));
    return true;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!parseOptions(argc, argv, options, exitCode))
        return exitCode;

    tools::Picture picture;
    if (options.source == Source::Image) {
        std::string error;
        if (!tools::loadPictureFile(options.imagePath, picture, error)) {
            std::fprintf(stderr, "tamsell-publish: %s\n", error.c_str());
            return 2;
        }
        tools::Picture fitted = tools::fitPicture(picture, tov::kMaxSide, tov::kMaxPixels);
        if (fitted.width != picture.width || fitted.height != picture.height) {
            say("scaled " + options.imagePath + " from " + sizeText(picture.width, picture.height) + " to " +
                sizeText(fitted.width, fitted.height) + " to fit what the layer reads");
            picture = std::move(fitted);
        }
        auto check = tov::checkPictureSize(picture.width, picture.height);
        if (check != tov::PublishResult::Ok) {
            std::fprintf(stderr, "tamsell-publish: %s is %s: %s\n", options.imagePath.c_str(),
                         sizeText(picture.width, picture.height).c_str(), sizeProblem(check));
            return 2;
        }
    } else if (options.source != Source::None) {
        picture.width = options.size.width;
        picture.height = options.size.height;
        picture.bgra.resize(std::size_t(picture.width) * picture.height * 4);
    }

    tools::installStopHandlers();
    tools::Section section;
    std::string error;
    if (!tools::createSection(tov::kSectionName, tov::kSectionBytes, section, error)) {
        std::fprintf(stderr, "tamsell-publish: cannot create %s: %s\n", tools::printable(tov::kSectionName).c_str(),
                     error.c_str());
        return 1;
    }
    bool hadMagic = tov::readHeader(section.view).magic == tov::kMagic;
    tov::initSection(section.view, section.size);
    say(std::string(section.existed ? "opened existing section " : "created section ") +
        tools::printable(tov::kSectionName) + ", " + std::to_string(section.size) + " bytes" +
        (hadMagic ? "" : ", magic written"));

    bool ok = true;
    if (options.source == Source::Image) {
        ok = publish(section, picture, "picture from " + options.imagePath);
    } else if (options.source == Source::Color) {
        std::uint8_t bgra[4] = {std::uint8_t(options.color), std::uint8_t(options.color >> 8),
                                std::uint8_t(options.color >> 16), 255};
        for (std::size_t i = 0; i < picture.bgra.size(); i += 4)
            std::memcpy(&picture.bgra[i], bgra, 4);
        ok = publish(section, picture, "colour " + hex6(options.color));
    }
    if (ok && options.inactive) {
        tov::withdrawPicture(section.view);
        say("withdrew the picture (active = 0): the layer shows its test pattern");
    }
    if (ok && options.recenter) {
        say("requested a recenter, recenter_seq " + std::to_string(tov::requestRecenter(section.view)));
    }

    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    bool forever = options.seconds == 0;
    if (ok && options.source == Source::Animate) {
        say("animating " + sizeText(picture.width, picture.height) + " at " + secondsText(options.fps) + " fps " +
            (forever ? "until stopped" : "for " + secondsText(options.seconds) + " s"));
        auto period = std::chrono::duration<double>(1.0 / options.fps);
        std::uint32_t index = 0;
        auto nextReport = start;
        while (ok && (forever || Clock::now() < end) && !tools::stopRequested()) {
            paintAnimationFrame(picture.bgra, picture.width, picture.height, index);
            bool report = options.verbose || Clock::now() >= nextReport;
            ok = publish(section, picture, "animation picture " + std::to_string(index), !report);
            if (report)
                nextReport += std::chrono::seconds(1);
            ++index;
            tools::sleepUntil(start + std::chrono::duration_cast<Clock::duration>(period * index));
        }
        say("animation ended after " + std::to_string(index) + " pictures");
    } else if (ok) {
        say(forever ? std::string("keeping the section until stopped (Ctrl+C)")
                    : "keeping the section for " + secondsText(options.seconds) + " s");
        if (forever) {
            while (tools::sleepUntil(Clock::now() + std::chrono::hours(1))) {
            }
        } else {
            tools::sleepUntil(end);
        }
    }
    tools::closeSection(section);
    say(tools::stopRequested() ? "stopped, section closed" : "done, section closed");
    return ok ? 0 : 1;
}
