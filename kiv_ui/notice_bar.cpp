/*
 * One bar per window, found or created by of, shows queued notices one at a time at the bottom
 * centre of its host. Each notice lasts its own duration, or the theme's when that is not
 * positive. Between notices the bar falls back to a standing line, or hides when there is none.
 * Mouse events pass through to the window except while a notice has an action button. hideCurrent
 * is the one way out of a notice: it resets the state, restores the standing line, emits
 * noticeHidden and then starts the next queued notice.
 */
#include "kiv_ui/notice_bar.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

// A floating snack bar keeps 15 px from the window's sides and 10 px from its bottom; its text
// sits 16 px in from the sides and 14 px from top and bottom, at least 48 px tall in all.
constexpr double kSideMargin = 15;
constexpr double kBottomMargin = 10;
constexpr double kTextInsetX = 16;
constexpr double kTextInsetY = 14;
constexpr double kMinHeight = 48;
constexpr double kMaxWidth = 560;

}  // namespace

NoticeBar* NoticeBar::of(QWidget* widget) {
    QWidget* window = widget->window();
    // The bar is created as a direct child of the window, so only direct children are searched,
    // and a NoticeBar nested deeper is not reused.
    if (auto* bar = window->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        return bar;
    }
    return new NoticeBar(window);  // owned by the window
}

NoticeBar::NoticeBar(QWidget* host)
    : QWidget(host), _host(host), _actionButton(new QPushButton(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _actionButton->setObjectName("noticeAction");
    _actionButton->setCursor(Qt::PointingHandCursor);
    _actionButton->hide();
    connect(_actionButton, &QPushButton::clicked, this, [this] {
        // Taken first: what it runs may queue the next notice.
        const std::function<void()> run = _action.run;
        hideCurrent();
        if (run) {
            run();
        }
    });
    hide();
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &NoticeBar::hideCurrent);
    // The filter follows the host's resizes so the bar stays centred along its bottom edge.
    host->installEventFilter(this);
}

void NoticeBar::showNotice(const QString& text, std::chrono::milliseconds duration) {
    showNotice(text, duration, NoticeAction{});
}

void NoticeBar::showNotice(const QString& text, std::chrono::milliseconds duration,
                           NoticeAction action) {
    _queue.enqueue({text, duration, std::move(action)});
    // A notice already on screen keeps its place, and the new one waits until hideCurrent moves
    // on.
    if (_current.isEmpty()) {
        _showNext();
    }
}

void NoticeBar::hideCurrent() {
    // With no notice current, this only stops the timer; nothing is emitted and the queue is not
    // touched.
    _timer.stop();
    if (_current.isEmpty()) {
        return;
    }
    // The text is copied before clearing so that the signal can name the notice that left.
    const QString gone = _current;
    _current.clear();
    _action = NoticeAction{};
    _showStanding();
    emit noticeHidden(gone);
    _showNext();
}

void NoticeBar::clear() {
    _queue.clear();
    hideCurrent();
}

void NoticeBar::setStanding(const QString& text) {
    _standing = text;
    if (_current.isEmpty()) {
        _showStanding();
    }
}

void NoticeBar::_showStanding() {
    // The standing line has no button; clicks go through it to the page below.
    _actionButton->hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (_standing.isEmpty()) {
        hide();
        return;
    }
    _place();
    show();
    raise();
    update();
}

void NoticeBar::_showNext() {
    if (_queue.isEmpty()) {
        return;
    }
    const Pending next = _queue.dequeue();
    _current = next.text;
    _action = next.action;
    const bool hasAction = static_cast<bool>(_action.run);
    // Clicks go through to the window unless there is a button to press.
    setAttribute(Qt::WA_TransparentForMouseEvents, !hasAction);
    _actionButton->setText(_action.label);
    _actionButton->setVisible(hasAction);
    if (hasAction) {
        _styleAction();
    }
    const auto themed = std::chrono::milliseconds(ThemeScope::of(this).snackBar.durationMs);
    // A zero or negative duration takes the theme's snack bar duration instead.
    _timer.start(next.duration.count() > 0 ? next.duration : themed);
    _place();
    show();
    raise();
    update();
    emit noticeShown(_current);
}

QRectF NoticeBar::_textRect() const {
    // isVisibleTo checks the button's visibility relative to the bar, so the width is reserved
    // correctly even while the bar itself is still hidden, as it is when _place runs before show.
    const double action = _actionButton->isVisibleTo(this) ? _actionButton->sizeHint().width() : 0;
    return QRectF(rect()).adjusted(kTextInsetX, kTextInsetY, -kTextInsetX - action, -kTextInsetY);
}

void NoticeBar::_styleAction() {
    const ThemeData& theme = ThemeScope::of(this);
    _actionButton->setFont(theme.font(theme.snackBar.text.withWeight(600)));
    _actionButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                       "padding: 0 8px; min-height: 36px; }")
            .arg(theme.snackBar.actionColor.name()));
}

QSize NoticeBar::sizeHint() const {
    const ThemeData& theme = ThemeScope::of(this);
    const double hostWidth = _host ? _host->width() : 400.0;
    // The width is the host width less 15 px on each side, capped at 560 and never negative; a 400
    // px host gives 370.
    const double width = std::min(kMaxWidth, std::max(0.0, hostWidth - 2 * kSideMargin));
    const QFontMetricsF metrics(theme.font(theme.snackBar.text));
    const double action = _actionButton->isVisibleTo(this) ? _actionButton->sizeHint().width() : 0;
    // The text is measured wrapped in the room left after the insets and the button, inside a very
    // tall box so its height is not cut. The bar's height is that text height plus 14 px above and
    // below, at least 48; one 20 px line gives exactly 48.
    const QRectF text = metrics.boundingRect(
        QRectF(0, 0, std::max(1.0, width - 2 * kTextInsetX - action), 10000), Qt::TextWordWrap,
        shownText());
    const double height = std::max(kMinHeight, std::ceil(text.height()) + 2 * kTextInsetY);
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

void NoticeBar::_place() {
    if (!_host) {
        return;
    }
    const QSize size = sizeHint();
    // Centred horizontally and 10 px above the host's bottom edge. The host is the parent, so
    // these are the host's own coordinates.
    const int x = (_host->width() - size.width()) / 2;
    const int y = _host->height() - static_cast<int>(kBottomMargin) - size.height();
    setGeometry(x, y, size.width(), size.height());
    if (_actionButton->isVisibleTo(this)) {
        const QSize button = _actionButton->sizeHint();
        // The button sits 8 px in from the right edge and is centred vertically.
        _actionButton->setGeometry(size.width() - static_cast<int>(kTextInsetX) / 2 - button.width(),
                                   (size.height() - button.height()) / 2, button.width(),
                                   button.height());
    }
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    // Only a visible bar is placed here; a hidden one is placed when it is next shown.
    if (watched == _host && event->type() == QEvent::Resize && isVisible()) {
        _place();
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::changeEvent(QEvent* event) {
    if (isThemeChange(event) && isVisible()) {
        if (_actionButton->isVisibleTo(this)) {
            _styleAction();
        }
        _place();
        update();
    }
    QWidget::changeEvent(event);
}

void NoticeBar::paintEvent(QPaintEvent*) {
    const ThemeData& theme = ThemeScope::of(this);
    const SnackBarTokens& tokens = theme.snackBar;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens.background);
    painter.drawRoundedRect(QRectF(rect()), tokens.radius, tokens.radius);
    painter.setFont(theme.font(tokens.text));
    painter.setPen(tokens.textColor);
    // The text is drawn into the rectangle left after the insets and the button's width, matching
    // the measurement in sizeHint.
    painter.drawText(_textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, shownText());
}

}  // namespace brimloft::kiv
