/* Uses every call of the public writer header, compiled as C and as C++ in
 * each language version an app author may have (compile_matrix.sh). */
#include "tamsell/overlay_writer.h"

/* Sized in bytes but declared as 32-bit words, so the header's 32-bit fields are aligned; hence
   the division by 4. */
static uint32_t words[TAMSELL_OVERLAY_SECTION_BYTES / 4];
/* Static storage starts as zeros, which the premultiply check below counts on. */
static unsigned char picture[64 * 64 * 4];

int tamsell_matrix_use(void);
/* Returns the number of failed checks, 0 when all hold: each comparison yields 0 or 1 and is
   added. */
int tamsell_matrix_use(void) {
    void* view = words;
    uint32_t seq = 0;
    TamsellOverlayHeader header;
    int failures = 0;
    tamsell_overlay_init(view, sizeof words);
    failures += tamsell_overlay_check_size(64, 64) != TAMSELL_OVERLAY_OK;
    /* The size is judged against the section it is given: 1024 x 1024 pixels need 4 MiB, which
       must not fit here. */
    failures += tamsell_overlay_check_size_in(sizeof words, 1024, 1024) != TAMSELL_OVERLAY_TOO_LARGE;
    failures += tamsell_overlay_max_pixels(sizeof words) != TAMSELL_OVERLAY_MAX_PIXELS;
    /* Pitch 0 stands for rows without padding; the next call spells the same pitch out as 64 * 4 =
       256 bytes and chooses its own sequence number, one past the one returned here. */
    failures += tamsell_overlay_publish(view, sizeof words, picture, 64, 64, 0, &seq) != TAMSELL_OVERLAY_OK;
    failures += tamsell_overlay_publish_seq(view, sizeof words, picture, 64, 64, 64 * 4, seq + 1) != TAMSELL_OVERLAY_OK;
    tamsell_overlay_withdraw(view);
    (void)tamsell_overlay_request_recenter(view);
    failures += tamsell_overlay_set_premultiplied(view, 1) != TAMSELL_OVERLAY_FLAG_PREMULTIPLIED_ALPHA;
    failures += tamsell_overlay_premultiply(picture, 64, 64, 0) != 1; /* all zero: transparent */
    failures += tamsell_overlay_premultiply_channel(255, 128) != 128;
    (void)tamsell_overlay_send_command(view, TAMSELL_OVERLAY_COMMAND_OPACITY_DOWN);
    /* Read after the withdrawal, so the check that follows also expects the magic to outlive it. */
    header = tamsell_overlay_read_header(view);
    failures += header.magic != TAMSELL_OVERLAY_MAGIC;
#ifdef __cplusplus
    {
        namespace tov = tamsell_overlay;
        const wchar_t* name = tov::kSectionName;
        tov::initSection(view, tov::kSectionBytes);
        failures += tov::checkPictureSize(tov::kMinSide, tov::kMinSide) != tov::PublishResult::Ok;
        failures +=
            tov::checkPictureSize(tov::kLargeSectionBytes, tov::kMaxSide, tov::kMaxSide) != tov::PublishResult::Ok;
        failures += tov::maxPixels(tov::kLargeMappedBytes) != tov::kLargeMaxPixels;
        failures += tov::publishPicture(view, sizeof words, picture, 64, 64) != tov::PublishResult::Ok;
        tov::withdrawPicture(view);
        (void)tov::requestRecenter(view);
        failures += tov::setPremultiplied(view, false) != 0 || tov::premultiplyChannel(0, 0) != 0 ||
                    !tov::premultiply(picture, 64, 64);
        (void)tov::sendCommand(view, tov::Command::OpacityUp);
        /* The last clause ties the sizes together: the header plus four bytes for each pixel must
           fill the mapping exactly. */
        failures += tov::readHeader(view).magic != tov::kMagic || name[0] != L'L' || tov::kNeverSeen == 0 ||
                    tov::kHeaderBytes + tov::kMaxPixels * 4 != tov::kMappedBytes;
    }
#endif
    return failures;
}
