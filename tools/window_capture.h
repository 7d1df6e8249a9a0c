// Finding a desktop window and copying its pixels, for tamsell-publish
// --window. Windows only; on the host every call reports that there is no
// window to mirror.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "image_file.h"
#include "publish_options.h"
#include "window_match.h"

namespace tools {

// Opaque window handle (an HWND on Windows).
using WindowHandle = void*;

// Every top-level window, hidden ones too, front to back.
std::vector<WindowInfo> listWindows();

// The first top-level window, front to back, that windowMatches. Null when
// there is none.
WindowHandle findWindow(WindowMatch match, const std::string& text);

enum class CaptureResult {
    Ok,
    Closed,     // the window no longer exists
    Minimised,  // nothing to capture: keep the last picture
    Empty,      // the window, or its part given by --crop, has no pixels
};

// Copies the window's inside (or the whole window with its frame) into
// `picture`, cut to `crop` when given, alpha made opaque. `source` gets the
// size that was captured before the crop.
CaptureResult captureWindow(WindowHandle window, bool wholeWindow, const std::optional<Rect>& crop, Picture& picture,
                            Size& source);

// Physical pixels, not the scaled ones that Windows hands to programs that
// do not say they know about display scaling: per-monitor awareness (v2),
// so that a window on a monitor of another scale is captured whole, with
// the older forms as fallbacks. Returns the awareness the process has now,
// in words ("per-monitor v2", else "per-monitor", "system" or "unaware" with
// a note that v2 was refused).
std::string useRealPixels();

}  // namespace tools
