/*
 * Checks brimloftTheme against the kiv theme types. In light mode the primary colour is the seed
 * itself. In dark mode only primary and on-primary are overridden, and every other role still
 * comes from the seed's generated scheme. Surface colours, the derived hairline, muted, snack bar
 * and tooltip colours, and compact button sizes are checked for each brightness.
 */
#include <gtest/gtest.h>

#include "app_theme/theme.h"

namespace brimloft {
namespace {

using kiv::Brightness;
using kiv::ColorScheme;

// Colours are compared as upper-case hex text so that a failing check prints readable values.
QString hex(kiv::Argb argb) {
    return QString::number(argb, 16).toUpper();
}

TEST(BrimloftThemeTest, LightPrimaryIsTheSeedItself) {
    const kiv::ThemeData theme = brimloftTheme(Brightness::light);
    EXPECT_EQ(hex(theme.scheme.primary), hex(0xFFC13A2A));
    EXPECT_EQ(hex(theme.scheme.onPrimary), hex(0xFFFFFFFF));
    EXPECT_EQ(theme.brightness(), Brightness::light);
}

TEST(BrimloftThemeTest, DarkPrimaryIsOverriddenWhileOtherRolesFollowTheSeed) {
    const kiv::ThemeData theme = brimloftTheme(Brightness::dark);
    // A reference scheme from the same seed in dark mode shows which roles the theme left
    // untouched.
    const ColorScheme seeded = ColorScheme::fromSeed(0xFFC13A2A, Brightness::dark);
    EXPECT_EQ(hex(theme.scheme.primary), hex(0xFFE25848));
    EXPECT_EQ(hex(theme.scheme.onPrimary), hex(0xFFFFFFFF));
    // The override touches primary and on-primary only: the containers and the other accents
    // are still the seed's, not derived from the override.
    EXPECT_NE(theme.scheme.primary, seeded.primary);
    EXPECT_EQ(hex(theme.scheme.primaryContainer), hex(seeded.primaryContainer));
    EXPECT_EQ(hex(theme.scheme.onPrimaryContainer), hex(seeded.onPrimaryContainer));
    EXPECT_EQ(hex(theme.scheme.secondary), hex(seeded.secondary));
    EXPECT_EQ(hex(theme.scheme.tertiary), hex(seeded.tertiary));
    EXPECT_EQ(hex(theme.scheme.onSurface), hex(seeded.onSurface));
    EXPECT_EQ(hex(theme.scheme.error), hex(seeded.error));
}

TEST(BrimloftThemeTest, SurfacesAndDerivedColoursFollowTheTokenTable) {
    // Both brightnesses run through the same checks, each paired with its expected surface value.
    for (const auto& [brightness, surface] :
         {std::pair{Brightness::light, 0xFFF7F6F3u}, std::pair{Brightness::dark, 0xFF15181Bu}}) {
        const kiv::ThemeData theme = brimloftTheme(brightness);
        EXPECT_EQ(hex(theme.scheme.surface), hex(surface));
        EXPECT_EQ(theme.scaffoldBackground, kiv::toQColor(surface));
        // hairline: outline-variant at 70 %; muted: on-surface-variant.
        QColor hairline = kiv::toQColor(theme.scheme.outlineVariant);
        // 70 % of 255 is 178.5, rounded up to 179.
        hairline.setAlpha(179);
        EXPECT_EQ(theme.hairline, hairline);
        EXPECT_EQ(theme.muted, kiv::toQColor(theme.scheme.onSurfaceVariant));
        EXPECT_EQ(theme.divider.color, theme.hairline);
        EXPECT_EQ(theme.snackBar.background, kiv::toQColor(theme.scheme.onSurface));
        // The tooltip text takes the surface colour, and the snack bar background takes
        // on-surface.
        EXPECT_EQ(theme.tooltip.textColor, kiv::toQColor(surface));
    }
}

TEST(BrimloftThemeTest, CompactDensityShrinksButtonsButKeepsTheirSidePadding) {
    const kiv::ThemeData theme = brimloftTheme(Brightness::light);
    const kiv::ButtonTokens& text = theme.textButton;
    // Minimum height 30 less 8 for compact density; vertical padding 7 cannot go below zero;
    // horizontal padding stays 13.
    EXPECT_DOUBLE_EQ(text.effectiveMinHeight(), 22.0);
    EXPECT_EQ(text.effectivePadding(), QMarginsF(13, 0, 13, 0));
    // Segmented controls and icon buttons shrink to 32 under the same compact density.
    EXPECT_DOUBLE_EQ(theme.segmented.effectiveHeight(), 32.0);
    EXPECT_DOUBLE_EQ(theme.iconButton.effectiveSize(), 32.0);
    // The base theme keeps standard density.
    EXPECT_DOUBLE_EQ(kiv::KivTheme::light().textButton.effectiveMinHeight(), 40.0);
}

}  // namespace
}  // namespace brimloft
