// A tonal palette: every tone (0 black .. 100 white) of one CAM16 hue at one chroma.
#pragma once

#include "kiv_ui/color_math.h"

namespace brimloft::kiv {

class TonalPalette {
  public:
    static TonalPalette fromHueAndChroma(double hue, double chroma);
    // The palette of a colour's own hue and chroma.
    static TonalPalette fromArgb(Argb argb);

    // The colour of that tone; where sRGB cannot show the palette's chroma at that tone, the most
    // colourful colour of the hue there.
    Argb tone(double tone) const;

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

  private:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}

    double _hue;
    double _chroma;
};

}  // namespace brimloft::kiv
