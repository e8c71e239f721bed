/*
 * Builds the screen shown before recording can start. PermissionWalkthrough stacks a heading, an
 * intro, one PermissionRow per right, then one of two endings picked by whether the screen right
 * is granted, and an error line, all inside a scroll area. refresh() reads every state from the
 * RecorderStore and rewrites texts, visibility and theme styles; it runs from the constructor, on
 * palette changes, and whenever its owner calls it. Each row's Grant button, and a release on the
 * row itself, run the action given to set(), which here asks the store for permissions.
 */
#include "recording/ui/permission_walkthrough.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "base/start_detached.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "recording/recorder_store.h"

namespace brimloft::recorder_views {
namespace {

// Fixed colours rather than theme colours, so the check and the warning keep the same hue in every
// scheme.
const QColor kGranted(0xFF2E7D32);  // green
const QColor kMissing(0xFFF59E0B);  // amber

// Makes a wrapping label; a non-null role is attached through kiv's label role property, as the
// "small" and "error" labels below use.
QLabel* paragraph(const QString& text, const char* role = nullptr) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (role != nullptr) {
        label->setProperty(kiv::kLabelRoleProperty, role);
    }
    return label;
}

}  // namespace

PermissionRow::PermissionRow(const QString& label, QWidget* parent)
    : QWidget(parent),
      _icon(new QLabel),
      _label(new QLabel(label)),
      _grantedText(new QLabel("granted")),
      _grant(new QPushButton("Grant")) {
    // Hover events make Qt repaint the row as the pointer enters and leaves, which the hover fill
    // in paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    _grant->setProperty(kiv::kButtonKindProperty, kiv::kTonalButton);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(10);
    row->addWidget(_icon);
    row->addWidget(_label, 1);
    row->addWidget(_grantedText);
    row->addWidget(_grant);
    // The action is empty until set() first runs; a click then does nothing.
    connect(_grant, &QPushButton::clicked, this, [this] {
        if (_action) {
            _action();
        }
    });
    _restyle();
}

// Swaps the "granted" text for the Grant button and stores the action that both the button and a
// release on the row run. It is called on every refresh, so the action is replaced each time.
void PermissionRow::set(bool granted, std::function<void()> action) {
    _granted = granted;
    _action = std::move(action);
    _grantedText->setVisible(granted);
    _grant->setVisible(!granted);
    setCursor(granted ? Qt::ArrowCursor : Qt::PointingHandCursor);
    _restyle();
}

void PermissionRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Runs the action only when the release lands inside the row, so dragging off before letting
    // go cancels it. Granted rows ignore releases.
    if (!_granted && _action && rect().contains(event->position().toPoint())) {
        _action();
    }
}

void PermissionRow::paintEvent(QPaintEvent*) {
    // Draws only a hover fill, and only for rows still waiting for their right; the child labels
    // and button paint themselves.
    if (_granted || !underMouse()) {
        return;
    }
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kiv::faded(theme.color(theme.scheme.onSurface), kiv::kHoverOpacity));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void PermissionRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _restyle();
    }
}

// Picks the check or warning icon at 20 px and colours the "granted" text. Runs from the
// constructor, from set() and on palette changes.
void PermissionRow::_restyle() {
    _icon->setPixmap(
        (_granted ? kiv::icons::checkCircle(kGranted) : kiv::icons::warningCircle(kMissing))
            .pixmap(20, 20));
    _grantedText->setStyleSheet(
        QString("font-weight: 600; color: %1;").arg(kiv::cssColor(kGranted)));
}

PermissionWalkthrough::PermissionWalkthrough(RecorderStore& store, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _screen(new PermissionRow("Screen recording")),
      _mic(new PermissionRow("Microphone (for narration)")),
      _heading(new QLabel("Before the first take")),
      _intro(paragraph(QString())),
      _almostThere(new QWidget),
      _explanation(paragraph(QString(), "small")),
      _steps(new QWidget),
      _error(paragraph(QString(), "error")) {
    setObjectName("permissionWalkthrough");
    _screen->setObjectName("screenRow");
    _mic->setObjectName("micRow");
    _error->setObjectName("walkthroughError");

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _heading->setObjectName("walkthroughHeading");
    column->addWidget(_heading);
    column->addSpacing(8);
    _intro->setObjectName("walkthroughIntro");
    column->addWidget(_intro);
    column->addSpacing(16);
    column->addWidget(_screen);
    column->addWidget(_mic);
    column->addSpacing(16);

    // Ending when the screen right is known: the sources are what is missing.
    auto* almost = new QVBoxLayout(_almostThere);
    almost->setContentsMargins(0, 0, 0, 0);
    almost->addWidget(
        paragraph("Almost there \u2014 grant the microphone above if you want narration, then "
                  "you're set.",
                  "small"));
    auto* checkAgain = new QPushButton("Check again");
    checkAgain->setObjectName("checkAgain");
    checkAgain->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    almost->addWidget(checkAgain, 0, Qt::AlignLeft);
    column->addWidget(_almostThere);

    // Ending without the screen right: what to change, then a new look at the display.
    auto* steps = new QVBoxLayout(_steps);
    steps->setContentsMargins(0, 0, 0, 0);
    _explanation->setObjectName("explanation");
    _explanation->setMargin(12);
    steps->addWidget(_explanation);
    auto* checkDisplay = new QPushButton("Check again");
    checkDisplay->setObjectName("checkDisplay");
    checkDisplay->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    steps->addSpacing(10);
    steps->addWidget(checkDisplay, 0, Qt::AlignLeft);
    column->addWidget(_steps);
    column->addSpacing(12);
    column->addWidget(_error);
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // Both Check again buttons hand the task from the store's init() to startDetached instead of
    // waiting for it here. The page only changes when refresh() runs again.
    connect(checkAgain, &QPushButton::clicked, this, [this] { startDetached(_store.init()); });
    connect(checkDisplay, &QPushButton::clicked, this, [this] { startDetached(_store.init()); });
    refresh();
}

void PermissionWalkthrough::refresh() {
    // One action serves both rows: whichever row is tapped, it asks the store for permissions.
    const auto ask = [this] { startDetached(_store.requestPermissions()); };
    _screen->set(_store.screenGranted(), ask);
    _mic->set(_store.micGranted(), ask);
    // Exactly one ending shows: the short "almost there" note once the screen right is granted,
    // otherwise the explanation and its Check again button.
    _almostThere->setVisible(_store.screenGranted());
    _steps->setVisible(!_store.screenGranted());
    // On Wayland the explanation is the store's reason when it has one, else a fixed line,
    // followed by the instruction to come back. Otherwise it is fixed steps for reaching an X or
    // Wayland display.
    if (_store.wayland()) {
        _intro->setText(
            "Brimloft records the screen through your desktop's screen-sharing portal: the "
            "desktop asks you what to share at the first take. It records to your disk \u2014 "
            "nothing is uploaded, ever.");
        _explanation->setText(
            QString::fromStdString(_store.screenReason().value_or(
                "The desktop's screen-sharing portal did not answer.")) +
            "\n  Then come back and press Check again \u2014 the row turns green once the "
            "desktop can share the screen.");
    } else {
        _intro->setText(
            "Brimloft records the screen through the X display it runs on. It records to your "
            "disk \u2014 nothing is uploaded, ever.");
        _explanation->setText(
            "The screen cannot be read: there is no X display, and this is no Wayland session, "
            "where the desktop would share the screen. So the steps are:\n"
            "  1.  Log in to a Wayland or X11 (Xorg) session from the login screen, or start "
            "Brimloft from a terminal where WAYLAND_DISPLAY names a running Wayland desktop or "
            "DISPLAY a running X server.\n"
            "  2.  Come back and press Check again \u2014 the row turns green once the screen "
            "can be read.");
    }
    _error->setText(QString::fromStdString(_store.error().value_or("")));
    _error->setVisible(_store.error().has_value());

    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    // Style sheets take the theme's headline size and round its weight to two steps: 600 and above
    // gives 600, anything lower gives 400, so a weight of 500 draws as 400.
    _heading->setStyleSheet(QString("font-size: %1px; font-weight: %2;")
                                .arg(theme.text.headlineSmall.size)
                                .arg(theme.text.headlineSmall.weight >= 600 ? 600 : 400));
    _explanation->setStyleSheet(
        QString("background: %1; border-radius: 10px;")
            .arg(kiv::cssColor(theme.color(theme.scheme.surfaceContainerHighest))));
}

void PermissionWalkthrough::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours and sizes baked into style sheets do not follow a palette change on their own, so
    // the whole page is refreshed.
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

}  // namespace brimloft::recorder_views
