// HCT: a colour given by CAM16 hue and chroma and by L* tone, the space tonal palettes and colour
// schemes are built in, with the solver that turns a wished-for (hue, chroma, tone) into sRGB.
#pragma once

#include "kiv_ui/color_math.h"

namespace brimloft::kiv {

class Hct {
  public:
    // The sRGB colour of that hue and tone whose chroma comes nearest the one asked for: exactly
    // that chroma when sRGB can show it, else the most colourful colour of that hue and tone.
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    double tone() const { return _tone; }
    Argb toArgb() const { return _argb; }

  private:
    explicit Hct(Argb argb);

    Argb _argb;
    double _hue;
    double _chroma;
    double _tone;
};

// The solver behind Hct::from, returning the colour directly.
Argb solveHct(double hue, double chroma, double tone);

}  // namespace brimloft::kiv
