#include "kiv_ui/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brimloft::kiv {
namespace {

// XYZ to the sharpened cone space of CAT16, and back.
constexpr double kXyzToCat16[3][3] = {
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
};
constexpr double kCat16ToXyz[3][3] = {
    {1.86206786, -1.01125463, 0.14918677},
    {0.38752654, 0.62144744, -0.00897398},
    {-0.01584150, -0.03412294, 1.04996444},
};

Vec3 apply(const double (&m)[3][3], const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double lerp(double from, double to, double amount) {
    return from + (to - from) * amount;
}

double signOf(double value) {
    return value < 0 ? -1.0 : (value > 0 ? 1.0 : 0.0);
}

// Post-adaptation non-linear response compression of one cone signal.
double compress(double adapted, double fl) {
    const double factor = std::pow(fl * std::abs(adapted) / 100.0, 0.42);
    return signOf(adapted) * 400.0 * factor / (factor + 27.13);
}

double uncompress(double response, double fl) {
    const double base = std::max(0.0, 27.13 * std::abs(response) / (400.0 - std::abs(response)));
    return signOf(response) * (100.0 / fl) * std::pow(base, 1.0 / 0.42);
}

double eccentricity(double hueDegrees) {
    return 0.25 * (std::cos(hueDegrees * std::numbers::pi / 180.0 + 2.0) + 3.8);
}

}  // namespace

ViewingConditions ViewingConditions::make(const Vec3& whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround,
                                          bool discountingIlluminant) {
    ViewingConditions vc;
    const Vec3 white = apply(kXyzToCat16, whitePoint);
    const double f = 0.8 + surround / 10.0;
    vc.c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant
                   ? 1.0
                   : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    vc.nc = f;
    for (int i = 0; i < 3; ++i) {
        vc.rgbD[i] = d * (100.0 / white[i]) + 1.0 - d;
    }
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4f = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4f * k4f * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    vc.n = yFromLstar(std::max(0.1, backgroundLstar)) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;
    Vec3 whiteResponse{};
    for (int i = 0; i < 3; ++i) {
        whiteResponse[i] = compress(vc.rgbD[i] * white[i], vc.fl);
    }
    vc.aw = (2.0 * whiteResponse[0] + whiteResponse[1] + 0.05 * whiteResponse[2]) * vc.nbb;
    return vc;
}

const ViewingConditions& ViewingConditions::standard() {
    // Immutable after its first use; computing it once keeps every conversion cheap.
    static const ViewingConditions conditions =
        make({95.047, 100.0, 108.883}, 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0, 50.0,
             2.0, false);
    return conditions;
}

Cam16 Cam16::fromArgb(Argb argb, const ViewingConditions& vc) {
    return fromXyz(xyzFromArgb(argb), vc);
}

Cam16 Cam16::fromXyz(const Vec3& xyz, const ViewingConditions& vc) {
    const Vec3 cone = apply(kXyzToCat16, xyz);
    Vec3 response{};
    for (int i = 0; i < 3; ++i) {
        response[i] = compress(vc.rgbD[i] * cone[i], vc.fl);
    }
    const auto [ra, ga, ba] = response;
    const double a = (11.0 * ra - 12.0 * ga + ba) / 11.0;
    const double b = (ra + ga - 2.0 * ba) / 9.0;
    const double u = (20.0 * ra + 20.0 * ga + 21.0 * ba) / 20.0;
    const double p2 = (40.0 * ra + 20.0 * ga + ba) / 20.0;

    Cam16 cam;
    cam.hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double achromatic = p2 * vc.nbb;
    cam.j = 100.0 * std::pow(achromatic / vc.aw, vc.c * vc.z);
    cam.q = 4.0 / vc.c * std::sqrt(cam.j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    const double huePrime = cam.hue < 20.14 ? cam.hue + 360.0 : cam.hue;
    const double p1 = 50000.0 / 13.0 * eccentricity(huePrime) * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    cam.chroma = alpha * std::sqrt(cam.j / 100.0);
    cam.m = cam.chroma * vc.flRoot;
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    return cam;
}

Vec3 Cam16::xyzFromJch(double j, double chroma, double hue, const ViewingConditions& vc) {
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hueRadians = hue * std::numbers::pi / 180.0;
    const double achromatic = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hue) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = achromatic / vc.nbb;
    const double hueSin = std::sin(hueRadians);
    const double hueCos = std::cos(hueRadians);
    const double gamma =
        23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hueCos + 108.0 * t * hueSin);
    const double a = gamma * hueCos;
    const double b = gamma * hueSin;
    const Vec3 response{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                        (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                        (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        cone[i] = uncompress(response[i], vc.fl) / vc.rgbD[i];
    }
    return apply(kCat16ToXyz, cone);
}

}  // namespace brimloft::kiv
