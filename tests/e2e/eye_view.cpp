// Ray casting, one ray per quarter pixel: for each eye pixel, where its ray
// meets the quad's plane decides whether the quad's image shows there. The
// quad is seen from both sides and is not hidden by the backdrop, whatever the
// distances: composition layers are drawn in order, not by depth.
#include "eye_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Serves points, directions and axes alike. The arithmetic runs in doubles, and leftEyePose turns
// its result back into floats.
struct Vec {
    double x, y, z;
};

Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(Vec a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed: x cross y gives z, as the quaternion formulas below need.
Vec cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A rotation as a unit quaternion, applied as q v q*.
struct Rotation {
    double x, y, z, w;
    explicit Rotation(const XrQuaternionf& q) {
        // Scaling to unit length is what lets apply skip a division and unapply use the conjugate
        // as the inverse. An all-zero quaternion becomes the identity instead of dividing by zero.
        const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
        x = n > 0 ? q.x / n : 0;
        y = n > 0 ? q.y / n : 0;
        z = n > 0 ? q.z / n : 0;
        w = n > 0 ? q.w / n : 1;
    }
    // Expands the product into two cross products. A quarter turn about y, (0, 0.707, 0, 0.707),
    // on straight ahead (0, 0, -1) gives t = (-1.414, 0, 0), and the sum is (-1, 0, 0): the view
    // turns left.
    Vec apply(Vec v) const {
        const Vec u{x, y, z};
        const Vec t = cross(u, v) * 2.0;
        return v + t * w + cross(u, t);
    }
    // The same formula with the vector part negated, which undoes apply because the quaternion has
    // unit length. It takes LOCAL directions into the eye's frame.
    Vec unapply(Vec v) const {
        const Vec u{-x, -y, -z};
        const Vec t = cross(u, v) * 2.0;
        return v + t * w + cross(u, t);
    }
};

Vec vec(const XrVector3f& v) {
    return {v.x, v.y, v.z};
}

struct Rgb {
    uint8_t r, g, b;
};

// Sky above the horizon, ground below: a ray's height decides.
Rgb backdrop(Vec direction) {
    // The sine of the ray's elevation. The division is needed because the rays from
    // sampleDirection are not of unit length.
    const double up = direction.y / std::sqrt(dot(direction, direction));
    if (std::fabs(up) < 0.003)
        return {70, 70, 70};
    if (up > 0) {
        // The gradient is complete at a sine of 0.5, that is 30 degrees up, where the sky reaches
        // (110, 150, 210). Halfway, at 0.25, it is (140, 172, 215), fractions being cut off.
        const double t = std::min(1.0, up * 2.0);
        return {static_cast<uint8_t>(170 - 60 * t), static_cast<uint8_t>(195 - 45 * t),
                static_cast<uint8_t>(220 - 10 * t)};
    }
    // Steeper than the sky's: the ground reaches its darkest, (70, 80, 65), at a sine of -1/3.
    const double t = std::min(1.0, -up * 3.0);
    return {static_cast<uint8_t>(105 - 35 * t), static_cast<uint8_t>(110 - 30 * t), static_cast<uint8_t>(95 - 30 * t)};
}

// The cockpit, fixed in LOCAL around the driver's eyes at the origin: the
// dashboard's edge, the windscreen's frame and the steering wheel.
std::vector<std::pair<Vec, Vec>> cockpitOutline() {
    // Each pair holds the two ends of a segment, in metres, with x to the right, y up and -z
    // ahead.
    std::vector<std::pair<Vec, Vec>> lines = {
        {{-0.75, -0.22, -0.75}, {0.75, -0.22, -0.75}},  // dashboard
        {{-0.60, 0.30, -0.42}, {0.60, 0.30, -0.42}},    // roof edge
        {{-0.75, -0.22, -0.75}, {-0.60, 0.30, -0.42}},  // left pillar
        {{0.75, -0.22, -0.75}, {0.60, 0.30, -0.42}},    // right pillar
        {{-0.06, 0.27, -0.45}, {0.06, 0.27, -0.45}},    // mirror
        {{-0.06, 0.22, -0.45}, {0.06, 0.22, -0.45}},   {{-0.06, 0.27, -0.45}, {-0.06, 0.22, -0.45}},
        {{0.06, 0.27, -0.45}, {0.06, 0.22, -0.45}},
    };
    // The wheel: a circle of 0.17 m leaning back by 20 degrees, and its spokes.
    const Vec centre{0.0, -0.34, -0.42};
    const double lean = 20.0 * 3.14159265358979 / 180.0;
    // Angle 0 is the wheel's right side and a quarter turn its top. At radius 0.17 the top lies at
    // y = -0.34 + 0.17 * 0.940 = -0.180 and z = -0.42 + 0.17 * 0.342 = -0.362.
    auto onWheel = [&](double angle, double radius) {
        const double u = std::cos(angle) * radius, v = std::sin(angle) * radius;
        return centre + Vec{u, v * std::cos(lean), v * std::sin(lean)};
    };
    const int segments = 48;
    for (int i = 0; i < segments; ++i) {
        const double a = 2 * 3.14159265358979 * i / segments, b = 2 * 3.14159265358979 * (i + 1) / segments;
        lines.push_back({onWheel(a, 0.17), onWheel(b, 0.17)});
    }
    // Right, left and bottom spokes, starting 0.03 m from the centre.
    for (double angle : {0.0, 3.14159265358979, -3.14159265358979 / 2})
        lines.push_back({onWheel(angle, 0.03), onWheel(angle, 0.17)});
    return lines;
}

}  // namespace

XrPosef leftEyePose(const XrPosef& head) {
    // The offset is turned with the head, so the eye stays on the head's left. With the head a
    // quarter turn to the left, the offset points along +z.
    const Vec offset = Rotation(head.orientation).apply({-kHalfEyeDistance, 0.0, 0.0});
    XrPosef eye = head;
    eye.position = {static_cast<float>(head.position.x + offset.x), static_cast<float>(head.position.y + offset.y),
                    static_cast<float>(head.position.z + offset.z)};
    return eye;
}

namespace {

// One quad's place in LOCAL and its image, and where a ray meets it.
struct PlacedQuad {
    // Borrowed, so the picture must outlive this object.
    const Picture* image = nullptr;
    XrRect2Di rect{};
    XrExtent2Df size{};
    // The quad's centre in LOCAL and its three unit axes; normal points out of its front.
    Vec at, right, up, normal;
    bool imageOk = false;

    PlacedQuad(const XrCompositionLayerQuad& quad, const XrPosef& quadSpace, const Picture& picture)
        : image(&picture), rect(quad.subImage.imageRect), size(quad.size) {
        // The quad's pose in LOCAL: its space's pose, then its own.
        const Rotation spaceRotation(quadSpace.orientation);
        const Rotation quadRotation(quad.pose.orientation);
        at = vec(quadSpace.position) + spaceRotation.apply(vec(quad.pose.position));
        // The quad's own rotation comes first, then its space's. Swapping them would tilt the quad
        // wrongly whenever both are rotated.
        auto quadAxis = [&](Vec axis) { return spaceRotation.apply(quadRotation.apply(axis)); };
        right = quadAxis({1, 0, 0});
        up = quadAxis({0, 1, 0});
        normal = quadAxis({0, 0, 1});
        // An empty rectangle, one running past the right or bottom edge, or a picture with fewer
        // than four bytes a pixel leaves this false, and hit then reports no meeting. In a picture
        // 512 wide, offset 256 with width 256 still fits; 257 does not.
        imageOk = rect.extent.width > 0 && rect.extent.height > 0 &&
                  uint64_t(rect.offset.x) + uint64_t(rect.extent.width) <= picture.width &&
                  uint64_t(rect.offset.y) + uint64_t(rect.extent.height) <= picture.height &&
                  picture.bgra.size() >= std::size_t{picture.width} * picture.height * 4;
    }

    // Its image coordinates in 0..1 from the top left, or false.
    bool hit(Vec eyeAt, Vec direction, double& s, double& t) const {
        // Close to zero means the ray runs along the plane and the division below would blow up.
        // The sign is ignored here, which is what shows the quad from behind too.
        const double facing = dot(direction, normal);
        if (!imageOk || std::fabs(facing) < 1e-9)
            return false;
        // Counted in lengths of direction, not metres, since direction is not normalised. Zero or
        // less puts the plane at or behind the eye.
        const double distance = dot(at - eyeAt, normal) / facing;
        if (distance <= 0)
            return false;
        const Vec point = eyeAt + direction * distance - at;
        // Offsets from the centre become fractions of the size: 0.1 m to the right on a quad 0.4 m
        // wide gives s = 0.75. The vertical one is subtracted because image rows run downwards.
        s = dot(point, right) / size.width + 0.5;
        t = 0.5 - dot(point, up) / size.height;
        return s >= 0 && s < 1 && t >= 0 && t < 1;
    }

    const uint8_t* texel(double s, double t) const {
        // Takes the nearest texel without filtering: s = 0.75 in a rectangle 256 wide picks column
        // 192 from its left edge. The minimum keeps rounding from stepping past the last column.
        const uint32_t ix =
            rect.offset.x + std::min<uint32_t>(uint32_t(s * rect.extent.width), uint32_t(rect.extent.width) - 1);
        const uint32_t iy =
            rect.offset.y + std::min<uint32_t>(uint32_t(t * rect.extent.height), uint32_t(rect.extent.height) - 1);
        return &image->bgra[(std::size_t{iy} * image->width + ix) * 4];
    }
};

}  // namespace

EyeView composeEyeView(const XrCompositionLayerQuad& quad, const XrPosef& quadSpace, const Picture& image,
                       const XrPosef& eye, const XrColor4f& colorScale, const XrColor4f& colorBias, bool srgb) {
    // The layer entry only points at the caller's quad and image, which live through this call.
    return composeEyeView(std::vector<EyeLayer>{{&quad, quadSpace, &image, colorScale, colorBias, srgb}}, eye);
}

bool srgbFormat(int64_t format) {
    return format == 91 || format == 29;  // B8G8R8A8_UNORM_SRGB, R8G8B8A8_UNORM_SRGB
}

namespace {

// A pixel of the eye's view, blue, green, red in 0..1, in linear light.
struct Light {
    // The order matches the bytes of a texel, so one index serves both.
    double c[3];
};

// Takes blue first, unlike Rgb, whose fields start with red.
Light displayed(uint8_t blue, uint8_t green, uint8_t red) {
    return {{srgbToLinear(blue / 255.0), srgbToLinear(green / 255.0), srgbToLinear(red / 255.0)}};
}

// One quad's texel blended over what lies behind it.
Light blendOver(const Light& behind, const uint8_t* texel, const EyeLayer& layer) {
    const XrCompositionLayerFlags flags = layer.quad->layerFlags;
    const XrColor4f& scale = layer.colorScale;
    const XrColor4f& bias = layer.colorBias;
    const bool alphaCounts = (flags & XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT) != 0;
    // Without the flag the texel's own alpha is ignored and counts as fully opaque.
    const double alpha = alphaCounts ? texel[3] / 255.0 : 1.0;
    const bool unpremultiplied = (flags & XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT) != 0;
    const double scales[3] = {scale.b, scale.g, scale.r}, biases[3] = {bias.b, bias.g, bias.r};
    // The share of the background that is hidden. Scale and bias on alpha act here only; the
    // colour below is multiplied by the texel's unscaled alpha.
    const double cover = std::clamp(alpha * scale.a + bias.a, 0.0, 1.0);
    Light out{};
    for (int k = 0; k < 3; ++k) {
        const double value = layer.srgb ? srgbToLinear(texel[k] / 255.0) : texel[k] / 255.0;
        // With neutral scale and bias, an unpremultiplied 0.8 at alpha 0.5 over 0.2 gives 0.4 +
        // 0.2 * 0.5 = 0.5. A premultiplied texel already stores the 0.4 and must not be multiplied
        // again.
        const double colour = value * (unpremultiplied ? alpha : 1.0);
        out.c[k] = std::clamp(colour * scales[k] + biases[k] + behind.c[k] * (1.0 - cover), 0.0, 1.0);
    }
    return out;
}

}  // namespace

EyeView composeEyeView(const std::vector<EyeLayer>& layers, const XrPosef& eye) {
    EyeView view;
    view.picture.width = kEyeWidth;
    view.picture.height = kEyeHeight;
    // Fills alpha with 255 for good; the last loop writes only the three colour bytes.
    view.picture.bgra.assign(std::size_t{kEyeWidth} * kEyeHeight * 4, 255);

    const Rotation eyeRotation(eye.orientation);
    const Vec eyeAt = vec(eye.position);
    std::vector<PlacedQuad> quads;
    // Keeps the order of layers, because the blending below uses one index for both lists.
    for (const EyeLayer& layer : layers)
        quads.emplace_back(*layer.quad, layer.space, *layer.image);
    // The ray through a point of the image, with depth fixed at -1 before the eye's rotation. A
    // point kEyeFocalPixels right of the centre looks 45 degrees to the right; y is negated
    // because pixel rows run down.
    auto sampleDirection = [&](double x, double y) {
        return eyeRotation.apply(
            {(x - kEyeWidth / 2.0) / kEyeFocalPixels, -(y - kEyeHeight / 2.0) / kEyeFocalPixels, -1.0});
    };

    // The simulator's layer first: the backdrop, four rays a pixel, and the
    // cockpit drawn into it.
    std::vector<Light> behind(std::size_t{kEyeWidth} * kEyeHeight);
    for (uint32_t py = 0; py < kEyeHeight; ++py) {
        for (uint32_t px = 0; px < kEyeWidth; ++px) {
            Light sum{};
            // The four samples sit at 0.25 and 0.75 in each direction: sample % 2 picks the
            // column, sample / 2 the row.
            for (int sample = 0; sample < 4; ++sample) {
                const Rgb sky =
                    backdrop(sampleDirection(px + 0.25 + 0.5 * (sample % 2), py + 0.25 + 0.5 * (sample / 2)));
                const Light light = displayed(sky.b, sky.g, sky.r);
                for (int k = 0; k < 3; ++k)
                    sum.c[k] += light.c[k] / 4;
            }
            behind[std::size_t{py} * kEyeWidth + px] = sum;
        }
    }
    const Light cockpit = displayed(40, 35, 30);
    for (const auto& [from, to] : cockpitOutline()) {
        // Enough points to leave no gaps in practice: the 1.5 m dashboard edge gets one every 2.5
        // mm, each drawn as a 3 by 3 block.
        const int steps = 600;
        for (int i = 0; i <= steps; ++i) {
            const Vec point = from + (to - from) * (double(i) / steps);
            const Vec inEye = eyeRotation.unapply(point - eyeAt);
            // Points behind the eye or almost level with it are dropped, as the projection divides
            // by the depth.
            if (inEye.z >= -0.01)
                continue;
            // The inverse of sampleDirection: a point 0.1 m right and 0.5 m ahead lands 0.2 *
            // kEyeFocalPixels right of the centre.
            const double x = kEyeWidth / 2.0 + kEyeFocalPixels * inEye.x / -inEye.z;
            const double y = kEyeHeight / 2.0 - kEyeFocalPixels * inEye.y / -inEye.z;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const double sx = std::floor(x) + dx, sy = std::floor(y) + dy;
                    // Tested while still doubles, before the conversion to an unsigned index,
                    // which cannot hold a negative value.
                    if (sx < 0 || sy < 0 || sx >= kEyeWidth || sy >= kEyeHeight)
                        continue;
                    behind[std::size_t(sy) * kEyeWidth + std::size_t(sx)] = cockpit;
                }
            }
        }
    }

    // Then every quad a ray meets, in the order submitted (the last on top).
    double bestCentre = 1e9;
    for (uint32_t py = 0; py < kEyeHeight; ++py) {
        for (uint32_t px = 0; px < kEyeWidth; ++px) {
            const Light& under = behind[std::size_t{py} * kEyeWidth + px];
            double sum[3] = {0, 0, 0};
            for (int sample = 0; sample < 4; ++sample) {
                const double x = px + 0.25 + 0.5 * (sample % 2), y = py + 0.25 + 0.5 * (sample / 2);
                const Vec direction = sampleDirection(x, y);
                // Each sample blends the quads over the pixel's averaged background, so edges of
                // quads are smoothed by how many of the four rays meet them.
                Light light = under;
                int top = -1;
                double topS = 0, topT = 0;
                for (std::size_t i = 0; i < quads.size(); ++i) {
                    double s = 0, t = 0;
                    if (!quads[i].hit(eyeAt, direction, s, t))
                        continue;
                    light = blendOver(light, quads[i].texel(s, t), layers[i]);
                    top = static_cast<int>(i);
                    topS = s;
                    topT = t;
                }
                // The centre tracked is the first quad's, where it is on top.
                const double off = top == 0 ? std::hypot(topS - 0.5, topT - 0.5) : 1e9;
                if (off < bestCentre) {
                    bestCentre = off;
                    view.centreSeen = true;
                    view.centreX = x;
                    view.centreY = y;
                }
                for (int k = 0; k < 3; ++k)
                    sum[k] += light.c[k];
            }
            uint8_t* out = &view.picture.bgra[(std::size_t{py} * kEyeWidth + px) * 4];
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<uint8_t>(linearToSrgb(sum[k] / 4) * 255.0 + 0.5);
        }
    }
    return view;
}
