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

// A new session's panel (800x450, World mode) taking the picture: the panel
// resized only when a side, brought into 128..1024 and made even, differs by
// more than 8 pixels; the picture copied to the top left corner, the rest
// the test pattern; every alpha 255. `pixels` are the bytes from offset 4096
// of the mapped view, `pixelBytes` of them: the view's size tells how many
// pixels the layer reads, as in the layer.
PanelPreview previewPanel(const tamsell_overlay::OverlayMemHeader& header, const std::uint8_t* pixels,
                          std::size_t pixelBytes);

}  // namespace tools
