// The tools' portable parts: fitting pictures to what the layer takes, the
// publisher's command line and the panel that the inspector writes out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fit.h"
#include "image_file.h"
#include "panel_preview.h"
#include "publish_options.h"
#include "window_match.h"

namespace {

namespace tov = tamsell_overlay;
using tools::planFit;

// One row of the fitting tables: a source size and the least side allowed, then the plan expected
// for it. The plan has two sizes, that of the published picture and that of the scaled source
// inside it; they differ when the source is too long and thin to reach the least side by scaling,
// and the rest is then filled with a band.
struct FitCase {
    std::uint32_t width, height, minSide;
    std::uint32_t wantWidth, wantHeight, wantContentWidth, wantContentHeight;
};

// Three limits compete here: the least side, 1024 for the longest side and the pixel budget.
// 1280x720 is 921,600 pixels, so it shrinks by sqrt(360000 / 921600) = 0.625 to 800x450. 100x60
// grows by 128 / 60 to 213x128 and loses a column to become even.
TEST(FitPicture, KeepsAspectWithinTheLayersLimits) {
    // In the letterboxed rows the long side sets the scale. 5000x100 shrinks by 1024 / 5000 =
    // 0.2048, which makes the content 1024x20; the picture itself is still 128 high, as a lower
    // one would be under the least side.
    const FitCase cases[] = {
        {1280, 720, 128, 800, 450, 800, 450},   // pixel budget
        {100, 60, 128, 212, 128, 212, 128},     // brought up to the least side, 213 made even
        {800, 450, 128, 800, 450, 800, 450},    // already fits: unchanged
        {1200, 100, 64, 1024, 84, 1024, 84},    // too wide: the long side, 85 made even
        {100, 3000, 64, 64, 1024, 34, 1024},    // too tall and thin: letterboxed
        {5000, 100, 128, 1024, 128, 1024, 20},  // too wide and thin for both
        {64, 64, 64, 64, 64, 64, 64},           // smallest picture the layer takes
        {10, 10, 64, 64, 64, 64, 64},           // tiny: scaled up
        {1024, 1024, 128, 600, 600, 600, 600},  // square over budget
        {1, 1, 128, 128, 128, 128, 128},
    };
    for (const FitCase& c : cases) {
        // Names the source size in a failure message, since the expectations below print plan
        // values that do not say which row they came from.
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        tools::FitPlan plan = planFit(c.width, c.height, c.minSide, 1024, tov::kMaxPixels);
        EXPECT_EQ(plan.width, c.wantWidth);
        EXPECT_EQ(plan.height, c.wantHeight);
        EXPECT_EQ(plan.contentWidth, c.wantContentWidth);
        EXPECT_EQ(plan.contentHeight, c.wantContentHeight);
        // The content is centred with integer division. For 5000x100 the bands are (128 - 20) / 2
        // = 54 rows each; with an odd number of spare rows the extra one falls below the content.
        EXPECT_EQ(plan.offsetX, (plan.width - plan.contentWidth) / 2);
        EXPECT_EQ(plan.offsetY, (plan.height - plan.contentHeight) / 2);
        // The plan must also pass the check that a publisher's picture goes through, so that the
        // expected numbers in the table cannot drift away from what checkPictureSize accepts.
        EXPECT_EQ(tov::checkPictureSize(plan.width, plan.height), tov::PublishResult::Ok);
    }
    // A source without width has no aspect to keep. The plan then reports width 0 instead of
    // bringing the side up to the least side of 128.
    EXPECT_EQ(planFit(0, 10, 128, 1024, tov::kMaxPixels).width, 0u);
}

// With --large-section the budget is the large section's: every valid size.
TEST(FitPicture, TheLargeSectionsBudgetKeepsMoreOfThePicture) {
    // With this budget the 1024 limit on the long side decides for big sources: 1280x720 shrinks
    // by 1024 / 1280 = 0.8 to 1024x576. 101x81 shows rounding before the even step: 101 * 128 / 81
    // = 159.6 becomes 160, which is even already.
    const FitCase cases[] = {
        {1280, 720, 128, 1024, 576, 1024, 576},   // the long side, no longer the pixel budget
        {1920, 1080, 128, 1024, 576, 1024, 576},  //
        {1024, 1024, 128, 1024, 1024, 1024, 1024}, {2048, 2048, 128, 1024, 1024, 1024, 1024},
        {900, 700, 128, 900, 700, 900, 700},    // over 360,000 pixels, kept as it is
        {5000, 100, 128, 1024, 128, 1024, 20},  // too wide and thin: letterboxed as before
        {100, 60, 128, 212, 128, 212, 128},        {101, 81, 128, 160, 128, 160, 128},  // odd sides come out even
        {641, 481, 128, 640, 480, 640, 480},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The budget is derived from the section's size, and the check below is given the same
        // section size. Planning for one size and checking against the other would refuse
        // 1024x576, which has 589,824 pixels.
        tools::FitPlan plan = planFit(c.width, c.height, c.minSide, 1024, tov::maxPixels(tov::kLargeSectionBytes));
        EXPECT_EQ(plan.width, c.wantWidth);
        EXPECT_EQ(plan.height, c.wantHeight);
        EXPECT_EQ(plan.contentWidth, c.wantContentWidth);
        EXPECT_EQ(plan.contentHeight, c.wantContentHeight);
        EXPECT_EQ(tov::checkPictureSize(tov::kLargeSectionBytes, plan.width, plan.height), tov::PublishResult::Ok);
    }
}

// Sweeps a grid of sizes instead of chosen ones: 111 widths by 78 heights for each of the two
// section sizes. Both steps are odd, so odd and even sides alternate and the rounding to even
// sides is exercised in each combination.
TEST(FitPicture, EverySizeGivesAPictureTheLayerTakesWhole) {
    for (std::size_t viewBytes : {tov::kSectionBytes, tov::kLargeSectionBytes}) {
        for (std::uint32_t w = 1; w <= 4096; w += 37) {
            for (std::uint32_t h = 1; h <= 4096; h += 53) {
                tools::FitPlan plan = planFit(w, h, 128, 1024, tov::maxPixels(viewBytes));
                // ASSERT rather than EXPECT in this loop: the first size that fails ends the test,
                // where a broken rule could otherwise report thousands of times.
                ASSERT_EQ(tov::checkPictureSize(viewBytes, plan.width, plan.height), tov::PublishResult::Ok)
                    << w << "x" << h << " in " << viewBytes;
                // The least side holds for the whole picture and not for the content. A source of
                // 1x4082, for example, has content far narrower than 128, and the band makes up
                // the difference.
                ASSERT_GE(plan.width, 128u);
                ASSERT_GE(plan.height, 128u);
                // Odd sides would leave one column or row of the layer's
                // black edge beside the picture.
                ASSERT_EQ(plan.width % 2, 0u) << w << "x" << h;
                ASSERT_EQ(plan.height % 2, 0u) << w << "x" << h;
                // The content must lie inside the picture, or the centring offsets, which subtract
                // one unsigned size from the other, would wrap round to huge values.
                ASSERT_LE(plan.contentWidth, plan.width);
                ASSERT_LE(plan.contentHeight, plan.height);
                // The aspect is kept to within rounding on each side, and
                // one pixel more for an even side (a side cannot shrink
                // below one pixel).
                if (plan.contentWidth == 1 || plan.contentHeight == 1)
                    continue;
                const double aspect = double(w) / h, got = double(plan.contentWidth) / plan.contentHeight;
                // The slack is relative, which is why it is multiplied by the aspect below. For
                // 16:9 content of 800x450 it is 2/450 + 1.778/450 + 2/800, about 0.011, so the
                // ratio may be off by about 0.019. It grows as the content gets thinner, where a
                // pixel of rounding weighs more.
                const double slack = 2.0 / plan.contentHeight + aspect / plan.contentHeight + 2.0 / plan.contentWidth;
                ASSERT_NEAR(got, aspect, aspect * slack + 1e-9) << w << "x" << h << " in " << viewBytes;
            }
        }
    }
}

// A 200x10 source grows by 1024 / 200 = 5.12 to 1024x51, under the least side of 64. The 13 spare
// rows split into 6 above and 7 below, so content covers rows 6 to 56 and the rows tested are
// those on both sides of each edge.
TEST(FitPicture, LetterboxedPictureSitsCentredOnOpaqueBlack) {
    tools::Picture red;
    red.width = 200;
    red.height = 10;
    red.bgra.resize(200 * 10 * 4);
    for (std::size_t i = 0; i < red.bgra.size(); i += 4) {
        // Bytes are in the order blue, green, red, alpha. The three colours differ so that swapped
        // channels would show, and the alpha is not 255 although the premultiplied flag is left
        // unset.
        const std::uint8_t p[4] = {0x10, 0x20, 0xE0, 0x80};
        std::memcpy(&red.bgra[i], p, 4);
    }
    tools::Picture fitted = tools::fitPicture(red, 64, 1024, tov::kMaxPixels);
    ASSERT_EQ(fitted.width, 1024u);
    ASSERT_EQ(fitted.height, 64u);
    ASSERT_EQ(fitted.bgra.size(), std::size_t(1024) * 64 * 4);
    // Reads a pixel as 0xRRGGBB and leaves the alpha out, so the black comparisons below say
    // nothing of opacity; the alpha of the band has its own check.
    auto at = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &fitted.bgra[(std::size_t(y) * fitted.width + x) * 4];
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    };
    EXPECT_EQ(at(500, 0), 0x000000u);
    EXPECT_EQ(at(500, 6), 0xE02010u) << "the content starts at row (64 - 51) / 2";
    EXPECT_EQ(at(500, 32), 0xE02010u);
    EXPECT_EQ(at(500, 56), 0xE02010u);
    EXPECT_EQ(at(500, 57), 0x000000u);
    EXPECT_EQ(at(1023, 63), 0x000000u);
    // This index is the last byte of the buffer: (63 * 1024 + 1023) * 4 + 3 = 262,143 of 262,144.
    EXPECT_EQ(fitted.bgra[(std::size_t(63) * 1024 + 1023) * 4 + 3], 255) << "the band is opaque";

    // A picture that fits already comes back byte for byte.
    red.width = 100;
    red.height = 80;
    // Growing the vector keeps the 8,000 bytes of red and adds zeros up to 32,000, so the picture
    // holds two kinds of pixel. Both sides are even, between 64 and 1024, and 8,000 pixels are
    // within the budget, so no resampling may touch them.
    red.bgra.resize(100 * 80 * 4);
    EXPECT_EQ(tools::fitPicture(red, 64, 1024, tov::kMaxPixels).bgra, red.bgra);
}

// A command line, the outcome it must give and, for usage errors, a piece of the text. Matching a
// piece lets the wording round it change without breaking the test.
struct ParseCase {
    std::vector<std::string> arguments;
    tools::PublishParse::Outcome outcome;
    std::string message;  // part of the usage error
};

// Help wins wherever it stands, even after valid options. The rows for sizes, panels and frame
// rates sit at the edges of their ranges: 1024x63 is one row too low, panel 8 is taken and 9
// refused, 90 frames are taken and 91 refused.
TEST(PublishCommandLine, HelpUsageErrorsAndWindowOptions) {
    using O = tools::PublishParse::Outcome;
    // 553x651 is 360,003 pixels, three over the small section's cap, though both sides are in
    // range. 1024x1024 followed by --large-section must run, so a size cannot be refused until the
    // whole command line has been read.
    const ParseCase cases[] = {
        {{}, O::Help, ""},
        {{"--help"}, O::Help, ""},
        {{"-h"}, O::Help, ""},
        {{"/?"}, O::Help, ""},
        {{"--color", "FF0000", "/?"}, O::Help, ""},
        {{"--bogus"}, O::UsageError, "unknown argument --bogus"},
        {{"--color"}, O::UsageError, "--color needs RRGGBB"},
        {{"--color", "FF0000", "--animate"}, O::UsageError, "give only one picture"},
        {{"--color", "FF0000", "--size", "1024x1024"}, O::UsageError, "360000 pixels"},
        {{"--color", "FF0000", "--size", "553x651"}, O::UsageError, "--large-section takes up to 1024x1024"},
        {{"--color", "FF0000", "--size", "1024x1024", "--large-section"}, O::Run, ""},
        {{"--large-section", "--animate", "--size", "553x651"}, O::Run, ""},
        {{"--large-section", "--color", "FF0000", "--size", "1025x1024"},
         O::UsageError,
         "at most 1024x1024 with --large-section"},
        {{"--large-section", "--color", "FF0000", "--size", "1024x63"}, O::UsageError, "64..1024"},
        {{"--panel", "0", "--color", "FF0000"}, O::UsageError, "--panel needs a panel number, 1..8"},
        {{"--panel", "9", "--color", "FF0000"}, O::UsageError, "--panel needs a panel number, 1..8"},
        {{"--panel", "2.5", "--color", "FF0000"}, O::UsageError, "--panel needs a panel number, 1..8"},
        {{"--panel", "8", "--color", "FF0000"}, O::Run, ""},
        {{"--panel", "2", "--command", "hide"}, O::Run, ""},
        {{"--command", "jump"},
         O::UsageError,
         "--command needs toggle, recenter, select, hide, edit, opacity-up or opacity-down"},
        {{"--color", "FF0000", "--size", "32x32"}, O::UsageError, "64..1024"},
        {{"--color", "FF0000", "--inactive"}, O::UsageError, "cannot go with one"},
        {{"--image"}, O::UsageError, "--image needs a file"},
        {{"--window"}, O::UsageError, "--window needs the window's title"},
        {{"--process", ""}, O::UsageError, "--process needs a program name"},
        {{"--window", "A", "--process", "b.exe"}, O::UsageError, "only one of --window"},
        {{"--window", "A", "--color", "FF0000"}, O::UsageError, "give only one picture"},
        {{"--color", "FF0000", "--crop", "0,0,10,10"}, O::UsageError, "goes with --window"},
        {{"--whole-window"}, O::UsageError, "goes with --window"},
        {{"--window", "A", "--fps", "91"}, O::UsageError, "at most 90"},
        {{"--window", "A", "--crop", "1,2,3"}, O::UsageError, "--crop needs X,Y,W,H"},
        {{"--window", "A", "--crop", "1,2,0,4"}, O::UsageError, "--crop needs X,Y,W,H"},
        {{"--window", "A", "--fps", "90", "--crop", "10,20,300,200", "--whole-window"}, O::Run, ""},
        {{"--seconds", "0"}, O::Run, ""},
        {{"--title-contains"}, O::UsageError, "--title-contains needs a part of the window's title"},
        {{"--title-contains", "A", "--window", "B"}, O::UsageError, "only one of --window, --title-contains"},
        {{"--title-contains", "timing", "--crop", "0,0,10,10"}, O::Run, ""},
        {{"--list-windows"}, O::Run, ""},
        {{"--list-windows", "--window", "A"}, O::UsageError, "--list-windows only lists"},
        {{"--list-windows", "--recenter"}, O::UsageError, "--list-windows only lists"},
        {{"--force", "--color", "FF0000"}, O::Run, ""},
    };
    for (const ParseCase& c : cases) {
        // Each argument gets its own brackets so that an empty one can be seen: the row for
        // --process without a name is traced as [--process][].
        std::string joined;
        for (const std::string& a : c.arguments)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        // Fresh options for each row, as parsePublishOptions writes into what it is given and a
        // value left from one row could change the outcome of the next.
        tools::PublishOptions options;
        tools::PublishParse parse = tools::parsePublishOptions(c.arguments, options);
        EXPECT_EQ(parse.outcome, c.outcome) << parse.message;
        // An empty expected message is found at the start of any string, so for the Help and Run
        // rows this check passes whatever the message and the outcome above is what counts.
        EXPECT_NE(parse.message.find(c.message), std::string::npos) << parse.message;
    }
}

TEST(PublishCommandLine, PanelAndCommandAreKept) {
    tools::PublishOptions options;
    ASSERT_EQ(tools::parsePublishOptions({"--panel", "3", "--command", "edit"}, options).outcome,
              tools::PublishParse::Outcome::Run);
    EXPECT_EQ(options.panel, 3u);
    EXPECT_EQ(options.command, TAMSELL_OVERLAY_COMMAND_EDIT_MODE);
    // The numbers 6 and 7 are written out instead of taken from named constants, so a renumbering
    // of these commands fails here. They are part of what publisher and layer must agree on.
    for (const auto& [name, command] :
         {std::pair<const char*, std::uint32_t>{"opacity-up", 6u}, {"opacity-down", 7u}}) {
        tools::PublishOptions opacity;
        ASSERT_EQ(tools::parsePublishOptions({"--command", name}, opacity).outcome, tools::PublishParse::Outcome::Run);
        EXPECT_EQ(opacity.command, command) << name;
    }
    // The defaults: without --panel the picture goes to panel 1, and without --command the field
    // stays 0. Both must hold for command lines that use neither option.
    tools::PublishOptions plain;
    ASSERT_EQ(tools::parsePublishOptions({"--color", "FF0000"}, plain).outcome, tools::PublishParse::Outcome::Run);
    EXPECT_EQ(plain.panel, 1u);
    EXPECT_EQ(plain.command, 0u);
}

// The option acts in two places that must agree: the size of the section asked for and the pixel
// cap named to the user. The first follows the parsed options, the second takes a byte count, as
// the section in use may differ from the one asked for.
TEST(PublishCommandLine, LargeSectionChangesTheSectionsSizeAndTheCapItNames) {
    tools::PublishOptions plain;
    ASSERT_EQ(tools::parsePublishOptions({"--color", "FF0000"}, plain).outcome, tools::PublishParse::Outcome::Run);
    EXPECT_FALSE(plain.largeSection);
    EXPECT_EQ(tools::publishSectionBytes(plain), tov::kSectionBytes) << "without the option, the section as ever";

    tools::PublishOptions large;
    ASSERT_EQ(tools::parsePublishOptions({"--image", "map.png", "--large-section"}, large).outcome,
              tools::PublishParse::Outcome::Run);
    EXPECT_TRUE(large.largeSection);
    EXPECT_EQ(tools::publishSectionBytes(large), tov::kLargeSectionBytes);

    // The cap named follows the section actually mapped: a small one that
    // existed already keeps --large-section to 360000 pixels.
    EXPECT_EQ(tools::pixelCapText(tov::kSectionBytes), "360000 pixels (800x450)");
    // The boundary for the large cap: a view one byte short of kLargeMappedBytes still gets the
    // small section's text, so a partly large mapping is never described as large.
    EXPECT_EQ(tools::pixelCapText(tov::kLargeMappedBytes - 1), "360000 pixels (800x450)");
    EXPECT_EQ(tools::pixelCapText(tov::kLargeSectionBytes), "1024x1024 pixels");
    EXPECT_NE(std::string(tools::kPublishUsage).find("--large-section"), std::string::npos);
}

// The defaults depend on the source. A mirrored window has no time limit (seconds 0), while a
// still image given without --seconds is published for 10, and an explicit --seconds replaces the
// mirror's default.
TEST(PublishCommandLine, WindowDefaultsAndMatchKinds) {
    tools::PublishOptions options;
    ASSERT_EQ(tools::parsePublishOptions({"--window", "Race Timing"}, options).outcome,
              tools::PublishParse::Outcome::Run);
    EXPECT_EQ(options.source, tools::PublishSource::Window);
    EXPECT_EQ(options.windowMatch, tools::WindowMatch::Title);
    EXPECT_EQ(options.windowText, "Race Timing");
    EXPECT_EQ(options.fps, 30);
    EXPECT_EQ(options.seconds, 0) << "a mirror runs until stopped";
    EXPECT_FALSE(options.wholeWindow);

    tools::PublishOptions byClass;
    tools::parsePublishOptions({"--window-class", "Chrome_WidgetWin_1", "--seconds", "5", "--crop", "1,2,3,4"},
                               byClass);
    EXPECT_EQ(byClass.windowMatch, tools::WindowMatch::Class);
    EXPECT_EQ(byClass.seconds, 5);
    // ASSERT here because crop is an optional: reading its fields when it is empty would be
    // undefined behaviour. The text 1,2,3,4 is X, Y, W, H, so the first and last fields show that
    // the order is kept.
    ASSERT_TRUE(byClass.crop.has_value());
    EXPECT_EQ(byClass.crop->x, 1u);
    EXPECT_EQ(byClass.crop->height, 4u);

    tools::PublishOptions byPart;
    tools::parsePublishOptions({"--title-contains", "timing", "--force"}, byPart);
    EXPECT_EQ(byPart.windowMatch, tools::WindowMatch::TitleContains);
    EXPECT_EQ(byPart.windowText, "timing");
    EXPECT_TRUE(byPart.force);
    EXPECT_EQ(byPart.seconds, 0);

    tools::PublishOptions byProcess;
    tools::parsePublishOptions({"--process", "spotter.exe"}, byProcess);
    EXPECT_EQ(byProcess.windowMatch, tools::WindowMatch::Process);

    // The name is split after \xB1 because a hex escape in C++ takes as many hex digits as follow
    // it. The "a" of "and" is one, and joined up the compiler would read \xB1a as a single value
    // too large for a char.
    tools::PublishOptions image;
    tools::parsePublishOptions({"--image",
                                "\xC3\xB1"
                                "and\xC3\xBA.png"},
                               image);
    EXPECT_EQ(image.imagePath,
              "\xC3\xB1"
              "and\xC3\xBA.png")
        << "UTF-8 file names pass unchanged";
    EXPECT_EQ(image.seconds, 10);
}

// A header and pixels of a picture of w x h, every pixel (b, g, r) with an
// alpha of 7.
struct Section {
    tov::OverlayMemHeader header{};
    std::vector<std::uint8_t> pixels;
    Section(std::uint32_t w, std::uint32_t h, std::uint32_t active = 1, std::size_t mapped = tov::kMappedBytes) {
        header.magic = tov::kMagic;
        header.active = active;
        header.width = w;
        header.height = h;
        // The buffer is as long as the mapping leaves after the header, whatever the picture
        // needs. A 1024x1024 picture in a small mapping therefore has fewer pixels than its header
        // claims, and the loop's second condition stops the fill at the end of the buffer.
        pixels.assign(mapped - tov::kHeaderBytes, 0);
        for (std::size_t i = 0; i < std::size_t(w) * h && i * 4 + 3 < pixels.size(); ++i) {
            const std::uint8_t p[4] = {0x11, 0x22, 0x33, 7};
            std::memcpy(&pixels[i * 4], p, 4);
        }
    }
};

// Reads a pixel with its alpha, as 0xAARRGGBB, from bytes stored blue, green, red, alpha. An
// untouched Section pixel (0x11, 0x22, 0x33, 7) reads as 0x07332211.
std::uint32_t pixelAt(const tools::Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &picture.bgra[(std::size_t(y) * picture.width + x) * 4];
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Covers previews without the transparency flag: the fill alpha of 7 must come out as 255 with the
// colours unchanged, at the first pixel, at the last pixel and, for the alpha, over the whole
// panel.
TEST(PanelPreview, SizeColoursAndAlphaAsTheLayerTakesThem) {
    struct Case {
        std::uint32_t w, h, panelW, panelH;
    };
    // The panel shows the picture at its own size, whatever the swapchain's.
    const Case cases[] = {
        {800, 450, 800, 450},     {805, 445, 805, 445}, {640, 360, 640, 360},
        {100, 80, 100, 80},       {801, 301, 801, 301}, {1024, 351, 1024, 351},
        {1024, 1024, 1024, 1024}, {553, 651, 553, 651},  // from a large section
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // Picks the mapping by pixel count. 800x450 is exactly 360,000 and stays small; 553x651 is
        // 360,003 and needs the large one, without which the preview would refuse it.
        const bool large = std::size_t(c.w) * c.h > tov::kMaxPixels;
        Section section(c.w, c.h, 1, large ? tov::kLargeMappedBytes : tov::kMappedBytes);
        tools::PanelPreview preview = tools::previewPanel(section.header, section.pixels.data(), section.pixels.size());
        ASSERT_TRUE(preview.taken) << preview.reason;
        ASSERT_EQ(preview.panel.width, c.panelW);
        ASSERT_EQ(preview.panel.height, c.panelH);
        EXPECT_EQ(pixelAt(preview.panel, 0, 0), 0xFF332211u) << "colours kept, alpha forced to 255";
        const std::uint32_t cw = std::min(c.w, c.panelW), ch = std::min(c.h, c.panelH);
        EXPECT_EQ(pixelAt(preview.panel, cw - 1, ch - 1), 0xFF332211u);
        // Starts at 3 and steps by 4, which visits the alpha byte of each pixel.
        for (std::size_t i = 3; i < preview.panel.bgra.size(); i += 4)
            ASSERT_EQ(preview.panel.bgra[i], 255);
    }
}

// A PNG with alpha as the publisher makes it ready: written to a file (the
// straight alpha a PNG holds), read back, premultiplied, fitted.
tools::Picture throughPngFile(const tools::Picture& straight, const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    std::string error;
    // EXPECT and not ASSERT, because a fatal Google Test assertion returns without a value and so
    // cannot be used in a function that returns a Picture. After a failure here the callers still
    // receive a picture, and their own checks run on it.
    EXPECT_TRUE(tools::savePngFile(path, straight, error)) << error;
    tools::Picture loaded;
    EXPECT_TRUE(tools::loadPictureFile(path, loaded, error)) << error;
    std::remove(path.c_str());
    // Works in place after loading: with a pixel below alpha 255 it multiplies the colours and
    // sets the premultiplied flag, and an opaque picture is left as it is. The callers test both
    // results.
    tools::premultiplyIfTransparent(loaded);
    return loaded;
}

// Each colour becomes colour * alpha / 255, rounded to the nearest. Truncating instead would fail
// the row with alpha 127, where 2 * 127 / 255 = 0.996 must give 1.
TEST(TransparentPng, ColoursArePremultipliedToTheNearestAndTheFlagFollowsTheAlpha) {
    struct Case {
        std::uint8_t b, g, r, a;  // in the file (straight alpha)
        std::uint8_t wb, wg, wr;  // published (premultiplied)
    } const cases[] = {
        {255, 255, 255, 0, 0, 0, 0},          // invisible: all zero, whatever its colour
        {10, 20, 30, 255, 10, 20, 30},        // opaque: as it was
        {200, 100, 50, 128, 100, 50, 25},     // half: 200 * 128 / 255 = 100.4
        {255, 255, 255, 128, 128, 128, 128},  // white at half is grey, never above its alpha
        {1, 2, 3, 127, 0, 1, 1},              // 0.498 rounds down, 0.996 and 1.494 to 1
        {90, 60, 30, 1, 0, 0, 0},
    };
    tools::Picture straight;
    straight.width = 64;
    straight.height = 64;
    // The picture starts as opaque white and the cases overwrite the first six pixels of the top
    // row. The opaque remainder shows that one transparent pixel sets the flag without altering
    // pixels whose alpha is 255.
    straight.bgra.assign(std::size_t(64) * 64 * 4, 255);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::uint8_t p[4] = {c.b, c.g, c.r, c.a};
        std::memcpy(&straight.bgra[i * 4], p, 4);
    }
    const tools::Picture published = throughPngFile(straight, "tamsell_alpha.png");
    ASSERT_EQ(published.width, 64u);
    EXPECT_TRUE(published.premultiplied) << "a picture with transparent pixels sets the flag";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::uint8_t* p = &published.bgra[i * 4];
        EXPECT_EQ(p[0], c.wb) << "case " << i;
        EXPECT_EQ(p[1], c.wg) << "case " << i;
        EXPECT_EQ(p[2], c.wr) << "case " << i;
        EXPECT_EQ(p[3], c.a) << "case " << i << ": alpha kept";
    }
    EXPECT_EQ(pixelAt(published, 63, 63), 0xFFFFFFFFu) << "the opaque rest unchanged";

    // Fully opaque (an RGBA file whose alpha is 255 everywhere): byte for
    // byte as loaded, no flag, as every picture before transparency.
    tools::Picture opaque = straight;
    for (std::size_t i = 3; i < opaque.bgra.size(); i += 4)
        opaque.bgra[i] = 255;
    const tools::Picture sameOpaque = throughPngFile(opaque, "tamsell_opaque.png");
    EXPECT_FALSE(sameOpaque.premultiplied);
    EXPECT_EQ(sameOpaque.bgra, opaque.bgra);
}

TEST(TransparentPng, AScaledTransparentPictureStaysPremultipliedWithATransparentBand) {
    // Stripes of white, two pixels wide, on black, all at alpha 128: the
    // filter overshoots on the white while the alpha stays 128 everywhere,
    // which would give colours above their alpha.
    auto stripes = [](std::uint32_t width, std::uint32_t height) {
        tools::Picture straight;
        straight.width = width;
        straight.height = height;
        straight.bgra.resize(std::size_t(width) * height * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint8_t* p = &straight.bgra[(std::size_t(y) * width + x) * 4];
                // Two white columns, then four black. Premultiplied at alpha 128, white becomes
                // 128, exactly its alpha, so there is no headroom and the slightest overshoot of
                // the filter breaks the rule checked below.
                const bool white = x % 6 < 2;
                p[0] = p[1] = p[2] = white ? 255 : 0;
                p[3] = 128;
            }
        }
        return straight;
    };
    struct Case {
        std::uint32_t width, height, wantWidth, wantHeight;
        // 40x40 is scaled up by 1.6 to 64x64 without a band. 2000x100 is scaled down by 0.512 to
        // 1024x51 and letterboxed in 64 rows, so the two rows cover enlarging, shrinking and the
        // band.
        bool banded;  // letterboxed: rows 0 and the last are band
    } const cases[] = {{40, 40, 64, 64, false}, {2000, 100, 1024, 64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const tools::Picture loaded = throughPngFile(stripes(c.width, c.height), "tamsell_stripes.png");
        ASSERT_TRUE(loaded.premultiplied);
        const tools::Picture fitted = tools::fitPicture(loaded, 64, 1024, tov::kMaxPixels);
        ASSERT_EQ(fitted.width, c.wantWidth);
        ASSERT_EQ(fitted.height, c.wantHeight);
        EXPECT_TRUE(fitted.premultiplied);
        // Premultiplied data must keep blue, green and red at or below the alpha of the same
        // pixel. The band satisfies this as well, with four zeros.
        for (std::size_t i = 0; i < fitted.bgra.size(); i += 4) {
            for (int k = 0; k < 3; ++k)
                ASSERT_LE(fitted.bgra[i + k], fitted.bgra[i + 3]) << "pixel " << i / 4 << ": a colour above its alpha";
        }
        if (c.banded) {
            // pixelAt includes the alpha, so 0 means fully transparent. For a picture without the
            // flag the same band has alpha 255; fitPicture has to carry the flag over to choose
            // between them.
            EXPECT_EQ(pixelAt(fitted, 500, 0), 0u) << "the band is transparent, not black";
            EXPECT_EQ(pixelAt(fitted, 1023, 63), 0u);
        }
    }
}

// Follows pixels through the two directions of the conversion: the preview keeps premultiplied
// colours, the PNG dump divides them by the alpha, and premultiplying the loaded dump must give
// the preview's bytes again.
TEST(PanelPreview, WithTheFlagTheAppsAlphaIsKeptAndTheDumpHoldsStraightAlpha) {
    Section section(64, 64);
    // Premultiplied pixels, one of them faulty (a colour above its alpha).
    const std::uint8_t cases[][4] = {{0, 0, 0, 0}, {50, 25, 100, 128}, {200, 10, 10, 100}, {9, 8, 7, 255}};
    // Overwrites the first four pixels of the top row. Pixel 4 and those after it keep the Section
    // fill of (0x11, 0x22, 0x33) with alpha 7, a second case of colours above their alpha.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        std::memcpy(&section.pixels[i * 4], cases[i], 4);
    tools::PanelPreview preview =
        tools::previewPanel(section.header, section.pixels.data(), section.pixels.size(), true);
    ASSERT_TRUE(preview.taken) << preview.reason;
    EXPECT_TRUE(preview.panel.premultiplied);
    EXPECT_EQ(pixelAt(preview.panel, 0, 0), 0x00000000u) << "invisible stays invisible";
    EXPECT_EQ(pixelAt(preview.panel, 1, 0), 0x80641932u) << "alpha kept";
    // The pixel is blue 200, green 10, red 10 at alpha 100. Blue is lowered to 100 (0x64) and the
    // other two, already below the alpha, stay at 10.
    EXPECT_EQ(pixelAt(preview.panel, 2, 0), 0x640A0A64u) << "a colour above its alpha is cut to it";
    EXPECT_EQ(pixelAt(preview.panel, 3, 0), 0xFF070809u);
    EXPECT_EQ(pixelAt(preview.panel, 4, 0), 0x07070707u) << "the rest: alpha 7, so its colours are cut to 7";

    // The dump: a PNG holds straight alpha, so a viewer shows the colours
    // as they look on the panel.
    const std::string path = ::testing::TempDir() + "tamsell_preview.png";
    std::string error;
    ASSERT_TRUE(tools::savePngFile(path, preview.panel, error)) << error;
    tools::Picture dumped;
    ASSERT_TRUE(tools::loadPictureFile(path, dumped, error)) << error;
    std::remove(path.c_str());
    // Dividing back gives 50 * 255 / 128 = 99.6, 25 * 255 / 128 = 49.8 and 100 * 255 / 128 =
    // 199.2, rounded to 100, 50 and 199.
    EXPECT_EQ(pixelAt(dumped, 1, 0), 0x80C73264u) << "blue 50, green 25, red 100 at 128: 100, 50, 199";
    EXPECT_EQ(pixelAt(dumped, 3, 0), 0xFF070809u);
    tools::premultiplyIfTransparent(dumped);
    // The rounding in the two directions cancels out here: 100, 50 and 199 times 128 / 255 are 100
    // -> 50.2, 50 -> 25.1 and 199 -> 99.9, which round to the original 50, 25 and 100.
    EXPECT_EQ(pixelAt(dumped, 1, 0), pixelAt(preview.panel, 1, 0)) << "premultiplied again, the same bytes";

    // Without the flag, as ever: alpha 255.
    preview = tools::previewPanel(section.header, section.pixels.data(), section.pixels.size());
    // Without the flag the colours are not cut to the alpha: blue keeps its 200 (0xC8), which
    // exceeded the alpha of 100, and the pixel turns opaque.
    EXPECT_EQ(pixelAt(preview.panel, 2, 0), 0xFF0A0AC8u);
}

// Each section differs from an acceptable one in one respect, so the reason text must name that
// respect. 1024x1024 has sides in range and fails on the pixel count in a small view; in the large
// view one more row fails on the side limit.
TEST(PanelPreview, PicturesTheLayerSkipsSayWhy) {
    struct Case {
        Section section;
        std::string reason;
    };
    Case cases[] = {
        {Section(800, 450, 0), "active 0"},
        {Section(63, 100), "outside 64..1024"},
        {Section(100, 1025), "outside 64..1024"},
        {Section(1024, 1024), "360000 pixels"},
        {Section(553, 651), "360000 pixels"},
        {Section(1024, 1024, 1, tov::kLargeMappedBytes - 4), "360000 pixels"},  // not quite the large view
        {Section(1024, 1025, 1, tov::kLargeMappedBytes), "outside 64..1024"},
    };
    // Built apart from the table because the constructor always writes the right magic. Size and
    // active are good here, which leaves the magic as the reason for the refusal.
    Section noMagic(800, 450);
    noMagic.header.magic = 0;
    for (Case& c : cases) {
        // The byte count passed decides which pixel cap applies. A view four bytes short of the
        // large one, a single pixel, is still held to 360,000 pixels.
        tools::PanelPreview preview =
            tools::previewPanel(c.section.header, c.section.pixels.data(), c.section.pixels.size());
        EXPECT_FALSE(preview.taken);
        EXPECT_NE(preview.reason.find(c.reason), std::string::npos) << preview.reason;
    }
    EXPECT_NE(tools::previewPanel(noMagic.header, noMagic.pixels.data(), noMagic.pixels.size()).reason.find("magic"),
              std::string::npos);
}

// Which window a mirror takes. --window is the exact title, letter case
// included, and never a hidden window (programs keep hidden windows of the
// same title); --title-contains is a part in any letter case.
TEST(WindowMatching, ExactTitlesVisibleWindowsAndTheLooserKinds) {
    using M = tools::WindowMatch;
    // The defaults describe a visible window that is not owned by another, so each row below
    // states only what it changes. Rows matching by class or program use the title "x" to show
    // that the title plays no part.
    auto window = [](std::string title, bool visible = true, std::string className = "RaceTiming",
                     std::string program = "timing.exe", bool owned = false) {
        tools::WindowInfo info;
        info.title = std::move(title);
        info.className = std::move(className);
        info.program = std::move(program);
        info.visible = visible;
        info.owned = owned;
        return info;
    };
    // Title and class compare letter by letter, while a part of a title and a program name ignore
    // case. An empty title asked for matches nothing, not even an untitled window, and a window
    // owned by another, such as a dialog, is not taken for its program.
    const struct {
        const char* name;
        tools::WindowInfo window;
        M match;
        const char* text;
        bool matches;
    } cases[] = {
        {"exact title", window("Race Timing"), M::Title, "Race Timing", true},
        {"hidden window of the exact title", window("Race Timing", false), M::Title, "Race Timing", false},
        {"title differing only in case", window("race timing"), M::Title, "Race Timing", false},
        {"title differing only in case, upper", window("RACE TIMING"), M::Title, "Race Timing", false},
        {"title that only begins the same", window("Race Timing - Practice"), M::Title, "Race Timing", false},
        {"shorter title", window("Race"), M::Title, "Race Timing", false},
        {"empty title asked", window(""), M::Title, "", false},
        {"contains, any case", window("iRacing Race Timing v2"), M::TitleContains, "race TIMING", true},
        {"contains, exact", window("Race Timing"), M::TitleContains, "Timing", true},
        {"contains, hidden", window("Race Timing", false), M::TitleContains, "Timing", false},
        {"contains, absent", window("Spotter"), M::TitleContains, "Timing", false},
        {"class, exact", window("x"), M::Class, "RaceTiming", true},
        {"class, case differs", window("x"), M::Class, "racetiming", false},
        {"class, hidden", window("x", false), M::Class, "RaceTiming", false},
        {"program, any case", window("x"), M::Process, "TIMING.EXE", true},
        {"program, owned window", window("x", true, "RaceTiming", "timing.exe", true), M::Process, "timing.exe", false},
        {"program, hidden", window("x", false), M::Process, "timing.exe", false},
        {"program, another", window("x"), M::Process, "spotter.exe", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::windowMatches(c.window, c.match, c.text), c.matches) << c.name;
}

// When no window has the title asked for, the titles that come closest,
// ignoring letter case; a title far from it is left out.
TEST(WindowMatching, TheHintNamesTheClosestTitlesIgnoringCase) {
    // Builds candidates from title and visibility alone; class, program and size keep their
    // defaults, as the hint is about titles.
    auto windows = [](std::vector<std::pair<std::string, bool>> list) {
        std::vector<tools::WindowInfo> result;
        for (auto& [title, visible] : list) {
            tools::WindowInfo info;
            info.title = title;
            info.visible = visible;
            result.push_back(info);
        }
        return result;
    };
    // The order is part of the expectation. A title that contains the text ranks above one that is
    // a letter off, however much longer it is, and equal candidates keep the order of the list: of
    // Timing 1 to 4, with Timing 1 given twice, the first three distinct ones remain.
    const struct {
        const char* name;
        std::vector<tools::WindowInfo> windows;
        const char* text;
        std::vector<std::string> closest;
    } cases[] = {
        {"the same title in other letter case first",
         windows({{"Spotter", true}, {"race timing", true}, {"Race Timer", true}}),
         "Race Timing",
         {"race timing", "Race Timer"}},
        {"titles holding it come before near misses",
         windows({{"Race Timming", true}, {"iRacing - Race Timing (practice)", true}}),
         "race timing",
         {"iRacing - Race Timing (practice)", "Race Timming"}},
        {"hidden and untitled windows are not named", windows({{"Race Timing", false}, {"", true}}), "Race Timing", {}},
        {"nothing close", windows({{"Program Manager", true}, {"Spotter", true}}), "Race Timing", {}},
        {"at most three, each once",
         windows({{"Timing 1", true}, {"Timing 2", true}, {"Timing 1", true}, {"Timing 3", true}, {"Timing 4", true}}),
         "timing",
         {"Timing 1", "Timing 2", "Timing 3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::closestTitles(c.windows, c.text, 3), c.closest) << c.name;

    // The line printed for each window by a listing carries what the matching options need: the
    // title in quotes, so that spaces at its ends show, then the class, the program and the size.
    tools::WindowInfo listed;
    listed.title = "Race Timing";
    listed.className = "RaceTiming";
    listed.program = "timing.exe";
    listed.size = {1280, 720};
    EXPECT_EQ(tools::windowListLine(listed), "\"Race Timing\"  class RaceTiming, timing.exe, 1280x720");
}

}  // namespace
