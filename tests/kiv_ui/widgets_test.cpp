/*
 * Drives the kiv widgets inside a shown ThemedWindow: the segmented selector, switch, card, app
 * bar, icon button, progress spinner, notice bar and overlay dialog. Behaviour is checked through
 * signals and state, and appearance through window snapshots. A pixel check either compares one
 * point with a theme colour exactly, compares it with a translucent theme colour blended over its
 * background by over(), or counts pixels near a colour in a rectangle that inWindow maps into
 * window coordinates. Fixtures build the widget and show the window in SetUp, so geometry is final
 * before each test body runs. Timed notices are awaited with QSignalSpy::wait, and layout changes
 * with test::settle.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "kiv_ui/app_bar.h"
#include "kiv_ui/card.h"
#include "kiv_ui/dialog.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/segmented_selector.h"
#include "kiv_ui/switch.h"
#include "tests/support/settle.h"
#include "themed_window.h"

namespace brimloft::kiv {
namespace {

using test::countNear;
using test::near;
using test::over;
using test::ThemedWindow;

// Only the top-left corner is mapped, because a rectangle moving from child to window coordinates
// keeps its size; the result indexes a snapshot of the whole window.
QRect inWindow(const QWidget* child, const QRect& rect) {
    return QRect(child->mapTo(child->window(), rect.topLeft()), rect.size());
}

// A four-segment selector at the top of the window. The stretch below keeps it at its preferred
// height, and the window is shown before each test.
class SegmentedSelectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Four labels give segment indexes 0 to 3.
        selector = new SegmentedSelector({"Low", "Medium", "High", "Best"});
        t.layout->addWidget(selector);
        t.layout->addStretch();
        // If the window never becomes exposed, this fatal failure in SetUp makes googletest skip
        // the test body.
        ASSERT_TRUE(t.show());
    }

    // The colours a segment shows: its fill just inside its left edge, away from the rounded
    // ends, and whether its label is drawn in a colour.
    QColor fillOf(const QImage& image, int index) {
        // segmentRect is in the selector's own coordinates, which ThemedWindow::pixel maps into
        // the window snapshot.
        const QRect cell = selector->segmentRect(index);
        return ThemedWindow::pixel(image, selector, QPoint(cell.left() + 3, cell.center().y()));
    }
    // The segment is inset by 2 pixels on each side so borders and dividers are not counted; a
    // tolerance of 8 lets antialiased text edges match.
    int labelPixels(const QImage& image, int index, const QColor& color) {
        return countNear(image,
                         inWindow(selector, selector->segmentRect(index).adjusted(2, 2, -2, -2)),
                         color, 8);
    }

    ThemedWindow t;
    SegmentedSelector* selector = nullptr;
};

// The selected segment must be filled with primary, with its label in on-primary and no trace of
// the muted colour.
TEST_F(SegmentedSelectorTest, SelectedSegmentShowsOnPrimaryOnPrimary) {
    selector->setSelectedIndex(1);
    const QImage image = t.snapshot();
    const QColor primary = t.theme().color(t.theme().scheme.primary);
    const QColor onPrimary = t.theme().color(t.theme().scheme.onPrimary);
    EXPECT_EQ(fillOf(image, 1), primary);
    EXPECT_GT(labelPixels(image, 1, onPrimary), 10);
    // Zero muted pixels shows the selected label does not also take the colour of unselected
    // labels.
    EXPECT_EQ(labelPixels(image, 1, t.theme().muted), 0);
}

// Neither unselected nor disabled segments are filled; they differ only in label colour.
TEST_F(SegmentedSelectorTest, UnselectedAndDisabledSegmentsKeepTheDefaultBackground) {
    selector->setSelectedIndex(1);
    selector->setSegmentEnabled(2, false);
    const QImage image = t.snapshot();
    const QColor background = t.theme().scaffoldBackground;
    const QColor primary = t.theme().color(t.theme().scheme.primary);
    // Unselected: default background, label in muted.
    EXPECT_EQ(fillOf(image, 0), background);
    EXPECT_GT(labelPixels(image, 0, t.theme().muted), 10);
    EXPECT_EQ(labelPixels(image, 0, primary), 0);
    // Disabled: default background, label in the faded on-surface of disabled text.
    EXPECT_EQ(fillOf(image, 2), background);
    // The disabled foreground is translucent, so the expected label colour is that foreground
    // blended over the background.
    const QColor disabled = over(background, t.theme().segmented.disabledForeground);
    EXPECT_GT(labelPixels(image, 2, disabled), 10);
    EXPECT_EQ(labelPixels(image, 2, t.theme().muted), 0);
}

// Disabling outranks selection: a selected segment that is disabled shows neither the primary fill
// nor an on-primary label.
TEST_F(SegmentedSelectorTest, ASelectedButDisabledSegmentIsNotFilled) {
    selector->setSelectedIndex(2);
    selector->setSegmentEnabled(2, false);
    const QImage image = t.snapshot();
    EXPECT_EQ(fillOf(image, 2), t.theme().scaffoldBackground);
    EXPECT_EQ(labelPixels(image, 2, t.theme().color(t.theme().scheme.onPrimary)), 0);
}

// segmentChosen fires only when a click moves the selection to an enabled segment other than the
// current one; the two ignored clicks add nothing to the spy.
TEST_F(SegmentedSelectorTest, ClicksChooseOnlyEnabledOtherSegments) {
    selector->setSelectedIndex(0);
    selector->setSegmentEnabled(3, false);
    QSignalSpy chosen(selector, &SegmentedSelector::segmentChosen);
    // Clicks land at the centre of each segment's rectangle in selector coordinates.
    const auto click = [this](int index) {
        QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(index).center());
    };
    click(2);
    click(2);  // already selected: nothing
    click(3);  // disabled: nothing
    click(0);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[0][0].toInt(), 2);
    EXPECT_EQ(chosen[1][0].toInt(), 0);
    EXPECT_EQ(selector->selectedIndex(), 0);
}

// From segment 0 with segment 1 disabled, Right jumps to 2 and Left jumps back to 0. Another Left
// at the first segment changes nothing, so only two choices are emitted.
TEST_F(SegmentedSelectorTest, ArrowKeysSkipDisabledSegments) {
    selector->setSelectedIndex(0);
    selector->setSegmentEnabled(1, false);
    // Focus is given so the selector handles the arrow keys as it would for a user.
    selector->setFocus();
    QSignalSpy chosen(selector, &SegmentedSelector::segmentChosen);
    QTest::keyClick(selector, Qt::Key_Right);
    EXPECT_EQ(selector->selectedIndex(), 2);
    QTest::keyClick(selector, Qt::Key_Left);
    EXPECT_EQ(selector->selectedIndex(), 0);
    QTest::keyClick(selector, Qt::Key_Left);  // nothing further left
    EXPECT_EQ(selector->selectedIndex(), 0);
    EXPECT_EQ(chosen.count(), 2);
}

// Index -1 means no selection; no pixel anywhere in the selector may be near primary, and the
// index is kept as -1.
TEST_F(SegmentedSelectorTest, NoSelectionShowsNoFilledSegment) {
    selector->setSelectedIndex(-1);
    const QImage image = t.snapshot();
    const QColor primary = t.theme().color(t.theme().scheme.primary);
    EXPECT_EQ(countNear(image, inWindow(selector, selector->rect()), primary, 8), 0);
    EXPECT_EQ(selector->selectedIndex(), -1);
}

// A single switch at its preferred size, in a window shown before each test.
class SwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        toggle = new Switch();
        t.layout->addWidget(toggle);
        t.layout->addStretch();
        ASSERT_TRUE(t.show());
    }
    ThemedWindow t;
    Switch* toggle = nullptr;
};

// A click and then Space each flip the state, and toggled carries the new state each time: true,
// then false.
TEST_F(SwitchTest, ClickAndSpaceToggleAndEmit) {
    QSignalSpy toggled(toggle, &Switch::toggled);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    EXPECT_TRUE(toggle->isChecked());
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(toggle->isChecked());
    ASSERT_EQ(toggled.count(), 2);
    EXPECT_TRUE(toggled[0][0].toBool());
    EXPECT_FALSE(toggled[1][0].toBool());
}

// A disabled switch neither changes state nor emits toggled when clicked.
TEST_F(SwitchTest, DisabledSwitchIgnoresClicks) {
    toggle->setEnabled(false);
    QSignalSpy toggled(toggle, &Switch::toggled);
    QTest::mouseClick(toggle, Qt::LeftButton, {}, toggle->rect().center());
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(toggled.count(), 0);
}

// At scale 0.78 the switch must be 41 × 25 pixels. Row 12 is its middle row, and the sampled x
// positions pick the track or the thumb at each end.
TEST_F(SwitchTest, TrackIsPrimaryWhenOnAndFadedOutlineVariantWhenOff) {
    toggle->setScale(0.78);
    QCoreApplication::processEvents();  // let the layout take the new size
    // The size must follow the scale once the layout has run, not at construction.
    EXPECT_EQ(toggle->size(), QSize(41, 25));
    const QColor background = t.theme().scaffoldBackground;

    toggle->setChecked(true);
    QImage image = t.snapshot();
    // The thumb sits right when on; the track shows at the left end.
    EXPECT_EQ(ThemedWindow::pixel(image, toggle, QPoint(6, 12)),
              t.theme().color(t.theme().scheme.primary));
    // When on, the white thumb sits at x = 28, toward the right end.
    EXPECT_EQ(ThemedWindow::pixel(image, toggle, QPoint(28, 12)), QColor(Qt::white));

    toggle->setChecked(false);
    image = t.snapshot();
    // When off, the right end of the track shows the translucent off-track colour blended over the
    // window, and the thumb moves left to x = 12.
    EXPECT_TRUE(near(ThemedWindow::pixel(image, toggle, QPoint(34, 12)),
                     over(background, t.theme().switchTheme.trackOff), 1));
    EXPECT_EQ(ThemedWindow::pixel(image, toggle, QPoint(12, 12)), QColor(Qt::white));
}

// clicked fires only while the card is both clickable and enabled. The first and last clicks leave
// the count unchanged.
TEST(CardTest, ClickableCardEmitsOnlyWhenEnabled) {
    ThemedWindow t;
    auto* card = new Card();
    card->setMinimumSize(120, 60);
    t.layout->addWidget(card);
    ASSERT_TRUE(t.show());
    QSignalSpy clicked(card, &Card::clicked);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_EQ(clicked.count(), 0);  // not clickable yet
    card->setClickable(true);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_EQ(clicked.count(), 1);
    card->setEnabled(false);
    QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    EXPECT_EQ(clicked.count(), 1);
}

// In dark, the card's centre shows its surface, the middle of its top edge shows the hairline
// blended over that surface, and the top-left pixel shows the window background.
TEST(CardTest, PaintsSurfaceInsideAHairlineWithRoundedCorners) {
    ThemedWindow t(Brightness::dark);
    auto* card = new Card();
    card->setFixedSize(120, 60);
    t.layout->addWidget(card);
    ASSERT_TRUE(t.show());
    const QImage image = t.snapshot();
    const QColor surface = t.theme().card.color;
    const QColor border = over(surface, t.theme().hairline);
    EXPECT_EQ(ThemedWindow::pixel(image, card, QPoint(60, 30)), surface);
    EXPECT_TRUE(near(ThemedWindow::pixel(image, card, QPoint(60, 0)), border, 2));
    // The corner itself lies outside the radius-12 curve: the window shows there.
    EXPECT_EQ(ThemedWindow::pixel(image, card, QPoint(0, 0)), t.theme().scaffoldBackground);
}

// With zero layout margins the bar spans the window from its top edge, so x = 200 is well inside
// it. Its 46-pixel height puts the hairline on row 45 and plain background on row 44.
TEST(AppBarTest, IsToolbarHighWithAHairlineAlongItsBottom) {
    ThemedWindow t;
    auto* bar = new AppBar("Library");
    bar->setBackButtonVisible(true);
    QSignalSpy back(bar, &AppBar::backRequested);
    t.layout->setContentsMargins(0, 0, 0, 0);
    t.layout->addWidget(bar);
    t.layout->addStretch();
    ASSERT_TRUE(t.show());
    EXPECT_EQ(bar->height(), 46);
    const QImage image = t.snapshot();
    const QColor hairline = over(t.theme().appBar.background, t.theme().hairline);
    EXPECT_TRUE(near(ThemedWindow::pixel(image, bar, QPoint(200, 45)), hairline, 2));
    EXPECT_EQ(ThemedWindow::pixel(image, bar, QPoint(200, 44)), t.theme().appBar.background);
    // The title: 15 px semi-bold in on-surface, after the back arrow.
    EXPECT_EQ(bar->titleLabel()->font().weight(), QFont::DemiBold);
    // 15 pixels expressed in points at 0.75.
    EXPECT_DOUBLE_EQ(bar->titleLabel()->font().pointSizeF(), 15 * 0.75);
    // More than five pixels near the title colour inside the title label's rectangle show the
    // title is painted in that colour.
    EXPECT_GT(countNear(image, inWindow(bar, bar->titleLabel()->geometry()),
                        t.theme().appBar.titleColor, 10),
              5);
    // Clicking the back button must emit backRequested once.
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
}

// The bar and its trailing action are built before any themed window exists. Once added to a dark
// window, both buttons must repaint with the dark leading-icon colour and show no pixels of the
// light one.
TEST(AppBarTest, ABarMadeBeforeItJoinsADarkWindowDrawsInTheDarkTheme) {
    auto* bar = new AppBar("Settings");  // no window yet: the light fallback is in force
    bar->setBackButtonVisible(true);
    auto* action = new IconButton(checkIcon(Qt::green), "Library");
    bar->addTrailing(action);
    ThemedWindow t(Brightness::dark);
    t.layout->addWidget(bar);
    t.layout->addStretch();
    ASSERT_TRUE(t.show());
    const QImage image = t.snapshot();
    const QColor darkMuted = t.theme().appBar.leadingIconColor;
    const QColor lightMuted = brimloftTheme(Brightness::light).appBar.leadingIconColor;
    for (QWidget* button :
         {static_cast<QWidget*>(bar->backButton()), static_cast<QWidget*>(action)}) {
        const QRect area = inWindow(button, button->rect());
        EXPECT_GT(countNear(image, area, darkMuted, 6), 5);
        EXPECT_EQ(countNear(image, area, lightMuted, 6), 0);
    }
    // A trailing action in the app bar draws its icon 19 pixels across.
    EXPECT_EQ(action->iconExtent(), 19);
}

// The icon is drawn green, but the button repaints it in the theme's muted colour: with a
// tolerance as wide as 60, no pixel may come near green. A disabled button uses the translucent
// disabled colour blended over the window and no muted pixels.
TEST(IconButtonTest, DrawsAnyIconInTheThemesIconColourAtCompactSize) {
    ThemedWindow t(Brightness::dark);
    auto* button = new IconButton(checkIcon(Qt::green), "Settings");
    auto* disabled = new IconButton(checkIcon(Qt::green), "Library");
    disabled->setEnabled(false);
    t.layout->addWidget(button);
    t.layout->addWidget(disabled);
    ASSERT_TRUE(t.show());
    // The compact icon button is 32 × 32 pixels.
    EXPECT_EQ(button->size(), QSize(32, 32));
    const QImage image = t.snapshot();
    const QRect area = inWindow(button, button->rect());
    EXPECT_GT(countNear(image, area, t.theme().muted, 6), 5);
    EXPECT_EQ(countNear(image, area, Qt::green, 60), 0);
    const QColor faint = over(t.theme().scaffoldBackground, t.theme().iconButton.disabledColor);
    EXPECT_GT(countNear(image, inWindow(disabled, disabled->rect()), faint, 6), 5);
    EXPECT_EQ(countNear(image, inWindow(disabled, disabled->rect()), t.theme().muted, 6), 0);
}

// Diameter 18 sets the widget to 18 × 18 pixels. The spinner reports spinning while shown and
// stops once hidden.
TEST(ProgressSpinnerTest, SpinsOnlyWhileShownAndTakesItsSize) {
    ThemedWindow t;
    auto* spinner = new ProgressSpinner();
    spinner->setDiameter(18);
    spinner->setStrokeWidth(2);
    t.layout->addWidget(spinner);
    ASSERT_TRUE(t.show());
    EXPECT_EQ(spinner->size(), QSize(18, 18));
    EXPECT_TRUE(spinner->isSpinning());
    spinner->hide();
    EXPECT_FALSE(spinner->isSpinning());
}

// A plain child widget gives NoticeBar::of a widget inside the window, in a window shown before
// each test.
class NoticeBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        child = new QWidget();
        t.layout->addWidget(child);
        ASSERT_TRUE(t.show());
    }
    ThemedWindow t;
    QWidget* child = nullptr;
};

// NoticeBar::of returns the same bar for any widget in the window. The bar sits 10 pixels above
// the window's bottom edge, with equal margins left and right.
TEST_F(NoticeBarTest, FloatsAtTheBottomOfTheWindowInOnSurface) {
    NoticeBar* bar = NoticeBar::of(child);
    EXPECT_EQ(bar, NoticeBar::of(&t.window));  // one per window
    bar->showNotice("Published — link copied: https://example.com/x");
    ASSERT_TRUE(bar->isShowingNotice());
    const QRect g = bar->geometry();
    // QRect::bottom is the last row, so bottom + 1 is the bar's lower edge.
    EXPECT_EQ(g.bottom() + 1, t.window.height() - 10);
    // The left margin equals the space after the right edge, width − 1 − right, so the bar is
    // centred to the pixel.
    EXPECT_EQ(g.left(), t.window.width() - 1 - g.right());  // centred
    EXPECT_GE(g.height(), 48);
    const QImage image = t.snapshot();
    // Four pixels in from the left the bar shows on-surface as its fill, and its text shows up as
    // pixels near surface.
    EXPECT_EQ(image.pixelColor(g.left() + 4, g.center().y()),
              t.theme().color(t.theme().scheme.onSurface));
    EXPECT_GT(countNear(image, g, t.theme().color(t.theme().scheme.surface), 8), 10);

    // After the resize the bar must move with the new size and stay 10 pixels above the bottom.
    t.window.resize(600, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->geometry().bottom() + 1, 400 - 10);
}

// A second notice waits until the first has gone. Each 30 ms notice hides on its own timer, and
// 2000 ms is only an upper bound for the wait.
TEST_F(NoticeBarTest, NoticesQueueAndEachGoesAfterItsTime) {
    NoticeBar* bar = NoticeBar::of(child);
    QSignalSpy shown(bar, &NoticeBar::noticeShown);
    QSignalSpy hidden(bar, &NoticeBar::noticeHidden);
    bar->showNotice("first", std::chrono::milliseconds(30));
    bar->showNotice("second", std::chrono::milliseconds(30));
    EXPECT_EQ(bar->currentText(), "first");
    ASSERT_TRUE(hidden.wait(2000));
    EXPECT_EQ(hidden[0][0].toString(), "first");
    EXPECT_EQ(bar->currentText(), "second");
    ASSERT_TRUE(hidden.wait(2000));
    EXPECT_FALSE(bar->isShowingNotice());
    // Two notices shown and two hidden, in the order they were queued.
    EXPECT_EQ(shown.count(), 2);
}

// A standing line (a take that runs) shows between notices, never over one, and goes only when
// it is set empty.
TEST_F(NoticeBarTest, StandingLineShowsWheneverNoNoticeDoes) {
    // The standing line shows the bar without counting as a notice, at the same anchored position.
    NoticeBar* bar = NoticeBar::of(child);
    QSignalSpy hidden(bar, &NoticeBar::noticeHidden);
    bar->setStanding("Recording \u00b7 00:01");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_FALSE(bar->isShowingNotice());
    EXPECT_EQ(bar->shownText(), "Recording \u00b7 00:01");
    EXPECT_EQ(bar->geometry().bottom() + 1, t.window.height() - 10);

    // A notice with an action replaces the standing line while it shows.
    bar->showNotice("Saved", std::chrono::milliseconds(30),
                    NoticeAction{.label = "Show in folder", .run = [] {}});
    // A standing update during a notice is kept for later; the notice's text stays on screen.
    bar->setStanding("Recording \u00b7 00:02");  // a tick while the notice shows
    EXPECT_EQ(bar->shownText(), "Saved");
    ASSERT_TRUE(hidden.wait(2000));
    EXPECT_TRUE(bar->isVisible()) << "the standing line comes back after the notice";
    EXPECT_EQ(bar->shownText(), "Recording \u00b7 00:02");
    // The notice's button goes with it: the standing line lets clicks through to the page.
    EXPECT_FALSE(bar->actionButton()->isVisible());
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));

    // Setting the standing line empty hides the bar once no notice is showing.
    bar->setStanding({});
    EXPECT_FALSE(bar->isVisible());

    // Set empty while a notice shows: the notice stays its time, then the bar goes.
    bar->setStanding("Recording \u00b7 00:03");
    bar->showNotice("Saved again", std::chrono::milliseconds(30));
    // Clearing the standing line during a notice does not cut the notice short; the bar hides only
    // after the notice's own time runs out.
    bar->setStanding({});
    EXPECT_TRUE(bar->isShowingNotice());
    ASSERT_TRUE(hidden.wait(2000));
    EXPECT_FALSE(bar->isVisible());
}

// Two long-lived notices are queued so that neither times out during the test: the first has an
// action and the second has none.
TEST_F(NoticeBarTest, AnActionRunsOnceTakesTheNoticeDownAndOnlyItsNoticeTakesClicks) {
    NoticeBar* bar = NoticeBar::of(child);
    QSignalSpy hidden(bar, &NoticeBar::noticeHidden);
    int runs = 0;
    const QString longPath =
        "Saved to /home/someone/Videos/Brimloft/Brimloft 2026-12-17 at 08.05.07 \u2014 share";
    // The 60-second time keeps the first notice up until the click takes it down.
    bar->showNotice(longPath, std::chrono::milliseconds(60000),
                    NoticeAction{.label = "Show in folder", .run = [&runs] { ++runs; }});
    bar->showNotice("plain", std::chrono::milliseconds(60000));
    ASSERT_TRUE(bar->isShowingNotice());
    QPushButton* action = bar->actionButton();
    ASSERT_TRUE(action->isVisible());
    EXPECT_EQ(action->text(), "Show in folder");
    // While a notice with an action shows, the bar stops being transparent to the mouse so its
    // button can be clicked.
    EXPECT_FALSE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The button sits inside the bar, right of the text, and the text keeps its whole path.
    const QRect button = action->geometry();
    // The button lies inside the bar and in its right half, and the long text is kept whole rather
    // than shortened.
    EXPECT_TRUE(bar->rect().contains(button));
    EXPECT_GT(button.left(), bar->width() / 2);
    EXPECT_EQ(bar->currentText(), longPath);
    // Drawn in the snack bar's action colour.
    EXPECT_GT(countNear(action->grab().toImage(), action->rect(), t.theme().snackBar.actionColor,
                        24),
              5);

    // One click must run the action once and hide its notice, which moves the queue on to the
    // plain notice.
    QTest::mouseClick(action, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(hidden.count(), 1);
    EXPECT_EQ(hidden[0][0].toString(), longPath);
    // The next notice has no action: no button, and clicks pass through to the window.
    EXPECT_EQ(bar->currentText(), "plain");
    EXPECT_FALSE(action->isVisible());
    EXPECT_TRUE(bar->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Clearing the bar must not run the finished action again.
    bar->clear();
    EXPECT_EQ(runs, 1);
}

// The dialog is made with a line edit in the window as its parent and holds two focusable widgets
// in its content. Its panel is limited to 300 × 200 pixels, and the window is shown before the
// dialog is created.
class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outside = new QLineEdit();
        t.layout->addWidget(outside);
        ASSERT_TRUE(t.show());
        dialog = new Dialog(outside);
        first = new QLineEdit();
        second = new QPushButton("Save");
        dialog->contentLayout()->addWidget(first);
        dialog->contentLayout()->addWidget(second);
        dialog->setMaximumPanelSize(QSize(300, 200));
    }
    ThemedWindow t;
    QLineEdit* outside = nullptr;
    Dialog* dialog = nullptr;
    QLineEdit* first = nullptr;
    QPushButton* second = nullptr;
};

// Opening the dialog covers the whole window, centres the panel, and gives focus to the first
// content widget.
TEST_F(DialogTest, CoversTheWindowWithItsPanelCentredAndFocused) {
    dialog->open();
    EXPECT_EQ(dialog->geometry(), t.window.rect());
    const QRect panel = dialog->panel()->geometry();
    EXPECT_LE(panel.width(), 300);
    EXPECT_EQ(panel.center(), t.window.rect().center());
    EXPECT_TRUE(first->hasFocus());
}

// Escape rejects the dialog. After reopening, a click inside the panel keeps it open, while a
// click at (3, 3) on the surrounding scrim rejects it a second time.
TEST_F(DialogTest, EscapeAndAClickOnTheScrimReject) {
    QSignalSpy finished(dialog, &Dialog::finished);
    dialog->open();
    QTest::keyClick(first, Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), Dialog::rejected);
    EXPECT_FALSE(dialog->isVisible());

    dialog->open();
    // The panel's geometry is already in the dialog's coordinates, which are the coordinates the
    // click needs.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, dialog->panel()->geometry().center());
    EXPECT_TRUE(dialog->isOpen());  // inside the panel: stays
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(finished.count(), 2);
    EXPECT_FALSE(dialog->isOpen());
}

// Four Tabs cycle between the two content widgets and never reach the line edit behind the
// overlay. Accepting through the button reports accepted.
TEST_F(DialogTest, AcceptReportsAcceptedAndTabStaysInside) {
    QSignalSpy finished(dialog, &Dialog::finished);
    dialog->open();
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(first->hasFocus() || second->hasFocus()) << "after tab " << i;
        EXPECT_FALSE(outside->hasFocus());
    }
    QObject::connect(second, &QPushButton::clicked, dialog, &Dialog::accept);
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), Dialog::accepted);
}

// A 30-pixel label added while the dialog is open must grow the panel by at least that much, with
// the label's bottom inside the panel. Hiding the label must bring the panel back to its earlier
// height.
TEST_F(DialogTest, ThePanelFollowsContentThatChangesWhileOpen) {
    dialog->open();
    const int before = dialog->panel()->height();
    auto* message = new QLabel("A message that arrives while the dialog is open");
    message->setFixedHeight(30);
    dialog->contentLayout()->addWidget(message);
    // test::settle is given the condition to wait for, because the panel resizes through layout
    // events rather than at once.
    ASSERT_TRUE(test::settle([&] { return dialog->panel()->height() >= before + 30; }));
    EXPECT_LE(message->mapTo(dialog->panel(), QPoint(0, message->height())).y(),
              dialog->panel()->height());

    message->hide();
    EXPECT_TRUE(test::settle([&] { return dialog->panel()->height() == before; }));
}

// With dismissal turned off, neither Escape nor a click on the scrim closes the dialog.
TEST_F(DialogTest, ANonDismissibleDialogIgnoresEscapeAndScrim) {
    dialog->setDismissible(false);
    dialog->open();
    QTest::keyClick(first, Qt::Key_Escape);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(dialog->isOpen());
}

}  // namespace
}  // namespace brimloft::kiv
