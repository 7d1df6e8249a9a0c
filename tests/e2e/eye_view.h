// What the driver sees: the runtime's composition of the submitted quad into
// the left eye's view, over a plain backdrop (sky, ground, horizon) and the
// outline of a cockpit, which stand for the simulator's own layers. The quad
// is blended over them, as a compositor draws layers in order: premultiplied
// colour, times the quad's colour scale, over what lies behind,
//   out = src x scale + bias + dst x (1 - src.a x scale.a - bias.a),
// where src.a counts only with XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT
// (1 without it) and XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT multiplies
// the colour by it first. The blend is in linear light, as a runtime's: the
// colour bytes of an sRGB swapchain (91, 29) are decoded first, those of a
// UNORM one taken as linear values; alpha is linear in both. The backdrop's
// colours and the picture written are sRGB-encoded, as a display shows them.
#pragma once

#include <cstdint>
#include <vector>

#include "pictures.h"
#include "platform/loader_interface.h"

// The eye's picture: a pinhole camera looking down its -Z axis, square
// pixels, about 106 degrees across and 90 degrees high, like a headset.
inline constexpr uint32_t kEyeWidth = 800;
inline constexpr uint32_t kEyeHeight = 600;
inline constexpr double kEyeFocalPixels = 300.0;
// Half the distance between the eyes, along the head's +X axis.
inline constexpr float kHalfEyeDistance = 0.032f;

struct EyeView {
    Picture picture;
    // Where the centre of the quad's image landed, in pixel coordinates (the
    // centre of pixel (x, y) is x + 0.5, y + 0.5); false when no pixel shows it.
    bool centreSeen = false;
    double centreX = 0.0;
    double centreY = 0.0;
};

// The left eye of a head at `head` (both in LOCAL).
XrPosef leftEyePose(const XrPosef& head);

// Composites `quad`, whose space stands at `quadSpace` in LOCAL and whose
// swapchain image is `image`, into the view of an eye at `eye` (LOCAL).
EyeView composeEyeView(const XrCompositionLayerQuad& quad, const XrPosef& quadSpace, const Picture& image,
                       const XrPosef& eye, const XrColor4f& colorScale = {1.0f, 1.0f, 1.0f, 1.0f},
                       const XrColor4f& colorBias = {0.0f, 0.0f, 0.0f, 0.0f}, bool srgb = true);

// Several quads, drawn in the order given (the last on top); the centre
// reported is the first quad's.
struct EyeLayer {
    const XrCompositionLayerQuad* quad = nullptr;
    XrPosef space{};
    const Picture* image = nullptr;
    // XR_KHR_composition_layer_color_scale_bias as submitted with the quad.
    XrColor4f colorScale{1.0f, 1.0f, 1.0f, 1.0f};
    XrColor4f colorBias{0.0f, 0.0f, 0.0f, 0.0f};
    // The swapchain's format decodes sRGB (91, 29).
    bool srgb = true;
};
// Whether a swapchain of this DXGI format is decoded from sRGB when read.
bool srgbFormat(int64_t format);
EyeView composeEyeView(const std::vector<EyeLayer>& layers, const XrPosef& eye);
