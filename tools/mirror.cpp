/*
 * Turns one capture of a window into a picture fitted to the section, with a verdict on whether it
 * differs from the one shown, and withdraws a picture only while its sequence number still stands.
 */
#include "mirror.h"

#include "tamsell/overlay_writer.h"

namespace tools {

namespace tov = tamsell_overlay;

WindowLook lookAtWindow(WindowHandle window, bool wholeWindow, const std::optional<Rect>& crop, const Picture* shown,
                        std::size_t viewBytes) {
    WindowLook look;
    Picture shot;
    look.capture = captureWindow(window, wholeWindow, crop, shot, look.source);
    if (look.capture != CaptureResult::Ok)
        return look;
    look.shot = {shot.width, shot.height};
    // 128: small windows are brought up to a side the headset shows sharply.
    look.picture = fitPicture(shot, planFit(shot.width, shot.height, 128, tov::kMaxSide, tov::maxPixels(viewBytes)));
    // The sizes must be compared too: 200x100 and 100x200 pictures of one colour hold identical
    // bytes.
    look.changed = !shown || look.picture.width != shown->width || look.picture.height != shown->height ||
                   look.picture.bgra != shown->bgra;
    return look;
}

bool withdrawIfOurs(void* view, std::uint32_t frameSeq) {
    const tov::OverlayMemHeader header = tov::readHeader(view);
    if (header.active == 0 || header.frame_seq != frameSeq)
        return false;
    tov::withdrawPicture(view);
    return true;
}

}  // namespace tools
