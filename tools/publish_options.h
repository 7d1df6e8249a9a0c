// tamsell-publish's command line, apart from the program so that it can be
// tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace tools {

enum class PublishSource { None, Image, Color, Animate, Window };
enum class WindowMatch { Title, TitleContains, Class, Process };

struct PublishOptions {
    PublishSource source = PublishSource::None;
    std::string imagePath;
    std::uint32_t color = 0;
    Size size{800, 450};
    double fps = 30;
    double seconds = 10;  // 0: until stopped
    bool inactive = false;
    bool recenter = false;
    bool verbose = false;
    WindowMatch windowMatch = WindowMatch::Title;
    std::string windowText;  // UTF-8
    bool wholeWindow = false;
    std::optional<Rect> crop;
    bool largeSection = false;  // create the large section: pictures up to 1024x1024
    unsigned panel = 1;         // which panel's section: 1..8
    std::uint32_t command = 0;  // a control-block command to send (1..5), 0: none
    bool force = false;         // publish even while another publisher holds the section
    bool listWindows = false;   // list the windows that can be mirrored, and stop
};

inline constexpr double kMaxWindowFps = 90;

struct PublishParse {
    enum class Outcome { Run, Help, Version, UsageError } outcome = Outcome::Run;
    std::string message;  // the usage error
};

// `arguments` without the program's name. No arguments at all asks for the
// usage text, as --help does.
PublishParse parsePublishOptions(const std::vector<std::string>& arguments, PublishOptions& options);

extern const char* const kPublishUsage;

// The size the section is created with: the large one with --large-section.
std::size_t publishSectionBytes(const PublishOptions& options);

// The most the layer reads from a section mapped with `viewBytes` bytes, in
// words: "360000 pixels (800x450)" or "1024x1024 pixels".
std::string pixelCapText(std::size_t viewBytes);

}  // namespace tools
