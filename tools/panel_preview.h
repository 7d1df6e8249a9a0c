// The panel picture the layer makes from what the companion section holds,
// so that an app author can see the panel without a headset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "image_file.h"
#include "tamsell/overlay_writer.h"

namespace tools {

struct PanelPreview {
    bool taken = false;  // false: the layer would not take the picture
    std::string reason;  // why not, in words
    Picture panel;       // when taken: the panel's whole picture
};

// What a new session's panel shows of the picture: the picture itself at its
// own size (the layer's quad shows it through its image rectangle, in the
// 800x450 swapchain or a larger one), every alpha 255, or, with the
// premultiplied-alpha flag, the app's alpha kept and each colour cut to it.
// `pixels` are the bytes from offset 4096 of the mapped view, `pixelBytes`
// of them: the view's size tells how many pixels the layer reads, as in the
// layer.
PanelPreview previewPanel(const tamsell_overlay::OverlayMemHeader& header, const std::uint8_t* pixels,
                          std::size_t pixelBytes, bool premultipliedFlag = false);

}  // namespace tools
