/*
 * Builds the QPalette and the single application style sheet from a ThemeData. paletteFor maps
 * scheme colours onto palette roles in all three colour groups, then overrides disabled text and
 * selection. styleSheetFor appends one block of rules per widget family, and every button kind
 * goes through the shared buttonRules helper. Hover and press colours come from the two
 * state-layer opacities: blended into an opaque fill, or laid as a translucent foreground where
 * there is no fill. Sizes are written as whole pixels through px, and font sizes as points through
 * fontSize.
 */
#include "kiv_ui/theme_style.h"

#include <cmath>

namespace brimloft::kiv {
namespace {

// State layers: how much of the content colour a hovered or pressed control lays over itself.
constexpr double kHoverLayer = 0.08;
constexpr double kPressLayer = 0.10;

// Blends each channel linearly towards the layer colour and rounds the result. The alpha comes
// from the base, so an opaque fill stays opaque. Example: under 200, over 0 at opacity 0.08 gives
// 200 - 16 = 184.
QColor mixOver(const QColor& base, const QColor& layer, double opacity) {
    const auto mix = [opacity](int under, int over) {
        return static_cast<int>(std::lround(under + (over - under) * opacity));
    };
    return QColor(mix(base.red(), layer.red()), mix(base.green(), layer.green()),
                  mix(base.blue(), layer.blue()), base.alpha());
}

// Multiplies the existing alpha instead of replacing it, so a colour that is already translucent
// gets fainter still. Alpha 0.5 at opacity 0.08 becomes 0.04, while an opaque colour becomes 0.08.
QColor faded(const QColor& color, double opacity) {
    QColor copy = color;
    copy.setAlphaF(color.alphaF() * opacity);
    return copy;
}

// Rounds to the nearest whole pixel, with halves rounded away from zero by lround: 12.5 gives
// "13px" and -0.5 gives "-1px".
QString px(double value) {
    return QString::number(std::lround(value)) + "px";
}

// Style sheets take fractional sizes only in points; logical pixels are 3/4 of a point.
QString fontSize(double pixels) {
    // Example: 14 px becomes "10.5pt". The 'g' format with six significant digits drops trailing
    // zeros, so 16 px becomes "12pt", not "12.0000pt".
    return QString::number(pixels * 0.75, 'g', 6) + "pt";
}

// Writes only size and weight. The letter spacing and line height of the TextStyle do not reach
// the sheet. The text ends with a semicolon, so callers can place it before further declarations.
QString fontRules(const TextStyle& style) {
    QString rules =
        QString("font-size: %1; font-weight: %2;").arg(fontSize(style.size)).arg(style.weight);
    return rules;
}

// Subtracts inset from each side and clamps at zero, so a border drawn inside the box takes its
// width out of the padding. Padding 12 with inset 1 gives 11px, and padding 0 with inset 2 gives
// 0px. Sides are written in CSS order: top, right, bottom, left.
QString paddingRule(const QMarginsF& padding, double inset = 0) {
    const auto side = [inset](double value) { return px(std::max(0.0, value - inset)); };
    return QString("padding: %1 %2 %3 %4;")
        .arg(side(padding.top()), side(padding.right()), side(padding.bottom()),
             side(padding.left()));
}

// Emits four rules for one selector: the resting box, hover, pressed or checked, and disabled. An
// invalid border colour means no border, and then no border width is taken from the padding or the
// height.
QString buttonRules(const QString& selector, const ButtonTokens& b) {
    const bool bordered = b.border.isValid();
    const double border = bordered ? 1 : 0;
    // Worked example for contentHeight: a minimum height of 40, vertical padding of 0 and a border
    // give 40 - 0 - 0 - 2 = 38px min-height. The 1 px border on top and bottom restores the outer
    // height of 40.
    const QMarginsF padding = b.effectivePadding();
    // Material sizes include the border; a style sheet box adds it outside the padding, so the
    // padding gives way to keep the outer size.
    const double contentHeight =
        std::max(0.0, b.effectiveMinHeight() - padding.top() - padding.bottom() - 2 * border);
    // Without a background the fill is transparent. The state layers then become the foreground at
    // 8% and 10% alpha instead of a blend, because there is no opaque colour to blend into.
    const QColor fill = b.background.isValid() ? b.background : QColor(Qt::transparent);
    const QColor hover = b.background.isValid() ? mixOver(b.background, b.foreground, kHoverLayer)
                                                : faded(b.foreground, kHoverLayer);
    const QColor press = b.background.isValid() ? mixOver(b.background, b.foreground, kPressLayer)
                                                : faded(b.foreground, kPressLayer);
    QColor disabledBorder = b.disabledForeground;  // the disabled text colour, fainter
    // The alpha is set to 0.12, replacing the alpha the disabled text colour already carries
    // rather than scaling it.
    disabledBorder.setAlphaF(0.12);
    QString css;
    // No min-width: in a style sheet it becomes the widget's minimum width, and layouts would
    // squeeze a button below its label. Buttons keep their label's width, as in Material.
    css += QString(
               "%1 { %2 color: %3; background-color: %4; border: %5; border-radius: %6; %7 "
               "min-height: %8; qproperty-iconSize: %9 %9; }\n")
               .arg(selector, fontRules(b.label), cssColor(b.foreground), cssColor(fill),
                    bordered ? QString("1px solid %1").arg(cssColor(b.border)) : QString("none"),
                    px(b.radius), paddingRule(padding, border), px(contentHeight), px(b.iconSize));
    // Hover comes before pressed and checked. With equal specificity the later rule wins, so a
    // button that is both hovered and pressed shows the press colour.
    css += QString("%1:hover { background-color: %2; }\n").arg(selector, cssColor(hover));
    css += QString("%1:pressed, %1:checked { background-color: %2; }\n")
               .arg(selector, cssColor(press));
    // The disabled rule comes last so that it overrides hover and press. The border colour is
    // emitted only for bordered kinds.
    css +=
        QString("%1:disabled { color: %2; background-color: %3; %4 }\n")
            .arg(selector, cssColor(b.disabledForeground),
                 cssColor(b.disabledBackground.isValid() ? b.disabledBackground
                                                         : QColor(Qt::transparent)),
                 bordered ? QString("border-color: %1;").arg(cssColor(disabledBorder)) : QString());
    return css;
}

}  // namespace

// An opaque colour becomes #rrggbb. Any other colour goes out as rgba with the alpha as a 0–255
// integer, so alpha 128 gives rgba(r, g, b, 128).
QString cssColor(const QColor& color) {
    if (color.alpha() == 255) {
        return color.name(QColor::HexRgb);
    }
    return QString("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Each role is first set identically in the Active, Inactive and Disabled groups, so an unfocused
// window looks the same as a focused one. Afterwards the Disabled group is overridden for the text
// roles and for selection.
QPalette paletteFor(const ThemeData& theme) {
    const ColorScheme& s = theme.scheme;
    const auto c = [](Argb argb) { return toQColor(argb); };
    QPalette palette;
    const auto both = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, color);
    };
    // Window takes the theme's scaffold background, a ready-made QColor, rather than a scheme
    // role.
    both(QPalette::Window, theme.scaffoldBackground);
    both(QPalette::WindowText, c(s.onSurface));
    both(QPalette::Base, c(s.surface));
    both(QPalette::AlternateBase, c(s.surfaceContainerLow));
    both(QPalette::Text, c(s.onSurface));
    both(QPalette::Button, c(s.surfaceContainerLow));
    both(QPalette::ButtonText, c(s.onSurface));
    both(QPalette::BrightText, c(s.onError));
    both(QPalette::Light, c(s.surfaceContainerLowest));
    both(QPalette::Midlight, c(s.surfaceContainerHigh));
    both(QPalette::Mid, c(s.outlineVariant));
    both(QPalette::Dark, c(s.outline));
    both(QPalette::Shadow, c(s.shadow));
    both(QPalette::Highlight, c(s.primary));
    both(QPalette::HighlightedText, c(s.onPrimary));
    both(QPalette::Link, c(s.primary));
    both(QPalette::LinkVisited, c(s.tertiary));
    // Tooltip and placeholder roles use colours already built on the theme, so they follow any
    // change made to tooltip or muted.
    both(QPalette::ToolTipBase, theme.tooltip.background);
    both(QPalette::ToolTipText, theme.tooltip.textColor);
    both(QPalette::PlaceholderText, theme.muted);
    // Disabled text is onSurface at 38% opacity. These assignments must come after the both()
    // calls, which would otherwise overwrite the Disabled group.
    const QColor disabledText = toQColor(withOpacity(s.onSurface, 0.38));
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    // A disabled selection shows a 12% onSurface band, with disabled-text colour on top.
    palette.setColor(QPalette::Disabled, QPalette::Highlight,
                     toQColor(withOpacity(s.onSurface, 0.12)));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return palette;
}

// Builds one sheet by appending rule blocks. When selectors of equal specificity match the same
// widget, the block appended later wins.
QString styleSheetFor(const ThemeData& theme) {
    const ColorScheme& s = theme.scheme;
    const auto c = [](Argb argb) { return cssColor(toQColor(argb)); };
    const QColor onSurface = toQColor(s.onSurface);
    QString css;

    // Buttons: a QPushButton without a kind is a text button.
    css += buttonRules("QPushButton", theme.textButton);
    // A property selector is more specific than the bare class, so each kind overrides the plain
    // QPushButton block. A button with an unknown kind matches only the bare block and looks like
    // a text button.
    css += buttonRules("QPushButton[kind=\"text\"]", theme.textButton);
    css += buttonRules("QPushButton[kind=\"outlined\"]", theme.outlinedButton);
    css += buttonRules("QPushButton[kind=\"filled\"]", theme.filledButton);
    css += buttonRules("QPushButton[kind=\"tonal\"]", theme.tonalButton);
    {
        // Assist chips: outlined, on-surface labels, the button's compact height.
        ButtonTokens chip = theme.outlinedButton;
        // The chip starts from the outlined button and keeps its vertical padding and minimum
        // height. It narrows the sides to 8, and takes the hairline border, onSurface labels, 8 px
        // corners and weight 500.
        chip.border = theme.hairline;
        chip.foreground = onSurface;
        chip.padding = QMarginsF(8, chip.padding.top(), 8, chip.padding.bottom());
        chip.radius = 8;
        chip.label.weight = 500;
        css += buttonRules("QPushButton[kind=\"chip\"]", chip);
    }

    // Icon buttons; kiv::IconButton paints its own, this covers plain tool buttons.
    const IconButtonTokens& icon = theme.iconButton;
    // The box is square and its radius is half the side, so the hover layer is round. At 40 px
    // that is a 20 px radius. Min-width and min-height both take the density-adjusted size.
    const double iconBox = icon.effectiveSize();
    css += QString(
               "QToolButton { border: none; background-color: transparent; border-radius: %1; "
               "padding: 0px; min-width: %2; min-height: %2; color: %3; "
               "qproperty-iconSize: %4 %4; }\n")
               .arg(px(iconBox / 2), px(iconBox), cssColor(icon.color), px(icon.iconSize));
    css += QString("QToolButton:hover { background-color: %1; }\n")
               .arg(cssColor(faded(icon.color, kHoverLayer)));
    css += QString("QToolButton:pressed, QToolButton:checked { background-color: %1; }\n")
               .arg(cssColor(faded(icon.color, kPressLayer)));
    css += QString("QToolButton:disabled { color: %1; }\n").arg(cssColor(icon.disabledColor));

    // Text fields.
    const TextFieldTokens& field = theme.textField;
    const QString fieldSelector = "QLineEdit, QTextEdit, QPlainTextEdit";
    // An outlined field gets a full rounded border. Otherwise it gets only a bottom line with
    // square corners.
    const QString fieldBorder =
        field.outlined ? QString("border: 1px solid %1; border-radius: %2;")
                             .arg(cssColor(field.border), px(field.radius))
                       : QString("border: none; border-bottom: 1px solid %1; border-radius: 0px;")
                             .arg(cssColor(field.border));
    // The padding is inset by 1 for the 1 px resting border. The selection is primary at 40%
    // alpha, and selected text keeps the field's text colour, because %4 is used twice.
    css +=
        QString(
            "%1 { %2 %3 color: %4; background-color: %5; %6 "
            "selection-background-color: %7; selection-color: %4; }\n")
            .arg(fieldSelector, fontRules(field.label), fieldBorder, cssColor(field.textColor),
                 cssColor(field.filled ? field.fill : QColor(Qt::transparent)),
                 paddingRule(field.contentPadding, 1), cssColor(faded(toQColor(s.primary), 0.4)));
    // On focus an outlined field's border grows to focusedBorderWidth, and its padding is
    // recomputed with that inset so the outer size holds. Padding 16/12 with a 2 px border gives
    // 14/10. An underlined field keeps its padding and restyles only its bottom line.
    const double focusInset = field.focusedBorderWidth;
    css +=
        QString("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { %1: %2 solid %3; %4 }\n")
            .arg(field.outlined ? "border" : "border-bottom", px(field.focusedBorderWidth),
                 cssColor(field.focusedBorder),
                 field.outlined ? paddingRule(field.contentPadding, focusInset) : QString());
    // Hidden entries (keys, passwords) show one bullet per character.
    // (A selector on echoMode does not take effect; the hint only matters for hidden entries.)
    css += "QLineEdit { lineedit-password-character: 8226; }\n";
    // Only the colour changes; the border width still comes from the resting or focus rule. The
    // dynamic property must read "true", and Qt applies it only when the widget is polished again.
    css += QString(
               "QLineEdit[error=\"true\"], QTextEdit[error=\"true\"], "
               "QPlainTextEdit[error=\"true\"] { border-color: %1; }\n")
               .arg(cssColor(field.errorBorder));
    // Disabled fields use onSurface at 38% for text and 12% for the border, the same figures as
    // disabled buttons.
    css += QString(
               "QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled { color: %1; "
               "border-color: %2; }\n")
               .arg(cssColor(faded(onSurface, 0.38)), cssColor(faded(onSurface, 0.12)));

    // Dialogs and typographic roles of labels.
    css += QString("QDialog { background-color: %1; }\n").arg(cssColor(theme.dialog.background));
    // Labels choose these looks through the "role" dynamic property. "muted" and "error" set only
    // the colour, and the three size roles set only the font.
    css += QString("QLabel[role=\"dialogTitle\"] { %1 color: %2; }\n")
               .arg(fontRules(theme.dialog.title), cssColor(theme.dialog.titleColor));
    css += QString("QLabel[role=\"title\"] { %1 }\n").arg(fontRules(theme.text.titleMedium));
    css += QString("QLabel[role=\"smallTitle\"] { %1 }\n").arg(fontRules(theme.text.titleSmall));
    css += QString("QLabel[role=\"small\"] { %1 }\n").arg(fontRules(theme.text.bodySmall));
    css += QString("QLabel[role=\"muted\"] { color: %1; }\n").arg(cssColor(theme.muted));
    css += QString("QLabel[role=\"error\"] { color: %1; }\n").arg(c(s.error));

    // Tooltips. Qt's tooltip label also takes the left padding, plus one pixel, as a margin on
    // every side; split the wished-for padding so that box and margin add up to it.
    const TooltipTokens& tip = theme.tooltip;
    // Example with padding 8 horizontal and 4 vertical: tipSide = floor(7 / 2) = 3 and tipMargin =
    // 4. Horizontally 3 + 4 = 7, because of the floor. Vertically max(0, 4 - 4) = 0, plus the
    // margin of 4, gives 4.
    const double tipSide = std::max(0.0, std::floor((tip.padding.left() - 1) / 2));
    const double tipMargin = 1 + tipSide;
    const QMarginsF tipBox(tipSide, std::max(0.0, tip.padding.top() - tipMargin), tipSide,
                           std::max(0.0, tip.padding.bottom() - tipMargin));
    css += QString(
               "QToolTip { background-color: %1; color: %2; border: none; border-radius: %3; "
               "%4 %5 }\n")
               .arg(cssColor(tip.background), cssColor(tip.textColor), px(tip.radius),
                    paddingRule(tipBox), fontRules(tip.text));

    // Dividers: QFrame's HLine (4) and VLine (5) shapes.
    const DividerTokens& divider = theme.divider;
    // Equal min and max heights pin the line to exactly the divider thickness, for example 1px.
    // The VLine rule below does the same with widths.
    css += QString(
               "QFrame[frameShape=\"4\"] { border: none; background-color: %1; "
               "min-height: %2; max-height: %2; }\n")
               .arg(cssColor(divider.color), px(divider.thickness));
    css += QString(
               "QFrame[frameShape=\"5\"] { border: none; background-color: %1; "
               "min-width: %2; max-width: %2; }\n")
               .arg(cssColor(divider.color), px(divider.thickness));

    // Lists: dense rows with state layers; the selected row in the secondary container.
    const ListTileTokens& tile = theme.listTile;
    // Items get the minimum vertical padding on top and bottom and the content padding at the
    // sides. With vertical padding 8 and sides 16 that is "8px 16px 8px 16px".
    const double rowPadding = tile.minVerticalPadding;
    css +=
        "QListView, QListWidget, QTreeView, QTableView { background-color: transparent; "
        "border: none; outline: 0; }\n";
    css += QString("QListView::item, QTreeView::item { padding: %1 %2 %1 %3; color: %4; }\n")
               .arg(px(rowPadding), px(tile.contentPadding.right()), px(tile.contentPadding.left()),
                    cssColor(onSurface));
    css += QString("QListView::item:hover, QTreeView::item:hover { background-color: %1; }\n")
               .arg(cssColor(faded(onSurface, kHoverLayer)));
    // The selected row uses the secondary container with its matching text colour, in place of the
    // hover layer.
    css += QString(
               "QListView::item:selected, QTreeView::item:selected { background-color: %1; "
               "color: %2; }\n")
               .arg(c(s.secondaryContainer), c(s.onSecondaryContainer));

    // Scroll areas blend into the page; scroll bars are thin rounded thumbs without arrows.
    css += "QScrollArea { background-color: transparent; border: none; }\n";
    // Clears both the viewport and the content widget under it, so a scroll area shows the page
    // behind it.
    css += "QScrollArea > QWidget > QWidget { background-color: transparent; }\n";
    css += "QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }\n";
    css += "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }\n";
    // A 2 px margin inside the 10 px bar leaves a 6 px thumb. A 3 px radius on that thumb rounds
    // its ends fully.
    css += QString("QScrollBar::handle { background: %1; border-radius: 3px; margin: 2px; }\n")
               .arg(cssColor(faded(onSurface, 0.3)));
    css += "QScrollBar::handle:vertical { min-height: 24px; }\n";
    css += "QScrollBar::handle:horizontal { min-width: 24px; }\n";
    css += QString("QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %1; }\n")
               .arg(cssColor(faded(onSurface, 0.5)));
    // Shrinks the arrow buttons to nothing, so the thumb can travel the whole track.
    css +=
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; "
        "background: none; }\n";
    css += "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n";

    // Sliders: a 4 px track, primary where it is filled, and a 20 px primary thumb.
    css += QString(
               "QSlider::groove:horizontal { height: 4px; border-radius: 2px; "
               "background: %1; }\n")
               .arg(c(s.surfaceContainerHighest));
    css += QString(
               "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; "
               "background: %1; }\n")
               .arg(c(s.primary));
    // The 20 px handle sits on a 4 px groove. A margin of -8 px lets it reach 8 px above and below
    // the groove: 4 + 16 = 20.
    css += QString(
               "QSlider::handle:horizontal { width: 20px; height: 20px; margin: -8px 0px; "
               "border-radius: 10px; background: %1; }\n")
               .arg(c(s.primary));
    css += QString(
               "QSlider::handle:horizontal:disabled, QSlider::sub-page:horizontal:disabled "
               "{ background: %1; }\n")
               .arg(cssColor(faded(onSurface, 0.38)));

    // Linear progress bars.
    css += QString(
               "QProgressBar { border: none; border-radius: 2px; background: %1; "
               "max-height: 4px; min-height: 4px; color: transparent; }\n")
               .arg(c(s.surfaceContainerHighest));
    css +=
        QString("QProgressBar::chunk { border-radius: 2px; background: %1; }\n").arg(c(s.primary));

    // Menus.
    css += QString(
               "QMenu { background-color: %1; border: 1px solid %2; border-radius: 4px; "
               "padding: 6px 0px; }\n")
               .arg(c(s.surfaceContainer), cssColor(theme.hairline));
    // Item padding is 6 px vertical and 16 px horizontal. Hover uses the same 8% onSurface layer
    // as buttons and list rows.
    css += QString("QMenu::item { padding: 6px 16px; color: %1; background: transparent; }\n")
               .arg(cssColor(onSurface));
    css += QString("QMenu::item:selected { background-color: %1; }\n")
               .arg(cssColor(faded(onSurface, kHoverLayer)));
    css += QString("QMenu::item:disabled { color: %1; }\n").arg(cssColor(faded(onSurface, 0.38)));
    css += QString("QMenu::separator { height: 1px; background: %1; margin: 4px 0px; }\n")
               .arg(cssColor(theme.hairline));

    // The app bar: a header strip with a hairline underneath.
    const AppBarTokens& bar = theme.appBar;
    // The border is drawn inside the toolbar height, as Material draws an app bar's shape.
    const bool barBorder = bar.bottomBorder.isValid() && bar.bottomBorderWidth > 0;
    // Both a valid colour and a positive width are needed for a border. With a 64 px toolbar and a
    // 1 px border, the content height is pinned to 63 px, and border plus content make 64.
    const double barContent = bar.toolbarHeight - (barBorder ? bar.bottomBorderWidth : 0);
    css += QString(
               "brimloft--kiv--AppBar { background-color: %1; %2 min-height: %3; "
               "max-height: %3; }\n")
               .arg(cssColor(bar.background),
                    barBorder ? QString("border-bottom: %1 solid %2;")
                                    .arg(px(bar.bottomBorderWidth), cssColor(bar.bottomBorder))
                              : QString("border: none;"),
                    px(barContent));
    // In Qt style sheets a namespaced class name is written with "--" in place of "::", so this
    // selector matches the AppBar class in this namespace.
    css += QString("brimloft--kiv--AppBar QLabel#appBarTitle { %1 color: %2; }\n")
               .arg(fontRules(bar.title), cssColor(bar.titleColor));
    return css;
}

}  // namespace brimloft::kiv
