/*
 * Builds the default theme values: the Material 3 type scale, density-adjusted component sizes,
 * font selection and per-component token sets derived from a colour scheme. KivTheme::_base first
 * fills a ThemeData's scheme, shared colours, density, fonts and type scale, then calls
 * resetComponents, which reads those fields. After any later change to scheme, text or density,
 * resetComponents must run again before the component tokens follow. Colours arrive as Argb values
 * and become QColor through toQColor.
 */
#include "kiv_ui/tokens.h"

#include <QFontDatabase>
#include <algorithm>

namespace brimloft::kiv {
namespace {

QColor withAlpha(Argb argb, double opacity) {
    return toQColor(withOpacity(argb, opacity));
}

QMarginsF symmetric(double horizontal, double vertical) {
    return QMarginsF(horizontal, vertical, horizontal, vertical);
}

QFont::Weight qtWeight(int cssWeight) {
    // Qt 6 uses the CSS scale directly; clamp to what QFont accepts.
    return static_cast<QFont::Weight>(std::clamp(cssWeight, 100, 900));
}

}  // namespace

QColor toQColor(Argb argb) {
    return QColor(redOf(argb), greenOf(argb), blueOf(argb), alphaOf(argb));
}

TextStyle TextStyle::withSize(double newSize) const {
    TextStyle copy = *this;
    copy.size = newSize;
    return copy;
}

TextStyle TextStyle::withWeight(int newWeight) const {
    TextStyle copy = *this;
    copy.weight = newWeight;
    return copy;
}

TextTheme TextTheme::material3() {
    // Size, weight, tracking and line height (as a multiple) of the Material 3 type scale.
    const auto style = [](double size, int weight, double tracking, double line) {
        // Line height is stored as a ratio to size: a 57 px style with 64 px lines stores 64 / 57
        // ≈ 1.123.
        return TextStyle{size, weight, tracking, line / size};
    };
    // The fifteen styles fill TextTheme by position, so their order here decides which role each
    // one becomes.
    return {
        style(57, 400, -0.25, 64), style(45, 400, 0, 52),    style(36, 400, 0, 44),
        style(32, 400, 0, 40),     style(28, 400, 0, 36),    style(24, 400, 0, 32),
        style(22, 400, 0, 28),     style(16, 500, 0.15, 24), style(14, 500, 0.1, 20),
        style(16, 400, 0.5, 24),   style(14, 400, 0.25, 20), style(12, 400, 0.4, 16),
        style(14, 500, 0.1, 20),   style(12, 500, 0.5, 16),  style(11, 500, 0.5, 16),
    };
}

// Adds the density's height adjustment and clamps at zero. Example: 40 with an adjustment of -8
// gives 32, and a larger negative adjustment cannot go below 0.
double SegmentedTokens::effectiveHeight() const {
    return std::max(0.0, height + density.heightAdjustment());
}

double ButtonTokens::effectiveMinHeight() const {
    return std::max(0.0, minHeight + density.heightAdjustment());
}

double ButtonTokens::effectiveMinWidth() const {
    return std::max(0.0, minWidth + density.widthAdjustment());
}

// Vertical padding follows the height adjustment and is clamped per side. Horizontal padding can
// only grow, because a negative width adjustment is clamped to zero first. Example: 24/0 with
// adjustments of -4 stays 24/0, while +4 gives 28/4.
QMarginsF ButtonTokens::effectivePadding() const {
    const double dy = density.heightAdjustment();
    const double dx = std::max(0.0, density.widthAdjustment());
    return QMarginsF(padding.left() + dx, std::max(0.0, padding.top() + dy), padding.right() + dx,
                     std::max(0.0, padding.bottom() + dy));
}

double IconButtonTokens::effectiveSize() const {
    return std::max(0.0, size + density.heightAdjustment());
}

// Keeps the preferred families in their given order and drops those not installed, comparing
// without regard to case.
QStringList ThemeData::availableFontFamilies() const {
    const QStringList installed = QFontDatabase::families();
    QStringList families;
    for (const QString& family : fontFamilies) {
        if (installed.contains(family, Qt::CaseInsensitive)) {
            families << family;
        }
    }
    // The system's own sans serif closes the list, so text never falls to a serif face when
    // none of the preferred families is installed.
    const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    if (!families.contains(system, Qt::CaseInsensitive)) {
        families << system;
    }
    return families;
}

QFont ThemeData::font(const TextStyle& style) const {
    QFont font;
    font.setFamilies(availableFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    // Logical pixels to points at the 96 dpi Qt assumes for logical coordinates; points keep
    // fractional sizes such as 12.5 that pixel sizes would round.
    font.setPointSizeF(style.size * 72.0 / 96.0);
    font.setWeight(qtWeight(style.weight));
    // Zero tracking leaves QFont's default spacing alone. Any other value is added in absolute
    // pixels, so 0.5 puts half a pixel between letters.
    if (style.letterSpacing != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    }
    return font;
}

// Rebuilds each component token set below from the current scheme, text theme and density,
// discarding whatever was set on those tokens before. The positional initialisers must follow each
// token struct's member order.
void ThemeData::resetComponents() {
    const ColorScheme& s = scheme;
    const auto c = [](Argb argb) { return toQColor(argb); };
    // A default-constructed QColor is invalid. The style code reads an invalid border or
    // background as none.
    const QColor none;
    const QColor disabledText = withAlpha(s.onSurface, 0.38);
    const QColor disabledFill = withAlpha(s.onSurface, 0.12);

    appBar = AppBarTokens{c(s.surface),
                          0,
                          3,
                          none,
                          0,
                          24,
                          c(s.onSurface),
                          c(s.onSurfaceVariant),
                          false,
                          64,
                          text.titleLarge,
                          c(s.onSurface)};
    divider = DividerTokens{c(s.outlineVariant), 16, 1};
    switchTheme = SwitchTokens{c(s.onPrimary),
                               c(s.outline),
                               c(s.primary),
                               c(s.surfaceContainerHighest),
                               QColor(Qt::transparent),
                               c(s.outline),
                               disabledFill,
                               withAlpha(s.surfaceContainerHighest, 0.12),
                               c(s.surface),
                               disabledText,
                               disabledFill};
    segmented = SegmentedTokens{text.labelLarge,
                                c(s.secondaryContainer),
                                c(s.onSecondaryContainer),
                                none,
                                c(s.onSurface),
                                disabledText,
                                disabledFill,
                                c(s.outline),
                                symmetric(12, 0),
                                40,
                                density};

    // The button kinds form a chain of copies: outlined from text, filled from outlined, tonal
    // from filled. Each kind inherits the previous one's settings unless it resets them, which is
    // why filled clears the border it took from outlined.
    ButtonTokens base;
    base.label = text.labelLarge;
    base.padding = symmetric(12, 0);
    base.foreground = c(s.primary);
    base.disabledForeground = disabledText;
    base.density = density;
    textButton = base;
    outlinedButton = base;
    outlinedButton.padding = symmetric(24, 0);
    outlinedButton.border = c(s.outline);
    filledButton = outlinedButton;
    filledButton.border = none;
    filledButton.foreground = c(s.onPrimary);
    filledButton.background = c(s.primary);
    filledButton.disabledBackground = disabledFill;
    tonalButton = filledButton;
    tonalButton.foreground = c(s.onSecondaryContainer);
    tonalButton.background = c(s.secondaryContainer);

    iconButton =
        IconButtonTokens{c(s.onSurfaceVariant), disabledText, c(s.outline), 24, 40, density};
    textField = TextFieldTokens{text.bodyLarge,
                                text.bodyLarge,
                                c(s.onSurface),
                                c(s.onSurfaceVariant),
                                false,
                                symmetric(16, 12),
                                false,
                                4,
                                c(s.onSurfaceVariant),
                                c(s.primary),
                                2,
                                c(s.error),
                                false,
                                none};
    card = CardTokens{c(s.surfaceContainerLow), 1, 4, 12, none};
    dialog = DialogTokens{c(s.surfaceContainerHigh),
                          6,
                          28,
                          none,
                          text.headlineSmall,
                          c(s.onSurface),
                          text.bodyMedium,
                          c(s.onSurfaceVariant),
                          withAlpha(s.scrim, 0.32)};
    listTile = ListTileTokens{false, symmetric(16, 0), 8, c(s.primary)};
    tooltip = TooltipTokens{symmetric(8, 4), c(s.inverseSurface), 4, text.bodySmall,
                            c(s.onInverseSurface)};
    snackBar = SnackBarTokens{c(s.inverseSurface),
                              text.bodyMedium,
                              c(s.onInverseSurface),
                              c(s.inversePrimary),
                              4,
                              false,
                              4000};
    progress = ProgressTokens{c(s.primary), none, 36, 4};
}

QStringList KivTheme::fontFallbacks() {
    return {"Helvetica Neue", "Segoe UI", "Noto Sans"};
}

ThemeData KivTheme::_base(Brightness brightness) {
    ThemeData theme;
    theme.scheme = ColorScheme::fromSeed(seed, brightness);
    // The generated surface is replaced with lightSurface or darkSurface. This has to happen
    // before the scaffold background is read from it below.
    theme.scheme.surface = brightness == Brightness::light ? lightSurface : darkSurface;
    // The hairline is outlineVariant at 70% opacity. Menus, chips and menu separators use it in
    // the style sheet.
    theme.hairline = toQColor(withOpacity(theme.scheme.outlineVariant, 0.7));
    theme.muted = toQColor(theme.scheme.onSurfaceVariant);
    theme.scaffoldBackground = toQColor(theme.scheme.surface);
    theme.density = VisualDensity::standard();
    theme.fontFamilies = fontFallbacks();
    theme.text = TextTheme::material3();
    // Runs last because it reads the scheme, density and text theme set above.
    theme.resetComponents();
    return theme;
}

}  // namespace brimloft::kiv
