#include "kiv_ui/notice_bar.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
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
    if (auto* bar = window->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        return bar;
    }
    return new NoticeBar(window);  // owned by the window
}

NoticeBar::NoticeBar(QWidget* host) : QWidget(host), _host(host) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &NoticeBar::hideCurrent);
    host->installEventFilter(this);
}

void NoticeBar::showNotice(const QString& text, std::chrono::milliseconds duration) {
    _queue.enqueue({text, duration});
    if (_current.isEmpty()) {
        _showNext();
    }
}

void NoticeBar::hideCurrent() {
    _timer.stop();
    if (_current.isEmpty()) {
        return;
    }
    const QString gone = _current;
    _current.clear();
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
    const auto themed = std::chrono::milliseconds(ThemeScope::of(this).snackBar.durationMs);
    _timer.start(next.duration.count() > 0 ? next.duration : themed);
    _place();
    show();
    raise();
    update();
    emit noticeShown(_current);
}

QRectF NoticeBar::_textRect() const {
    return QRectF(rect()).adjusted(kTextInsetX, kTextInsetY, -kTextInsetX, -kTextInsetY);
}

QSize NoticeBar::sizeHint() const {
    const ThemeData& theme = ThemeScope::of(this);
    const double hostWidth = _host ? _host->width() : 400.0;
    const double width = std::min(kMaxWidth, std::max(0.0, hostWidth - 2 * kSideMargin));
    const QFontMetricsF metrics(theme.font(theme.snackBar.text));
    const QRectF text = metrics.boundingRect(
        QRectF(0, 0, std::max(1.0, width - 2 * kTextInsetX), 10000), Qt::TextWordWrap, shownText());
    const double height = std::max(kMinHeight, std::ceil(text.height()) + 2 * kTextInsetY);
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

void NoticeBar::_place() {
    if (!_host) {
        return;
    }
    const QSize size = sizeHint();
    const int x = (_host->width() - size.width()) / 2;
    const int y = _host->height() - static_cast<int>(kBottomMargin) - size.height();
    setGeometry(x, y, size.width(), size.height());
}

bool NoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host && event->type() == QEvent::Resize && isVisible()) {
        _place();
    }
    return QWidget::eventFilter(watched, event);
}

void NoticeBar::changeEvent(QEvent* event) {
    if (isThemeChange(event) && isVisible()) {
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
    painter.drawText(_textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, shownText());
}

}  // namespace brimloft::kiv
