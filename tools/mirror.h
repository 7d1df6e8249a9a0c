// The steps of mirroring a desktop window into a panel that tamsell-publish
// and the driver's program share: one look at the window (captured, fitted
// to what the layer takes, compared with what is shown), and withdrawing a
// picture only while it is still the one this program published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "image_file.h"
#include "window_capture.h"

namespace tools {

struct WindowLook {
    CaptureResult capture = CaptureResult::Closed;
    Size source{};         // the window (or its inside) before the crop
    Size shot{};           // what was captured, after the crop
    Picture picture;       // fitted, when capture is Ok
    bool changed = false;  // differs from `shown`: worth publishing
};

// `shown` is the picture published last (null when none is).
WindowLook lookAtWindow(WindowHandle window, bool wholeWindow, const std::optional<Rect>& crop, const Picture* shown,
                        std::size_t viewBytes);

// Sets active = 0 when the section still shows the picture of `frameSeq`
// (another publisher may have put its own over it since). True when it did.
bool withdrawIfOurs(void* view, std::uint32_t frameSeq);

}  // namespace tools
