// The Material 3 colour roles of one brightness, and the tonal-spot generator that derives them
// all from a single seed colour.
#pragma once

#include "kiv_ui/color_math.h"
#include "kiv_ui/tonal_palette.h"

namespace brimloft::kiv {

enum class Brightness { light, dark };

// The six palettes a scheme draws its roles from.
struct SchemePalettes {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    // Tonal spot: the seed's hue at a calm chroma for the accents, a third hue 60 degrees on for
    // tertiary, near-greys of the seed's hue for surfaces, and a fixed red for errors.
    static SchemePalettes tonalSpot(Argb seed);
};

struct ColorScheme {
    Brightness brightness = Brightness::light;

    Argb primary = 0;
    Argb onPrimary = 0;
    Argb primaryContainer = 0;
    Argb onPrimaryContainer = 0;
    Argb primaryFixed = 0;
    Argb primaryFixedDim = 0;
    Argb onPrimaryFixed = 0;
    Argb onPrimaryFixedVariant = 0;

    Argb secondary = 0;
    Argb onSecondary = 0;
    Argb secondaryContainer = 0;
    Argb onSecondaryContainer = 0;
    Argb secondaryFixed = 0;
    Argb secondaryFixedDim = 0;
    Argb onSecondaryFixed = 0;
    Argb onSecondaryFixedVariant = 0;

    Argb tertiary = 0;
    Argb onTertiary = 0;
    Argb tertiaryContainer = 0;
    Argb onTertiaryContainer = 0;
    Argb tertiaryFixed = 0;
    Argb tertiaryFixedDim = 0;
    Argb onTertiaryFixed = 0;
    Argb onTertiaryFixedVariant = 0;

    Argb error = 0;
    Argb onError = 0;
    Argb errorContainer = 0;
    Argb onErrorContainer = 0;

    Argb surface = 0;
    Argb onSurface = 0;
    Argb onSurfaceVariant = 0;
    Argb surfaceDim = 0;
    Argb surfaceBright = 0;
    Argb surfaceContainerLowest = 0;
    Argb surfaceContainerLow = 0;
    Argb surfaceContainer = 0;
    Argb surfaceContainerHigh = 0;
    Argb surfaceContainerHighest = 0;
    Argb outline = 0;
    Argb outlineVariant = 0;
    Argb inverseSurface = 0;
    Argb onInverseSurface = 0;
    Argb inversePrimary = 0;
    Argb shadow = 0;
    Argb scrim = 0;
    Argb surfaceTint = 0;

    // The older name of the highest surface container, kept for readers of earlier designs.
    Argb surfaceVariant() const { return surfaceContainerHighest; }

    // Every role of the tonal-spot scheme of that seed at the standard contrast level.
    static ColorScheme fromSeed(Argb seed, Brightness brightness);
    static ColorScheme fromPalettes(const SchemePalettes& palettes, Brightness brightness);
};

}  // namespace brimloft::kiv
