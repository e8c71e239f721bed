#include "kiv_ui/color_math.h"

#include <algorithm>
#include <cmath>

namespace brimloft::kiv {
namespace {

// sRGB primaries with the D65 white, Y of white = 100.
constexpr double kRgbToXyz[3][3] = {
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
};
constexpr double kXyzToRgb[3][3] = {
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
};

// CIE constants: the cube of 6/29 and (29/3)^3.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

Vec3 multiply(const double (&m)[3][3], const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double labF(double t) {
    return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0;
}

double labFInverse(double ft) {
    const double cube = ft * ft * ft;
    return cube > kEpsilon ? cube : (116.0 * ft - 16.0) / kKappa;
}

}  // namespace

double linearized(int channel) {
    const double normalized = channel / 255.0;
    if (normalized <= 0.040449936) {
        return normalized / 12.92 * 100.0;
    }
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double linear) {
    const double normalized = linear / 100.0;
    const double encoded = normalized <= 0.0031308
                               ? normalized * 12.92
                               : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::round(encoded * 255.0)), 0, 255);
}

Argb argbFromLinearRgb(const Vec3& linear) {
    return argbFromRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

Vec3 linearRgbFromArgb(Argb argb) {
    return {linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))};
}

Vec3 xyzFromLinearRgb(const Vec3& linear) {
    return multiply(kRgbToXyz, linear);
}

Vec3 linearRgbFromXyz(const Vec3& xyz) {
    return multiply(kXyzToRgb, xyz);
}

Vec3 xyzFromArgb(Argb argb) {
    return xyzFromLinearRgb(linearRgbFromArgb(argb));
}

double lstarFromY(double y) {
    return 116.0 * labF(y / 100.0) - 16.0;
}

double yFromLstar(double lstar) {
    return 100.0 * labFInverse((lstar + 16.0) / 116.0);
}

double lstarFromArgb(Argb argb) {
    return lstarFromY(xyzFromArgb(argb)[1]);
}

Argb argbFromLstar(double lstar) {
    const int grey = delinearized(yFromLstar(lstar));
    return argbFromRgb(grey, grey, grey);
}

double contrastRatioOfTones(double toneA, double toneB) {
    const double lighter = yFromLstar(std::max(toneA, toneB));
    const double darker = yFromLstar(std::min(toneA, toneB));
    return (lighter + 5.0) / (darker + 5.0);
}

double contrastRatio(Argb a, Argb b) {
    return contrastRatioOfTones(lstarFromArgb(a), lstarFromArgb(b));
}

double sanitizeDegrees(double degrees) {
    const double folded = std::fmod(degrees, 360.0);
    return folded < 0.0 ? folded + 360.0 : folded;
}

Argb withOpacity(Argb argb, double opacity) {
    const auto alpha = static_cast<Argb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
    return (alpha << 24) | (argb & 0x00FFFFFFu);
}

}  // namespace brimloft::kiv
