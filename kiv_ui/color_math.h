// Colour arithmetic shared by the colour-appearance code: sRGB transfer curves, CIE XYZ, L* and
// WCAG contrast, on 0xAARRGGBB values and on linear RGB scaled to 0..100.
#pragma once

#include <array>
#include <cstdint>

namespace brimloft::kiv {

// A colour as 0xAARRGGBB.
using Argb = std::uint32_t;

using Vec3 = std::array<double, 3>;

constexpr Argb argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (static_cast<Argb>(red & 0xFF) << 16) |
           (static_cast<Argb>(green & 0xFF) << 8) | static_cast<Argb>(blue & 0xFF);
}
constexpr int alphaOf(Argb argb) {
    return static_cast<int>((argb >> 24) & 0xFF);
}
constexpr int redOf(Argb argb) {
    return static_cast<int>((argb >> 16) & 0xFF);
}
constexpr int greenOf(Argb argb) {
    return static_cast<int>((argb >> 8) & 0xFF);
}
constexpr int blueOf(Argb argb) {
    return static_cast<int>(argb & 0xFF);
}

// One 8-bit sRGB channel to linear light on 0..100, and back (rounded, clamped to 0..255).
double linearized(int channel);
int delinearized(double linear);

// Linear RGB (0..100 per channel, may lie outside the cube) to an opaque colour.
Argb argbFromLinearRgb(const Vec3& linear);
Vec3 linearRgbFromArgb(Argb argb);

Vec3 xyzFromArgb(Argb argb);
Vec3 xyzFromLinearRgb(const Vec3& linear);
Vec3 linearRgbFromXyz(const Vec3& xyz);

// CIE L* (0..100) and relative luminance Y (0..100), one from the other.
double lstarFromY(double y);
double yFromLstar(double lstar);
double lstarFromArgb(Argb argb);
// The neutral grey of that lightness.
Argb argbFromLstar(double lstar);

// WCAG contrast ratio (1..21) of two colours, or of two L* tones.
double contrastRatio(Argb a, Argb b);
double contrastRatioOfTones(double toneA, double toneB);

// Angles in degrees, folded into [0, 360).
double sanitizeDegrees(double degrees);

// The colour with its alpha replaced by opacity (0..1) times 255.
Argb withOpacity(Argb argb, double opacity);

}  // namespace brimloft::kiv
