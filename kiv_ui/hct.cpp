#include "kiv_ui/hct.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "kiv_ui/cam16.h"

namespace brimloft::kiv {
namespace {

// How far linear RGB may stray outside the cube and still count as inside: a colour that lies
// exactly on the surface (any colour with a channel at 0 or 255) lands a hair outside after the
// round trip. A hundredth of a linear unit changes no 8-bit channel.
constexpr double kGamutSlack = 0.01;

bool insideCube(const Vec3& linear) {
    for (const double channel : linear) {
        if (channel < -kGamutSlack || channel > 100.0 + kGamutSlack) {
            return false;
        }
    }
    return true;
}

// The colour of that hue and chroma whose luminance is y: solves for CAM16 lightness J, along
// which luminance rises monotonically. Empty when the colour falls outside sRGB.
std::optional<Vec3> linearRgbAt(double hue, double chroma, double y) {
    const auto luminanceAt = [&](double j) { return Cam16::xyzFromJch(j, chroma, hue)[1]; };
    double low = 0.0;
    double high = 100.0;
    while (luminanceAt(high) < y) {
        if (high > 1000.0) {
            return std::nullopt;
        }
        low = high;
        high *= 2.0;
    }
    // Newton steps, taking luminance to grow about as J squared, kept inside the bracket.
    double j = std::clamp(11.0 * std::sqrt(lstarFromY(y)), low, high);
    for (int round = 0; round < 200; ++round) {
        const double luminance = luminanceAt(j);
        if (std::abs(luminance - y) <= 1e-11 * std::max(1.0, y)) {
            break;
        }
        (luminance < y ? low : high) = j;
        double next = luminance > 0.0 ? j - (luminance - y) * j / (2.0 * luminance) : low;
        if (!(next > low && next < high)) {
            next = 0.5 * (low + high);
        }
        if (high - low < 1e-14) {
            break;
        }
        j = next;
    }
    const Vec3 linear = linearRgbFromXyz(Cam16::xyzFromJch(j, chroma, hue));
    if (!insideCube(linear)) {
        return std::nullopt;
    }
    return linear;
}

}  // namespace

Argb solveHct(double hue, double chroma, double tone) {
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999) {
        return argbFromLstar(tone);
    }
    hue = sanitizeDegrees(hue);
    const double y = yFromLstar(tone);
    if (const auto exact = linearRgbAt(hue, chroma, y)) {
        return argbFromLinearRgb(*exact);
    }
    // Out of gamut: the most colourful colour of this hue and tone sits on the cube's surface,
    // and along the hue's chroma axis sRGB holds one band. It usually starts at grey, but near
    // white and black CAM16's neutral axis leaves sRGB, and the band starts a little way out.
    constexpr double kScanStep = 0.25;
    double inside = 0.0;
    std::optional<Vec3> best = linearRgbAt(hue, 0.0, y);
    for (double c = kScanStep; !best && c < chroma; c += kScanStep) {
        if ((best = linearRgbAt(hue, c, y))) {
            inside = c;
        }
    }
    if (!best) {
        return argbFromLstar(tone);
    }
    double outside = chroma;
    for (int round = 0; round < 48 && outside - inside > 1e-9; ++round) {
        const double middle = 0.5 * (inside + outside);
        if (const auto candidate = linearRgbAt(hue, middle, y)) {
            inside = middle;
            best = candidate;
        } else {
            outside = middle;
        }
    }
    return argbFromLinearRgb(*best);
}

Hct::Hct(Argb argb) : _argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    _hue = cam.hue;
    _chroma = cam.chroma;
    _tone = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) {
    return Hct(solveHct(hue, chroma, tone));
}

Hct Hct::fromArgb(Argb argb) {
    return Hct(argb);
}

}  // namespace brimloft::kiv
