#include "publish_options.h"

#include "tamsell/overlay_writer.h"

namespace tools {

namespace tov = tamsell_overlay;

const char* const kPublishUsage =
    "Usage: tamsell-publish [PICTURE] [--inactive] [--recenter] [options]\n"
    "\n"
    "Plays the companion app of Tamsell Overlay: creates the shared-memory section\n"
    "Local\\Tamsell_OverlayMem (or opens it when it exists), writes its magic and\n"
    "publishes what is asked, then keeps the section alive for --seconds.\n"
    "\n"
    "PICTURE, at most one of:\n"
    "  --image FILE     a PNG or BMP file; scaled, keeping its aspect, to what the\n"
    "                   layer reads (64..1024 per side, 360000 pixels in all;\n"
    "                   up to 1024x1024 with --large-section)\n"
    "                   A picture with transparent pixels is published\n"
    "                   premultiplied, with the premultiplied-alpha flag set\n"
    "  --color RRGGBB   a solid colour of --size\n"
    "  --animate        a moving test picture of --size, --fps pictures a second,\n"
    "                   for --seconds\n"
    "  --window TITLE   mirrors the visible top-level window whose title is\n"
    "                   exactly TITLE (letter case counts), until stopped (waits\n"
    "                   for it to appear, naming the titles that come close)\n"
    "  --title-contains TEXT  the same, for the first window whose title holds\n"
    "                   TEXT in any letter case\n"
    "  --window-class CLASS   the same, for the window of that window class\n"
    "  --process NAME.exe     the same, for the main window of that program\n"
    "\n"
    "Actions:\n"
    "  --inactive       withdraw the picture: the layer shows its test pattern\n"
    "  --recenter       ask the layer to put the panel back to its saved place\n"
    "  --command WHAT   send a command through the section's control block:\n"
    "                   toggle (overlay on/off), recenter, select, hide (hide or\n"
    "                   show this panel), edit (edit mode on/off), opacity-up,\n"
    "                   opacity-down (this panel's opacity a step of 0.1)\n"
    "  --list-windows   list the windows that can be mirrored (title, class,\n"
    "                   program, size), and stop\n"
    "\n"
    "Options:\n"
    "  --size WxH       size for --color and --animate (default 800x450; sides\n"
    "                   64..1024, at most 360000 pixels, or up to 1024x1024 with\n"
    "                   --large-section)\n"
    "  --panel K        the section of panel K, 1..8 (default 1): panel 1 is\n"
    "                   Local\\Tamsell_OverlayMem, panel K Local\\Tamsell_OverlayMem_K\n"
    "  --large-section  create the large section (4198400 bytes), from which the\n"
    "                   layer reads pictures of up to 1024x1024; a section that\n"
    "                   exists already keeps its size, and a small one keeps the\n"
    "                   pictures to 360000 pixels\n"
    "  --fps N          pictures per second for --animate (default 30), captures\n"
    "                   per second for a window (default 30, at most 90)\n"
    "  --whole-window   capture the window with its frame (default: its inside)\n"
    "  --crop X,Y,W,H   capture only this part of the window, in its pixels\n"
    "  --seconds S      how long to keep the section (default 10, for a window\n"
    "                   0; 0 = until Ctrl+C)\n"
    "  --force          publish even while another publisher holds the section\n"
    "                   (then both write into it, in turns)\n"
    "  --verbose        one line per animation picture (default: one a second)\n"
    "  --version        the version\n"
    "  --help, -h, /?   this text\n"
    "\n"
    "A window is scaled, keeping its aspect, to 128..1024 pixels per side and at\n"
    "most 360000 pixels (1280x720 becomes 800x450; 1024x576 with --large-section);\n"
    "a new picture is published only when its pixels changed; its sides are even.\n"
    "Closing the window withdraws the picture; so do, for every picture, the end\n"
    "of --seconds, Ctrl+C and closing the console.\n"
    "\n"
    "One publisher at a time: while another tamsell-publish (or an app that takes\n"
    "Local\\Tamsell_OverlayWriter) publishes, a picture is refused (exit 1)\n"
    "unless --force is given.\n"
    "\n"
    "Examples:\n"
    "  tamsell-publish --color FF8000 --seconds 30\n"
    "  tamsell-publish --image panel.png\n"
    "  tamsell-publish --image track-map.png --large-section\n"
    "  tamsell-publish --animate --size 640x360 --fps 60 --seconds 20\n"
    "  tamsell-publish --window \"Race Timing\" --fps 15\n"
    "  tamsell-publish --title-contains timing\n"
    "  tamsell-publish --list-windows\n"
    "  tamsell-publish --process spotter.exe --crop 0,0,640,400\n"
    "  tamsell-publish --recenter --seconds 1\n"
    "  tamsell-publish --panel 2 --window \"Relative\"\n"
    "  tamsell-publish --panel 2 --command hide --seconds 1\n";

namespace {
// The control block's commands by name.
std::uint32_t commandNumber(const std::string& name) {
    static const struct {
        const char* name;
        tov::Command command;
    } kCommands[] = {{"toggle", tov::Command::ToggleOverlay},    {"recenter", tov::Command::Recenter},
                     {"select", tov::Command::Select},           {"hide", tov::Command::HideShow},
                     {"edit", tov::Command::EditMode},           {"opacity-up", tov::Command::OpacityUp},
                     {"opacity-down", tov::Command::OpacityDown}};
    for (const auto& entry : kCommands) {
        if (name == entry.name)
            return static_cast<std::uint32_t>(entry.command);
    }
    return 0;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}
}  // namespace

// Goes by the flag alone. A section that exists already keeps its own size, so this is the size
// asked for, not necessarily the size that ends up mapped.
std::size_t publishSectionBytes(const PublishOptions& options) {
    return options.largeSection ? tov::kLargeSectionBytes : tov::kSectionBytes;
}

// Takes a byte count instead of the options, so it can describe a mapped section as well as a
// requested one. A section whose pixel limit lies below kLargeMaxPixels gets the small wording.
std::string pixelCapText(std::size_t viewBytes) {
    return tov::maxPixels(viewBytes) >= tov::kLargeMaxPixels ? "1024x1024 pixels" : "360000 pixels (800x450)";
}

PublishParse parsePublishOptions(const std::vector<std::string>& arguments, PublishOptions& options) {
    PublishParse parse;
    auto error = [&](std::string message) {
        parse.outcome = PublishParse::Outcome::UsageError;
        parse.message = std::move(message);
        return parse;
    };
    if (arguments.empty()) {
        parse.outcome = PublishParse::Outcome::Help;
        return parse;
    }
    bool secondsGiven = false;
    const std::size_t count = arguments.size();
    auto value = [&](std::size_t& i) -> const std::string* { return i + 1 < count ? &arguments[++i] : nullptr; };
    auto setSource = [&](PublishSource source) {
        if (options.source != PublishSource::None && options.source != source)
            return false;
        options.source = source;
        return true;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& arg = arguments[i];
        if (isHelpArgument(arg)) {
            parse.outcome = PublishParse::Outcome::Help;
            return parse;
        } else if (arg == "--version") {
            parse.outcome = PublishParse::Outcome::Version;
            return parse;
        } else if (arg == "--image") {
            const std::string* path = value(i);
            if (!path || path->empty())
                return error("--image needs a file");
            if (!setSource(PublishSource::Image))
                return error("give only one picture");
            options.imagePath = *path;
        } else if (arg == "--color") {
            const std::string* text = value(i);
            auto color = text ? parseColor(*text) : std::nullopt;
            if (!color)
                return error("--color needs RRGGBB, for example FF8000");
            if (!setSource(PublishSource::Color))
                return error("give only one picture");
            options.color = *color;
        } else if (arg == "--animate") {
            if (!setSource(PublishSource::Animate))
                return error("give only one picture");
        } else if (arg == "--window" || arg == "--title-contains" || arg == "--window-class" || arg == "--process") {
            const std::string* text = value(i);
            if (!text || text->empty())
                return error(arg + " needs " +
                             (arg == "--window"           ? "the window's title"
                              : arg == "--title-contains" ? "a part of the window's title"
                              : arg == "--window-class"   ? "a window class name"
                                                          : "a program name, for example spotter.exe"));
            if (options.source == PublishSource::Window)
                return error("give only one of --window, --title-contains, --window-class and --process");
            if (!setSource(PublishSource::Window))
                return error("give only one picture");
            options.windowMatch = arg == "--window"           ? WindowMatch::Title
                                  : arg == "--title-contains" ? WindowMatch::TitleContains
                                  : arg == "--window-class"   ? WindowMatch::Class
                                                              : WindowMatch::Process;
            options.windowText = *text;
        } else if (arg == "--whole-window") {
            options.wholeWindow = true;
        } else if (arg == "--crop") {
            const std::string* text = value(i);
            auto crop = text ? parseRect(*text) : std::nullopt;
            if (!crop)
                return error("--crop needs X,Y,W,H in the window's pixels, for example 0,0,640,360");
            options.crop = *crop;
        } else if (arg == "--size") {
            const std::string* text = value(i);
            auto size = text ? parseSize(*text) : std::nullopt;
            if (!size)
                return error("--size needs WxH, for example 800x450");
            options.size = *size;
        } else if (arg == "--fps") {
            const std::string* text = value(i);
            auto fps = text ? parseNumber(*text) : std::nullopt;
            if (!fps || !(*fps > 0 && *fps <= 1000))
                return error("--fps needs a rate in (0, 1000]");
            options.fps = *fps;
        } else if (arg == "--seconds") {
            const std::string* text = value(i);
            auto seconds = text ? parseNumber(*text) : std::nullopt;
            if (!seconds || !(*seconds >= 0 && *seconds < 1e7))
                return error("--seconds needs a number >= 0");
            options.seconds = *seconds;
            secondsGiven = true;
        } else if (arg == "--inactive") {
            options.inactive = true;
        } else if (arg == "--recenter") {
            options.recenter = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--large-section") {
            options.largeSection = true;
        } else if (arg == "--panel") {
            const std::string* text = value(i);
            auto panel = text ? parseNumber(*text) : std::nullopt;
            if (!panel || !(*panel >= 1 && *panel <= tov::kPanelCount) || *panel != static_cast<unsigned>(*panel))
                return error("--panel needs a panel number, 1..8");
            options.panel = static_cast<unsigned>(*panel);
        } else if (arg == "--command") {
            const std::string* text = value(i);
            options.command = text ? commandNumber(*text) : 0;
            if (options.command == 0)
                return error("--command needs toggle, recenter, select, hide, edit, opacity-up or opacity-down");
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--list-windows") {
            options.listWindows = true;
        } else {
            return error("unknown argument " + arg);
        }
    }
    if (options.listWindows && (options.source != PublishSource::None || options.inactive || options.recenter))
        return error("--list-windows only lists; give it alone");
    if (options.inactive && options.source != PublishSource::None)
        return error("--inactive withdraws the picture; it cannot go with one");
    bool window = options.source == PublishSource::Window;
    if (!window && (options.wholeWindow || options.crop))
        return error(std::string(options.wholeWindow ? "--whole-window" : "--crop") +
                     " goes with --window, --title-contains, --window-class or --process");
    if (window && options.fps > kMaxWindowFps)
        return error("--fps for a window is at most 90");
    if (window && !secondsGiven)
        options.seconds = 0;
    if (options.source == PublishSource::Color || options.source == PublishSource::Animate) {
        const std::size_t bytes = publishSectionBytes(options);
        auto check = tov::checkPictureSize(bytes, options.size.width, options.size.height);
        if (check == tov::PublishResult::BadSize)
            return error("--size " + sizeText(options.size.width, options.size.height) +
                         ": each side must lie in 64..1024" +
                         (options.largeSection ? ", at most 1024x1024 with --large-section" : ""));
        if (check == tov::PublishResult::TooLarge)
            return error("--size " + sizeText(options.size.width, options.size.height) + ": the layer reads at most " +
                         pixelCapText(bytes) + "; --large-section takes up to 1024x1024");
    }
    return parse;
}

}  // namespace tools
