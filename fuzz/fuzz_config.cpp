// The configuration reader over any file content. libFuzzer hands over a
// buffer of exactly `size` bytes, so a read past it is an ASan report.
//
// After the read: the scale is inside [0.3, 3.0], no field is infinite or
// NaN, the mode and the anchor agree, the saved placement is the one read;
// and the placement written back and read again is the same placement.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/panel_config.h"
#include "fuzz_check.h"
#include "panel/pose_math.h"
#include "text/number_text.h"

namespace {

bool finite(const XrPosef& p) {
    const float v[] = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w,
                       p.position.x,    p.position.y,    p.position.z};
    for (float f : v) {
        if (!std::isfinite(f))
            return false;
    }
    return true;
}

bool samePose(const XrPosef& a, const XrPosef& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Six significant digits survive a write and a read.
bool close(float a, float b) {
    const float scale = std::fmax(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= scale * 1e-5f + 1e-37f;
}

bool closePose(const XrPosef& a, const XrPosef& b) {
    return close(a.orientation.x, b.orientation.x) && close(a.orientation.y, b.orientation.y) &&
           close(a.orientation.z, b.orientation.z) && close(a.orientation.w, b.orientation.w) &&
           close(a.position.x, b.position.x) && close(a.position.y, b.position.y) && close(a.position.z, b.position.z);
}

// Whether rounding to six digits may carry a quaternion across the 0.001
// threshold that decides between "read" and "replaced by the default".
bool nearThreshold(const XrQuaternionf& q) {
    const double n = static_cast<double>(quatNormSquared(q));
    return n > 0.0009 && n < 0.0011;
}

void checkInvariants(const PanelState& panel, const ParsedPanelConfig& parsed) {
    check(panel.scale >= 0.3f && panel.scale <= 3.0f);
    check(finite(panel.worldPose) && finite(panel.carRelPose) && finite(panel.fixCarPose));
    check(static_cast<double>(quatNormSquared(panel.worldPose.orientation)) >= 0.001);
    check(panel.mode == PanelMode::World || panel.mode == PanelMode::Car);
    check(panel.carAnchored == (panel.mode == PanelMode::Car));
    check(parsed.anchorRestored == panel.carAnchored);
    check(!parsed.anchorRestored || parsed.modeText == "car");
    check(samePose(panel.savedPose, panel.worldPose));
    check(panel.savedScale == panel.scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The number reader follows atof's rules: for the value of every line
    // (the text after its first '=', up to a NUL), the same float as glibc's
    // own strtod.
    const char* text = reinterpret_cast<const char*>(data);
    for (std::size_t at = 0; at < size;) {
        const auto* newline = static_cast<const char*>(std::memchr(text + at, '\n', size - at));
        const std::size_t lineEnd = newline != nullptr ? static_cast<std::size_t>(newline - text) : size;
        const auto* equals = static_cast<const char*>(std::memchr(text + at, '=', lineEnd - at));
        const std::size_t valueAt = equals != nullptr ? static_cast<std::size_t>(equals - text) + 1 : at;
        std::string value(text + valueAt, lineEnd - valueAt);
        value.resize(std::strlen(value.c_str()));
        const float ours = static_cast<float>(parseAtof(value.data(), value.size()));
        const float libc = static_cast<float>(std::strtod(value.c_str(), nullptr));
        check((std::isnan(ours) && std::isnan(libc)) || std::memcmp(&ours, &libc, sizeof ours) == 0);
        at = lineEnd + 1;
    }

    PanelState panel;
    const ParsedPanelConfig parsed = applyPanelConfig(reinterpret_cast<const char*>(data), size, panel);
    checkInvariants(panel, parsed);

    // The mode text is a value as written: it never runs into the next line.
    check(std::memchr(parsed.modeText.data(), '\n', parsed.modeText.size()) == nullptr);

    const std::string written = formatPanelConfig(panel);
    PanelState reread;
    const ParsedPanelConfig again = applyPanelConfig(written.data(), written.size(), reread);
    checkInvariants(reread, again);
    if (nearThreshold(panel.worldPose.orientation) || nearThreshold(panel.carRelPose.orientation))
        return 0;
    check(reread.mode == panel.mode);
    check(close(reread.scale, panel.scale));
    check(closePose(reread.worldPose, panel.worldPose));
    if (panel.carAnchored) {
        check(closePose(reread.carRelPose, panel.carRelPose));
        check(closePose(reread.fixCarPose, panel.fixCarPose));
    }
    // Once through the file, a placement is a fixed point: written, read and
    // written again it gives the same bytes. (Not before: a subnormal value
    // of the input may come back as a neighbouring one.)
    const std::string rewritten = formatPanelConfig(reread);
    PanelState third;
    applyPanelConfig(rewritten.data(), rewritten.size(), third);
    check(formatPanelConfig(third) == rewritten);
    return 0;
}
