// CAM16 colour appearance: hue, chroma and lightness J of a colour as seen under fixed viewing
// conditions, and the way back from (J, chroma, hue) to CIE XYZ.
#pragma once

#include "kiv_ui/color_math.h"

namespace brimloft::kiv {

// The surroundings a colour is judged in. The defaults are the ones colour schemes are built for:
// a D65 white, an adapting luminance of 200/pi times the luminance of L* 50, a mid-grey (L* 50)
// background and an average surround.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    Vec3 rgbD{};
    double fl = 0;
    double flRoot = 0;
    double z = 0;

    static ViewingConditions make(const Vec3& whitePoint, double adaptingLuminance,
                                  double backgroundLstar, double surround,
                                  bool discountingIlluminant);
    static const ViewingConditions& standard();
};

struct Cam16 {
    double hue = 0;     // degrees, 0..360
    double chroma = 0;  // C
    double j = 0;       // lightness
    double q = 0;       // brightness
    double m = 0;       // colourfulness
    double s = 0;       // saturation

    static Cam16 fromArgb(Argb argb, const ViewingConditions& vc = ViewingConditions::standard());
    static Cam16 fromXyz(const Vec3& xyz,
                         const ViewingConditions& vc = ViewingConditions::standard());

    // CIE XYZ of the colour with lightness j, chroma and hue (degrees); may lie outside sRGB.
    static Vec3 xyzFromJch(double j, double chroma, double hue,
                           const ViewingConditions& vc = ViewingConditions::standard());
};

}  // namespace brimloft::kiv
