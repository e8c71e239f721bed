/*
 * brimloftTheme starts from the kiv base for the given brightness and sets the primary colour.
 * From the scheme it derives a hairline and a muted colour that most components share. The scheme
 * and shared colours are set before resetComponents, and the component tokens are overwritten only
 * after it, so its result is the base they change. Text, outlined, filled and tonal buttons all
 * take one shape, made from the text button.
 */
#include "app_theme/theme.h"

namespace brimloft {
namespace {

using kiv::Argb;
using kiv::toQColor;

// One primary for each brightness. onPrimary is white for both.
constexpr Argb kLightPrimary = 0xFFC13A2A;
constexpr Argb kDarkPrimary = 0xFFE25848;
constexpr Argb kWhite = 0xFFFFFFFF;

QMarginsF symmetric(double horizontal, double vertical) {
    return QMarginsF(horizontal, vertical, horizontal, vertical);
}

}  // namespace

kiv::ThemeData brimloftTheme(kiv::Brightness brightness) {
    const bool light = brightness == kiv::Brightness::light;
    kiv::ThemeData theme = light ? kiv::KivTheme::light() : kiv::KivTheme::dark();

    kiv::ColorScheme& s = theme.scheme;
    s.primary = light ? kLightPrimary : kDarkPrimary;
    s.onPrimary = kWhite;
    // The scheme's outline variant at 70% opacity. It is reused for the app bar's bottom border,
    // the divider, and the borders of segments, outlined buttons, fields, cards and dialogs.
    theme.hairline = toQColor(kiv::withOpacity(s.outlineVariant, 0.7));
    theme.muted = toQColor(s.onSurfaceVariant);
    theme.density = kiv::VisualDensity::compact();
    theme.scaffoldBackground = toQColor(s.surface);
    theme.resetComponents();

    const QColor surface = toQColor(s.surface);
    const QColor onSurface = toQColor(s.onSurface);
    const QColor primary = toQColor(s.primary);
    // A default-constructed QColor is invalid. It is used below only as the unselected segment
    // background.
    const QColor none;

    kiv::AppBarTokens& appBar = theme.appBar;
    appBar.background = surface;
    appBar.elevation = 0;
    appBar.scrolledUnderElevation = 0;
    appBar.bottomBorder = theme.hairline;
    appBar.bottomBorderWidth = 1;
    appBar.iconSize = 19;
    appBar.leadingIconColor = theme.muted;
    appBar.actionsIconColor = theme.muted;
    appBar.centerTitle = false;
    appBar.toolbarHeight = 46;
    // The title is titleLarge at 15 with weight 600. Its colour is set apart, as titleColor.
    appBar.title = theme.text.titleLarge.withSize(15).withWeight(600);
    appBar.titleColor = onSurface;

    theme.divider = {theme.hairline, 1, 1};

    kiv::SwitchTokens& toggle = theme.switchTheme;
    toggle.thumbOn = toggle.thumbOff = QColor(Qt::white);
    toggle.trackOn = primary;
    toggle.trackOff = toQColor(kiv::withOpacity(s.outlineVariant, 0.5));
    toggle.trackOutlineOn = toggle.trackOutlineOff = QColor(Qt::transparent);

    kiv::SegmentedTokens& segmented = theme.segmented;
    segmented.label = theme.text.labelLarge.withSize(12).withWeight(600);
    segmented.selectedBackground = primary;
    segmented.selectedForeground = toQColor(s.onPrimary);
    segmented.unselectedBackground = none;
    segmented.unselectedForeground = theme.muted;
    segmented.padding = symmetric(12, 0);
    segmented.border = theme.hairline;
    segmented.density = kiv::VisualDensity::compact();

    // A copy of the reset text button, edited and written back. It then serves as the shape for
    // the outlined, filled and tonal buttons.
    kiv::ButtonTokens text = theme.textButton;
    text.label = theme.text.labelLarge.withSize(12.5).withWeight(500);
    text.padding = symmetric(13, 7);
    text.minHeight = 30;
    text.minWidth = 0;
    text.radius = 8;
    text.density = kiv::VisualDensity::compact();
    theme.textButton = text;

    kiv::ButtonTokens outlined = text;
    outlined.border = theme.hairline;
    // The outlined button takes the text shape but keeps its own foreground from before the copy,
    // and adds the hairline border.
    outlined.foreground = theme.outlinedButton.foreground;
    theme.outlinedButton = outlined;

    // Filled and tonal buttons share one set of tokens; tonal keeps its own colours.
    for (kiv::ButtonTokens* filled : {&theme.filledButton, &theme.tonalButton}) {
        kiv::ButtonTokens shaped = text;
        shaped.label.weight = 600;
        shaped.foreground = filled->foreground;
        shaped.background = filled->background;
        shaped.disabledBackground = filled->disabledBackground;
        *filled = shaped;
    }

    kiv::IconButtonTokens& icon = theme.iconButton;
    icon.color = theme.muted;
    icon.iconSize = 19;
    icon.density = kiv::VisualDensity::compact();

    kiv::TextFieldTokens& field = theme.textField;
    field.label = theme.text.bodyLarge.withSize(13);
    field.hintColor = theme.muted;
    field.dense = true;
    field.contentPadding = symmetric(12, 9);
    field.outlined = true;
    field.radius = 8;
    field.border = theme.hairline;
    field.filled = false;

    theme.card = {surface, 0, 0, 12, theme.hairline};

    kiv::DialogTokens& dialog = theme.dialog;
    dialog.background = surface;
    dialog.elevation = 0;
    dialog.radius = 14;
    dialog.border = theme.hairline;
    dialog.title = theme.text.headlineSmall.withSize(15).withWeight(600);
    dialog.titleColor = onSurface;

    kiv::ListTileTokens& tile = theme.listTile;
    tile.dense = true;
    tile.contentPadding = QMarginsF();
    tile.minVerticalPadding = 4;

    kiv::TooltipTokens& tooltip = theme.tooltip;
    tooltip.padding = symmetric(9, 5);
    // Inverted against the page: onSurface at 92% opacity behind surface-coloured text. The snack
    // bar below uses the same inversion at full opacity.
    tooltip.background = toQColor(kiv::withOpacity(s.onSurface, 0.92));
    tooltip.radius = 6;
    tooltip.text = tooltip.text.withSize(11.5);
    tooltip.textColor = surface;

    kiv::SnackBarTokens& snack = theme.snackBar;
    snack.background = onSurface;
    snack.text = snack.text.withSize(12.5);
    snack.textColor = surface;
    snack.radius = 8;
    snack.floating = true;
    return theme;
}

}  // namespace brimloft
