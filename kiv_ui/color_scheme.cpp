#include "kiv_ui/color_scheme.h"

#include "kiv_ui/hct.h"

namespace brimloft::kiv {

SchemePalettes SchemePalettes::tonalSpot(Argb seed) {
    const double hue = Hct::fromArgb(seed).hue();
    return {
        TonalPalette::fromHueAndChroma(hue, 36.0),
        TonalPalette::fromHueAndChroma(hue, 16.0),
        TonalPalette::fromHueAndChroma(sanitizeDegrees(hue + 60.0), 24.0),
        TonalPalette::fromHueAndChroma(hue, 6.0),
        TonalPalette::fromHueAndChroma(hue, 8.0),
        TonalPalette::fromHueAndChroma(25.0, 84.0),
    };
}

ColorScheme ColorScheme::fromSeed(Argb seed, Brightness brightness) {
    return fromPalettes(SchemePalettes::tonalSpot(seed), brightness);
}

// Each role is one tone of one palette, chosen per brightness. At the standard contrast level
// these tones already meet every role's contrast target against its background (contrast
// depends on tone alone, and the surfaces come from the near-grey palettes), so no role needs
// moving. The one exception by arithmetic, on-primary over a light tone-40 primary (6.5:1 of the
// wished 7:1), already sits at white, the best any tone can do there.
ColorScheme ColorScheme::fromPalettes(const SchemePalettes& p, Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    const auto pick = [dark](const TonalPalette& palette, double lightTone, double darkTone) {
        return palette.tone(dark ? darkTone : lightTone);
    };
    ColorScheme s;
    s.brightness = brightness;

    s.primary = pick(p.primary, 40, 80);
    s.onPrimary = pick(p.primary, 100, 20);
    s.primaryContainer = pick(p.primary, 90, 30);
    s.onPrimaryContainer = pick(p.primary, 30, 90);
    s.primaryFixed = p.primary.tone(90);
    s.primaryFixedDim = p.primary.tone(80);
    s.onPrimaryFixed = p.primary.tone(10);
    s.onPrimaryFixedVariant = p.primary.tone(30);

    s.secondary = pick(p.secondary, 40, 80);
    s.onSecondary = pick(p.secondary, 100, 20);
    s.secondaryContainer = pick(p.secondary, 90, 30);
    s.onSecondaryContainer = pick(p.secondary, 30, 90);
    s.secondaryFixed = p.secondary.tone(90);
    s.secondaryFixedDim = p.secondary.tone(80);
    s.onSecondaryFixed = p.secondary.tone(10);
    s.onSecondaryFixedVariant = p.secondary.tone(30);

    s.tertiary = pick(p.tertiary, 40, 80);
    s.onTertiary = pick(p.tertiary, 100, 20);
    s.tertiaryContainer = pick(p.tertiary, 90, 30);
    s.onTertiaryContainer = pick(p.tertiary, 30, 90);
    s.tertiaryFixed = p.tertiary.tone(90);
    s.tertiaryFixedDim = p.tertiary.tone(80);
    s.onTertiaryFixed = p.tertiary.tone(10);
    s.onTertiaryFixedVariant = p.tertiary.tone(30);

    s.error = pick(p.error, 40, 80);
    s.onError = pick(p.error, 100, 20);
    s.errorContainer = pick(p.error, 90, 30);
    s.onErrorContainer = pick(p.error, 30, 90);

    s.surface = pick(p.neutral, 98, 6);
    s.onSurface = pick(p.neutral, 10, 90);
    s.onSurfaceVariant = pick(p.neutralVariant, 30, 80);
    s.surfaceDim = pick(p.neutral, 87, 6);
    s.surfaceBright = pick(p.neutral, 98, 24);
    s.surfaceContainerLowest = pick(p.neutral, 100, 4);
    s.surfaceContainerLow = pick(p.neutral, 96, 10);
    s.surfaceContainer = pick(p.neutral, 94, 12);
    s.surfaceContainerHigh = pick(p.neutral, 92, 17);
    s.surfaceContainerHighest = pick(p.neutral, 90, 22);
    s.outline = pick(p.neutralVariant, 50, 60);
    s.outlineVariant = pick(p.neutralVariant, 80, 30);
    s.inverseSurface = pick(p.neutral, 20, 90);
    s.onInverseSurface = pick(p.neutral, 95, 20);
    s.inversePrimary = pick(p.primary, 80, 40);
    s.shadow = p.neutral.tone(0);
    s.scrim = p.neutral.tone(0);
    s.surfaceTint = s.primary;
    return s;
}

}  // namespace brimloft::kiv
