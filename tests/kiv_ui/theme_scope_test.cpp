/*
 * Checks that ThemeScope ties a theme to a window so that any widget inside it resolves that
 * theme, including widgets in dialogs the window owns, and that the theme style paints buttons,
 * tooltips and palettes from it. Each test builds a ThemedWindow helper and adds widgets to its
 * layout, which reparents them to the window so it owns them. It shows the window when geometry or
 * pixels matter and then reads colours from a grabbed snapshot. Dialogs live on the stack with the
 * window as parent and are destroyed before it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolTip>

#include "kiv_ui/theme_style.h"
#include "themed_window.h"

namespace brimloft::kiv {
namespace {

using test::ThemedWindow;

// ThemeScope::of climbs from a widget through its parents, crossing into a separate top-level
// QDialog whose parent is the themed window. A widget with no themed ancestor, and a null pointer,
// both get the light fallback theme.
TEST(ThemeScopeTest, WidgetsFindTheirWindowsThemeThroughChildWindows) {
    ThemedWindow t(Brightness::dark);
    auto* inner = new QWidget();
    auto* deeper = new QLabel("x", inner);
    t.layout->addWidget(inner);
    QDialog dialog(&t.window);  // a separate top-level window owned by the themed one
    auto* inDialog = new QLabel("y", &dialog);

    // Comparing addresses shows the lookup returns the scope's own ThemeData object rather than an
    // equal copy.
    EXPECT_EQ(&ThemeScope::of(deeper), &t.scope->theme());
    EXPECT_EQ(&ThemeScope::of(inDialog), &t.scope->theme());
    EXPECT_EQ(ThemeScope::of(deeper).brightness(), Brightness::dark);

    // A parentless widget finds no scope, so the light fallback answers for it.
    QWidget stray;
    EXPECT_EQ(ThemeScope::of(&stray).brightness(), Brightness::light);
    EXPECT_EQ(ThemeScope::of(nullptr).scheme.primary, KivTheme::light().scheme.primary);
}

// A second install on the same window must hand back the existing scope and emit changed exactly
// once. It must also re-apply the palette to the window, to its children and to owned dialogs, and
// the next grab must show the new colours.
TEST(ThemeScopeTest, InstallingAgainReusesTheScopeAndRedressesTheWindow) {
    ThemedWindow t(Brightness::light);
    auto* label = new QLabel("x");
    t.layout->addWidget(label);
    QDialog dialog(&t.window);
    ASSERT_TRUE(t.show());
    // The spy is attached only after the window is shown, so the count covers only the reinstall
    // below.
    QSignalSpy changed(t.scope, &ThemeScope::changed);

    // The returned pointer is compared with the first scope to show that no second scope was
    // created.
    ThemeScope* again = ThemeScope::install(&t.window, brimloftTheme(Brightness::dark));
    EXPECT_EQ(again, t.scope);
    EXPECT_EQ(changed.count(), 1);
    // The window colour the dark theme is expected to set, used for the label, the dialog and the
    // drawn window alike.
    const QColor darkSurface = toQColor(0xFF15181B);
    EXPECT_EQ(label->palette().color(QPalette::Window), darkSurface);
    // The palette reaches child windows too, so dialogs change with their owner.
    EXPECT_EQ(dialog.palette().color(QPalette::Window), darkSurface);
    // A pixel near the window's corner, away from the label, shows the window's own background as
    // drawn after the reinstall.
    EXPECT_EQ(t.snapshot().pixelColor(2, 2), darkSurface);
}

// Each button kind is checked for its fill, its label colour, its height and its border. The empty
// kind leaves the property unset, and the table expects it to draw like a text button.
TEST(ThemeStyleTest, ButtonKindsTakeTheirColoursAndCompactHeight) {
    ThemedWindow t;
    const ThemeData& theme = t.theme();
    // theme.color turns a scheme ARGB value into a QColor, so the expected colours are built the
    // same way the style builds them.
    const QColor primary = theme.color(theme.scheme.primary);
    struct Case {
        const char* kind;
        QColor fill;  // what shows mid-way between the label and the edge
        QColor text;
    };
    const Case cases[] = {
        {"", theme.scaffoldBackground, primary},
        {kTextButton, theme.scaffoldBackground, primary},
        {kOutlinedButton, theme.scaffoldBackground, primary},
        {kFilledButton, primary, theme.color(theme.scheme.onPrimary)},
        {kTonalButton, theme.color(theme.scheme.secondaryContainer),
         theme.color(theme.scheme.onSecondaryContainer)},
    };
    std::vector<QPushButton*> buttons;
    for (const Case& c : cases) {
        auto* button = new QPushButton("Cut");
        // For the empty kind the property is never set, so the default path of the style is tested
        // rather than an empty-string kind.
        if (*c.kind != '\0') {
            button->setProperty(kButtonKindProperty, c.kind);
        }
        // Left alignment keeps each button at its preferred width instead of stretching it across
        // the window, so that x = 5 falls between the label and the edge.
        t.layout->addWidget(button, 0, Qt::AlignLeft);
        buttons.push_back(button);
    }
    t.layout->addStretch();
    ASSERT_TRUE(t.show());
    const QImage image = t.snapshot();
    for (size_t i = 0; i < buttons.size(); ++i) {
        SCOPED_TRACE(cases[i].kind);
        QPushButton* button = buttons[i];
        // Compact: 30 px minimum less 8; the 12.5 px label fits inside.
        EXPECT_EQ(button->height(), 22);
        // Five pixels in from the left edge at mid-height lies in the button's padding, clear of
        // the label and of the rounded corners.
        EXPECT_EQ(ThemedWindow::pixel(image, button, QPoint(5, button->height() / 2)),
                  cases[i].fill);
        // More than three pixels within 10 of the label colour anywhere in the button shows the
        // label was painted in that colour; antialiasing rules out an exact match.
        EXPECT_GT(
            test::countNear(image, QRect(button->mapTo(&t.window, QPoint(0, 0)), button->size()),
                            cases[i].text, 10),
            3);
    }
    // Only the outlined kind draws a hairline border.
    const QColor hairline = test::over(theme.scaffoldBackground, theme.hairline);
    // Eleven pixels along the top edge is past the corner curve. The outlined kind shows the
    // translucent hairline blended over the background, within 2 per channel, while the text kind
    // shows plain background there.
    EXPECT_TRUE(test::near(ThemedWindow::pixel(image, buttons[2], QPoint(11, 0)), hairline, 2));
    EXPECT_EQ(ThemedWindow::pixel(image, buttons[1], QPoint(11, 0)), theme.scaffoldBackground);
}

// A 60-pixel window is far too narrow for three buttons side by side. Each must still be at least
// its label's advance plus 26 pixels wide, so the layout overflows instead of squeezing the
// labels.
TEST(ThemeStyleTest, ButtonsKeepTheirLabelsWidthInATightRow) {
    ThemedWindow t;
    auto* row = new QHBoxLayout();
    std::vector<QPushButton*> buttons;
    for (const char* label : {"Transcribe", "Preview", "Hand off"}) {
        buttons.push_back(new QPushButton(label));
        row->addWidget(buttons.back());
    }
    t.layout->addLayout(row);
    t.window.resize(60, 100);  // far narrower than the row wants
    ASSERT_TRUE(t.show());
    for (QPushButton* button : buttons) {
        // horizontalAdvance uses the button's own font, so the check follows whatever font the
        // style gave the button.
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 26)
            << button->text().toStdString();
    }
}

// Shows a real tooltip over a label and checks the font size and padding of the tooltip window.
TEST(ThemeStyleTest, TooltipsHaveTheirPaddingAndTextStyle) {
    ThemedWindow t;
    auto* label = new QLabel("hover");
    t.layout->addWidget(label);
    ASSERT_TRUE(t.show());
    const QString text = "Scrap last 10s (\u2325\u2318\u232B)";
    QToolTip::showText(label->mapToGlobal(QPoint(4, 4)), text, label);
    QWidget* tip = nullptr;
    // Qt shows tooltips in a top-level widget of class QTipLabel, so the visible one is found by
    // scanning the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) {
            tip = w;
        }
    }
    ASSERT_NE(tip, nullptr);
    // The expected size is 11.5 pixels expressed in points at 72/96, which is 8.625 pt.
    EXPECT_DOUBLE_EQ(tip->font().pointSizeF(), 11.5 * 0.75);
    // 9 px left and right, 5 px above and below the text.
    const QFontMetrics metrics(tip->font());
    // Tolerances of 2 and 1 pixels allow for how fonts measure on different platforms.
    EXPECT_NEAR(tip->width() - metrics.horizontalAdvance(text), 18, 2);
    EXPECT_NEAR(tip->height() - metrics.height(), 10, 1);
    // Hides the tooltip so it does not stay over later tests.
    QToolTip::hideText();
}

// paletteFor builds a QPalette from a theme without any window, so the mapping of roles to palette
// slots is checked directly.
TEST(ThemeStyleTest, PaletteCarriesTheSchemeRoles) {
    const ThemeData theme = brimloftTheme(Brightness::dark);
    const QPalette palette = paletteFor(theme);
    EXPECT_EQ(palette.color(QPalette::Window), theme.scaffoldBackground);
    EXPECT_EQ(palette.color(QPalette::WindowText), theme.color(theme.scheme.onSurface));
    // Highlight comes from a fixed ARGB value passed through theme.color, not from a scheme role.
    EXPECT_EQ(palette.color(QPalette::Highlight), theme.color(0xFFE25848));
    EXPECT_EQ(palette.color(QPalette::PlaceholderText), theme.muted);
    // Disabled text is 38 % opaque: 0.38 × 255 = 96.9, which rounds to 97.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Text).alpha(), 97);  // 38 %
}

}  // namespace
}  // namespace brimloft::kiv
