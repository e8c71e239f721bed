/*
 * Checks the colour maths behind the theme: the CAM16 appearance of fixed sRGB colours, HCT round
 * trips and chroma clamping, and the roles ColorScheme::fromSeed derives for light and dark. Each
 * test builds its values through the public constructors (Cam16::fromArgb, Hct::fromArgb and
 * Hct::from, ColorScheme::fromSeed) and compares them with fixed expectations or with each other.
 * Colours are compared as hex strings so that a failure prints readable values. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <QString>
#include <cmath>

#include "kiv_ui/cam16.h"
#include "kiv_ui/color_scheme.h"
#include "kiv_ui/hct.h"

namespace brimloft::kiv {
namespace {

// Upper-case hexadecimal with no prefix or padding, so 0xFF6750A4 prints as FF6750A4; an opaque
// colour always gives eight digits because its alpha byte is FF.
QString hex(Argb argb) {
    return QString::number(argb, 16).toUpper();
}

// Lightness, chroma and hue of the three primaries and of white must each land within 0.002 of the
// listed values. Black is checked separately: its hue is not checked, and its lightness and chroma
// must be exactly zero.
TEST(Cam16Test, KnownColoursHaveTheirPublishedAppearance) {
    struct Case {
        Argb argb;
        double j, chroma, hue;
    };
    const Case cases[] = {
        {0xFFFF0000, 46.445, 113.357, 27.408},
        {0xFF00FF00, 79.331, 108.410, 142.139},
        {0xFF0000FF, 25.465, 87.230, 282.788},
        {0xFFFFFFFF, 100.000, 2.869, 209.492},
    };
    for (const Case& c : cases) {
        // Tags any failure inside this iteration with the colour being tested.
        SCOPED_TRACE(hex(c.argb).toStdString());
        const Cam16 cam = Cam16::fromArgb(c.argb);
        EXPECT_NEAR(cam.j, c.j, 0.002);
        EXPECT_NEAR(cam.chroma, c.chroma, 0.002);
        EXPECT_NEAR(cam.hue, c.hue, 0.002);
    }
    const Cam16 black = Cam16::fromArgb(0xFF000000);
    // Exact equality rather than EXPECT_NEAR: black must map to zero itself, not merely close to
    // it.
    EXPECT_EQ(black.j, 0.0);
    EXPECT_EQ(black.chroma, 0.0);
}

// The step of 15 divides 255 exactly (17 × 15), so each axis takes 18 values and the lattice holds
// 18³ = 5832 colours. Each must survive ARGB → HCT → ARGB bit for bit, alpha included.
TEST(HctTest, EverySrgbColourComesBackFromItsOwnHueChromaAndTone) {
    // A lattice through the whole cube, corners and faces included (0 and 255 on each axis).
    int mismatches = 0;
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const Argb argb = argbFromRgb(r, g, b);
                const Hct hct = Hct::fromArgb(argb);
                const Argb back = Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb();
                if (back != argb) {
                    ++mismatches;
                    // ADD_FAILURE records the colour and lets the loops carry on, so one run lists
                    // every colour that fails the round trip instead of stopping at the first.
                    ADD_FAILURE() << hex(argb).toStdString() << " came back as "
                                  << hex(back).toStdString();
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Requests chroma well above what the primaries in Cam16Test reach. The clamped answer must keep
// the requested tone and hue, and must be the most colourful colour available at them.
TEST(HctTest, ChromaBeyondTheGamutGivesTheMostColourfulColourOfThatHueAndTone) {
    // Pure red is the gamut's corner on its own hue and tone.
    const Hct red = Hct::fromArgb(0xFFFF0000);
    // Red's own hue and tone with chroma 200 must clamp back to exactly pure red, not to a
    // neighbouring colour.
    EXPECT_EQ(Hct::from(red.hue(), 200.0, red.tone()).toArgb(), 0xFFFF0000u);

    for (const double hue : {0.0, 45.0, 110.0, 200.0, 282.0, 330.0}) {
        for (const double tone : {10.0, 40.0, 70.0, 95.0}) {
            SCOPED_TRACE(QString("hue %1 tone %2").arg(hue).arg(tone).toStdString());
            const Hct wide = Hct::from(hue, 150.0, tone);
            // Tone holds to the rounding of 8-bit channels; hue too, once there is chroma.
            EXPECT_NEAR(wide.tone(), tone, 0.5);
            if (wide.chroma() > 10.0) {
                // std::remainder folds the difference into [-180, 180], so hues of 359 and 1 count
                // as 2 degrees apart rather than 358.
                const double drift = std::abs(std::remainder(wide.hue() - hue, 360.0));
                EXPECT_LT(drift, 2.0);
            }
            // Nothing of that hue and tone is more colourful: a little more chroma than the
            // answer still comes back as a colour no more colourful than it.
            const Hct more = Hct::from(hue, wide.chroma() + 5.0, tone);
            // The extra 0.5 allows for 8-bit rounding. If more chroma existed at this hue and
            // tone, the second request would find it and exceed the first answer.
            EXPECT_LE(more.chroma(), wide.chroma() + 0.5);
        }
    }
}

// At tone 0 and tone 100 the requested hue and chroma make no difference: the result is pure black
// or pure white.
TEST(HctTest, ToneZeroAndHundredAreBlackAndWhite) {
    EXPECT_EQ(Hct::from(120.0, 50.0, 0.0).toArgb(), 0xFF000000u);
    EXPECT_EQ(Hct::from(120.0, 50.0, 100.0).toArgb(), 0xFFFFFFFFu);
}

// Seed 0xFF6750A4, the Material baseline purple, through today's tonal-spot generator.
TEST(ColorSchemeTest, SeedGivesTheKnownRolesInLight) {
    // Each entry pairs a role's computed value with its expected value, so the loop below can name
    // the role in a failure.
    const ColorScheme s = ColorScheme::fromSeed(0xFF6750A4, Brightness::light);
    const std::pair<const char*, std::pair<Argb, Argb>> roles[] = {
        {"primary", {s.primary, 0xFF65558F}},
        {"primaryContainer", {s.primaryContainer, 0xFFE9DDFF}},
        {"secondary", {s.secondary, 0xFF625B71}},
        {"tertiary", {s.tertiary, 0xFF7E5260}},
        {"error", {s.error, 0xFFBA1A1A}},
        {"surface", {s.surface, 0xFFFDF7FF}},
        {"onSurface", {s.onSurface, 0xFF1D1B20}},
        {"onSurfaceVariant", {s.onSurfaceVariant, 0xFF49454E}},
        {"outline", {s.outline, 0xFF7A757F}},
        {"outlineVariant", {s.outlineVariant, 0xFFCAC4CF}},
        {"onPrimary", {s.onPrimary, 0xFFFFFFFF}},
        {"surfaceContainerLowest", {s.surfaceContainerLowest, 0xFFFFFFFF}},
        {"shadow", {s.shadow, 0xFF000000}},
    };
    for (const auto& [name, values] : roles) {
        // Comparing the hex strings prints both colours readably when they differ; the role name
        // is appended to the message.
        EXPECT_EQ(hex(values.first), hex(values.second)) << name;
    }
}

// Two dark roles are pinned to fixed values, and the rest are checked through their relations to
// the light scheme built from the same seed.
TEST(ColorSchemeTest, SeedGivesTheKnownRolesInDark) {
    const ColorScheme s = ColorScheme::fromSeed(0xFF6750A4, Brightness::dark);
    EXPECT_EQ(hex(s.primary), hex(0xFFCFBDFE));
    EXPECT_EQ(hex(s.surface), hex(0xFF141218));
    // Dark mirrors light: the light primary is the dark inverse primary, and containers swap
    // with their on-colours.
    const ColorScheme light = ColorScheme::fromSeed(0xFF6750A4, Brightness::light);
    EXPECT_EQ(hex(s.inversePrimary), hex(light.primary));
    EXPECT_EQ(hex(s.onPrimaryContainer), hex(light.primaryContainer));
    EXPECT_EQ(hex(s.primaryContainer), hex(light.onPrimaryContainer));
    // One more mirrored pair: the dark scheme's on-surface-variant equals the light scheme's
    // outline-variant.
    EXPECT_EQ(hex(s.onSurfaceVariant), hex(light.outlineVariant));
    // In dark, the surface tint is the primary colour itself.
    EXPECT_EQ(hex(s.surfaceTint), hex(s.primary));
}

// The seeds include saturated primaries, a yellow, a cyan and a mid grey, each built in light and
// dark. Every text role must reach 4.5:1 contrast on its background, and primary and outline must
// reach 3:1 on the surface.
TEST(ColorSchemeTest, TextRolesStayReadableOnTheirBackgroundsForAnySeed) {
    for (const Argb seed : {0xFFC13A2Au, 0xFF6750A4u, 0xFF00FF00u, 0xFFFFEB3Bu, 0xFF0000FFu,
                            0xFF808080u, 0xFF00BCD4u}) {
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            const ColorScheme s = ColorScheme::fromSeed(seed, brightness);
            SCOPED_TRACE(hex(seed).toStdString() +
                         (brightness == Brightness::light ? " light" : " dark"));
            const std::pair<Argb, Argb> pairs[] = {
                {s.onPrimary, s.primary},
                {s.onPrimaryContainer, s.primaryContainer},
                {s.onSecondary, s.secondary},
                {s.onSecondaryContainer, s.secondaryContainer},
                {s.onTertiary, s.tertiary},
                {s.onTertiaryContainer, s.tertiaryContainer},
                {s.onError, s.error},
                {s.onErrorContainer, s.errorContainer},
                {s.onSurface, s.surface},
                {s.onSurfaceVariant, s.surfaceContainerHighest},
                {s.onInverseSurface, s.inverseSurface},
            };
            for (const auto& [text, background] : pairs) {
                // contrastRatio is given text first and background second. The expected minimum is
                // the same either way, and the message names both colours.
                EXPECT_GE(contrastRatio(text, background), 4.5)
                    << hex(text).toStdString() << " on " << hex(background).toStdString();
            }
            EXPECT_GE(contrastRatio(s.primary, s.surface), 3.0);
            EXPECT_GE(contrastRatio(s.outline, s.surface), 3.0);
        }
    }
}

}  // namespace
}  // namespace brimloft::kiv
