// The design tokens every screen draws with: a theme value (`ThemeData`) holding the colour
// scheme, type scale, density and the settings of each component, and `KivTheme`, the shared
// base theme built from the seed colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QString>
#include <QStringList>

#include "kiv_ui/color_scheme.h"

namespace brimloft::kiv {

QColor toQColor(Argb argb);

// How tightly controls pack: each step changes a control's base size by 4 logical pixels.
struct VisualDensity {
    double horizontal = 0;
    double vertical = 0;

    static constexpr VisualDensity standard() { return {0, 0}; }
    static constexpr VisualDensity compact() { return {-2, -2}; }
    double widthAdjustment() const { return horizontal * 4.0; }
    double heightAdjustment() const { return vertical * 4.0; }
    bool operator==(const VisualDensity&) const = default;
};

// Sizes in logical pixels; letter spacing in pixels; lineHeight a multiple of the size (0: the
// font's own).
struct TextStyle {
    double size = 14;
    int weight = 400;  // CSS weight, 100..900
    double letterSpacing = 0;
    double lineHeight = 0;

    TextStyle withSize(double newSize) const;
    TextStyle withWeight(int newWeight) const;
};

// The Material 3 type scale.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;

    static TextTheme material3();
};

// Component tokens. An invalid QColor means "none" (no border, no fill).

struct AppBarTokens {
    QColor background;
    double elevation = 0;
    double scrolledUnderElevation = 3;
    QColor bottomBorder;
    double bottomBorderWidth = 0;
    double iconSize = 24;
    QColor leadingIconColor;
    QColor actionsIconColor;
    bool centerTitle = false;
    double toolbarHeight = 64;
    TextStyle title;
    QColor titleColor;
};

struct DividerTokens {
    QColor color;
    double space = 16;  // the room a divider takes across its line
    double thickness = 1;
};

struct SwitchTokens {
    QColor thumbOn, thumbOff;
    QColor trackOn, trackOff;
    QColor trackOutlineOn, trackOutlineOff;
    // Disabled looks (Material 3 fixes these relative to the scheme).
    QColor disabledTrackOn, disabledTrackOff, disabledThumbOn, disabledThumbOff;
    QColor disabledOutline;
};

struct SegmentedTokens {
    TextStyle label;
    QColor selectedBackground, selectedForeground;
    QColor unselectedBackground;  // invalid: the default (no fill)
    QColor unselectedForeground;
    QColor disabledForeground, disabledBorder;
    QColor border;
    QMarginsF padding;
    double height = 40;  // before density
    VisualDensity density;

    double effectiveHeight() const;
};

// One kind of button (text, outlined, filled, tonal).
struct ButtonTokens {
    TextStyle label;
    QMarginsF padding;
    double minHeight = 40;
    double minWidth = 64;  // Material's; Qt buttons keep their label's width instead
    double radius = 20;
    QColor foreground;
    QColor background;  // invalid: none
    QColor border;      // invalid: none
    QColor disabledForeground;
    QColor disabledBackground;  // invalid: none
    VisualDensity density;
    double iconSize = 18;

    // Density moves the minimum size and the vertical padding, never shrinking the horizontal
    // padding, so that labels keep their room to breathe.
    double effectiveMinHeight() const;
    double effectiveMinWidth() const;
    QMarginsF effectivePadding() const;
};

struct IconButtonTokens {
    QColor color;
    QColor disabledColor;
    QColor outline;  // the border of the outlined variant
    double iconSize = 24;
    double size = 40;  // before density
    VisualDensity density;

    double effectiveSize() const;
};

struct TextFieldTokens {
    TextStyle text;   // what the user types
    TextStyle label;  // label and hint
    QColor textColor;
    QColor hintColor;
    bool dense = false;
    QMarginsF contentPadding;
    bool outlined = false;  // otherwise an underline
    double radius = 4;
    QColor border;
    QColor focusedBorder;
    double focusedBorderWidth = 2;
    QColor errorBorder;
    bool filled = false;
    QColor fill;
};

struct CardTokens {
    QColor color;
    double elevation = 1;
    double margin = 4;
    double radius = 12;
    QColor border;  // invalid: none
};

struct DialogTokens {
    QColor background;
    double elevation = 6;
    double radius = 28;
    QColor border;  // invalid: none
    TextStyle title;
    QColor titleColor;
    TextStyle content;
    QColor contentColor;
    QColor barrier;  // the scrim over the window behind a modal dialog
};

struct ListTileTokens {
    bool dense = false;
    QMarginsF contentPadding;
    double minVerticalPadding = 8;
    QColor selectedColor;
};

struct TooltipTokens {
    QMarginsF padding;
    QColor background;
    double radius = 4;
    TextStyle text;
    QColor textColor;
};

struct SnackBarTokens {
    QColor background;
    TextStyle text;
    QColor textColor;
    QColor actionColor;
    double radius = 4;
    bool floating = false;
    int durationMs = 4000;
};

struct ProgressTokens {
    QColor color;
    QColor track;  // invalid: none
    double size = 36;
    double strokeWidth = 4;
};

// One complete theme for one brightness.
struct ThemeData {
    ColorScheme scheme;
    QColor hairline;  // every border and divider
    QColor muted;     // icons, hints, quiet labels
    QColor scaffoldBackground;
    VisualDensity density;
    QStringList fontFamilies;  // in order of preference
    TextTheme text;

    AppBarTokens appBar;
    DividerTokens divider;
    SwitchTokens switchTheme;
    SegmentedTokens segmented;
    ButtonTokens textButton;
    ButtonTokens outlinedButton;
    ButtonTokens filledButton;
    ButtonTokens tonalButton;
    IconButtonTokens iconButton;
    TextFieldTokens textField;
    CardTokens card;
    DialogTokens dialog;
    ListTileTokens listTile;
    TooltipTokens tooltip;
    SnackBarTokens snackBar;
    ProgressTokens progress;

    Brightness brightness() const { return scheme.brightness; }
    QColor color(Argb argb) const { return toQColor(argb); }

    // A QFont in the theme's families for that style. Needs a QGuiApplication: families that
    // are not installed are dropped and the system's sans serif closes the list.
    QFont font(const TextStyle& style) const;
    QFont font() const { return font(text.bodyMedium); }
    QStringList availableFontFamilies() const;

    // Rebuilds every component token from the scheme, hairline, muted and density, with the
    // Material 3 defaults; themes call it after changing those and then adjust what they need.
    void resetComponents();
};

// The base theme of the kiv_ui library: the seeded scheme with the product's surfaces.
class KivTheme {
  public:
    static constexpr Argb seed = 0xFFC13A2A;
    static constexpr Argb lightSurface = 0xFFF7F6F3;
    static constexpr Argb darkSurface = 0xFF15181B;

    static ThemeData light() { return _base(Brightness::light); }
    static ThemeData dark() { return _base(Brightness::dark); }
    static ThemeData of(Brightness brightness) { return _base(brightness); }

    static QStringList fontFallbacks();

  private:
    static ThemeData _base(Brightness brightness);
};

}  // namespace brimloft::kiv
