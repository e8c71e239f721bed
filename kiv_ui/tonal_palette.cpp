/*
 * Builds palettes from a hue and chroma, or from a colour's own HCT hue and chroma; each tone is
 * solved back to ARGB on request.
 */
#include "kiv_ui/tonal_palette.h"

#include "kiv_ui/hct.h"

namespace brimloft::kiv {

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma) {
    return TonalPalette(hue, chroma);
}

TonalPalette TonalPalette::fromArgb(Argb argb) {
    const Hct hct = Hct::fromArgb(argb);
    return TonalPalette(hct.hue(), hct.chroma());
}

Argb TonalPalette::tone(double tone) const {
    return solveHct(_hue, _chroma, tone);
}

}  // namespace brimloft::kiv
