/* sample_companion.c - the smallest useful companion app for Tamsell Overlay,
 * in plain C on the public header alone.
 *
 *   tamsell-sample-companion [SECONDS [PANEL]]
 *
 * Creates the overlay's section (panel PANEL's, 1..8, default 1: panel 1 is
 * Local\Tamsell_OverlayMem, panel K Local\Tamsell_OverlayMem_K), asks once for the panel to be recentered,
 * then publishes a 640 x 360 picture that changes every second: a colour that
 * steps through six hues and a white square that moves one place to the
 * right. Its top right corner is transparent, fading out over a band, so the
 * track shows through it: the picture is premultiplied and the control
 * block's premultiplied-alpha flag is set before the first one is published.
 * After SECONDS (default: until Ctrl+C or the console closes) it withdraws
 * its picture, so the panel goes back to its test pattern.
 *
 * 640 x 360 fits the small section (at most 360,000 pixels). Larger pictures
 * need the large section, TAMSELL_OVERLAY_LARGE_SECTION_BYTES, and a fallback
 * to a smaller one that exists already: docs/protocol.md shows both.
 */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "tamsell/overlay_writer.h"

#define WIDTH 640u
#define HEIGHT 360u
/* The transparent corner: invisible within CORNER pixels of the top right
 * corner, opaque from CORNER + FADE on. */
#define CORNER 120u
#define FADE 40u

static volatile LONG stopRequested = 0;

static BOOL WINAPI onConsoleEvent(DWORD event) {
    (void)event;
    InterlockedExchange(&stopRequested, 1);
    return TRUE; /* the main loop withdraws and exits */
}

/* How opaque pixel (x, y) is, 0..255: a quarter circle around the top right
 * corner is transparent, with a soft edge. */
static unsigned char cornerAlpha(unsigned x, unsigned y) {
    unsigned dx = WIDTH - 1u - x, d2 = dx * dx + y * y;
    unsigned inner = CORNER * CORNER, outer = (CORNER + FADE) * (CORNER + FADE);
    if (d2 <= inner)
        return 0;
    if (d2 >= outer)
        return 255;
    return (unsigned char)(255u * (d2 - inner) / (outer - inner));
}

/* Picture number n: bytes blue, green, red, alpha (straight, premultiplied
 * afterwards); colours are sRGB. */
static void paint(unsigned char* bgra, unsigned n) {
    static const unsigned char hues[6][3] = {{40, 40, 200},  {40, 160, 220}, {40, 200, 60},
                                             {200, 180, 40}, {200, 60, 40},  {160, 40, 160}};
    const unsigned char* hue = hues[n % 6];
    unsigned squareX = 40u + (n % 10u) * 56u, x, y;
    for (y = 0; y < HEIGHT; ++y) {
        for (x = 0; x < WIDTH; ++x) {
            unsigned char* p = bgra + ((size_t)y * WIDTH + x) * 4;
            int inSquare = x >= squareX && x < squareX + 48u && y >= 156u && y < 204u;
            unsigned shade = 128u + y * 127u / HEIGHT; /* darker at the top */
            p[0] = inSquare ? 255 : (unsigned char)(hue[0] * shade / 255u);
            p[1] = inSquare ? 255 : (unsigned char)(hue[1] * shade / 255u);
            p[2] = inSquare ? 255 : (unsigned char)(hue[2] * shade / 255u);
            p[3] = cornerAlpha(x, y);
        }
    }
    tamsell_overlay_premultiply(bgra, WIDTH, HEIGHT, 0);
}

int main(int argc, char** argv) {
    unsigned seconds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 0u, n;
    unsigned panel = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 1u;
    const wchar_t* name = tamsell_overlay_section_name(panel);
    unsigned char* picture;
    HANDLE section;
    void* view;
    if (name == NULL) {
        fprintf(stderr, "sample: the panel is 1..%u, not %s\n", TAMSELL_OVERLAY_PANEL_COUNT, argv[2]);
        return 2;
    }
    picture = (unsigned char*)malloc((size_t)WIDTH * HEIGHT * 4);
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, TAMSELL_OVERLAY_SECTION_BYTES, name);
    view = section ? MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, TAMSELL_OVERLAY_SECTION_BYTES) : NULL;
    if (picture == NULL || view == NULL) {
        fprintf(stderr, "sample: cannot create the overlay's section (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    tamsell_overlay_init(view, TAMSELL_OVERLAY_SECTION_BYTES);
    /* Before the first premultiplied picture, so that none is taken opaque. */
    tamsell_overlay_set_premultiplied(view, 1);
    printf("sample: panel %u\n", panel);
    printf("sample: recenter requested, recenter_seq %u\n", (unsigned)tamsell_overlay_request_recenter(view));

    for (n = 0; (seconds == 0 || n < seconds) && !stopRequested; ++n) {
        uint32_t seq = 0;
        paint(picture, n);
        if (tamsell_overlay_publish(view, TAMSELL_OVERLAY_SECTION_BYTES, picture, WIDTH, HEIGHT, 0, &seq) !=
            TAMSELL_OVERLAY_OK) {
            fprintf(stderr, "sample: picture refused\n");
            break;
        }
        printf("sample: picture %u published, frame_seq %u\n", n, (unsigned)seq);
        fflush(stdout);
        Sleep(1000);
    }

    tamsell_overlay_withdraw(view);
    /* The section outlives us while the layer holds it: an app after us that
     * knows nothing of the flag must not have its pictures taken as
     * transparent. */
    tamsell_overlay_set_premultiplied(view, 0);
    printf("sample: picture withdrawn\n");
    UnmapViewOfFile(view);
    CloseHandle(section);
    free(picture);
    return 0;
}
