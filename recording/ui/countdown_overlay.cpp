#include "recording/ui/countdown_overlay.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <cstdlib>

#include "kiv_ui/theme_scope.h"
#include "recording/recorder_store.h"

namespace brimloft {

CountdownOverlay::CountdownOverlay(RecorderStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint),
      _store(store) {
    setObjectName("countdownOverlay");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kDiameter, kDiameter);
    // A round window without a compositor's help: only the disc is part of it.
    setMask(QRegion(rect(), QRegion::Ellipse));
    connect(&_store, &RecorderStore::changed, this, &CountdownOverlay::_refresh);
    // Escape reaches whichever Brimloft window has the keyboard: the palette, after its Record
    // button, most often.
    qApp->installEventFilter(this);
}

CountdownOverlay::~CountdownOverlay() {
    qApp->removeEventFilter(this);
}

void CountdownOverlay::_refresh() {
    const std::optional<int> left = _store.countdown();
    if (!left) {
        if (isVisible()) {
            _hideNow();
        }
        return;
    }
    _shown = *left;
    if (!isVisible()) {
        // The middle of the screen Brimloft's window is on, or of the first.
        const QWidget* anchor = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
        QScreen* screen = anchor != nullptr ? anchor->screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            move(screen->geometry().center() - rect().center());
        }
        show();
        raise();
    }
    update();
}

void CountdownOverlay::_hideNow() {
    hide();
    // The offscreen platform answers for X11 too, without a connection.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr) {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
}

bool CountdownOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && _store.countdown() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        _store.cancelCountdown();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CountdownOverlay::paintEvent(QPaintEvent*) {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.color(theme.scheme.inverseSurface));
    painter.drawEllipse(rect());
    QFont font = painter.font();
    font.setPixelSize(kDiameter * 11 / 20);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(theme.color(theme.scheme.onInverseSurface));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(_shown));
}

}  // namespace brimloft
