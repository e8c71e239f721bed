#include "kiv_ui/dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

// Material keeps a dialog 40 px from the window's sides and 24 px from its top and bottom.
constexpr int kInsetX = 40;
constexpr int kInsetY = 24;

// The dialog's panel: paints the surface, radius and border of the theme's dialog tokens.
class DialogPanel : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        const DialogTokens& tokens = ThemeScope::of(this).dialog;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens.background);
        painter.drawRoundedRect(box, tokens.radius, tokens.radius);
        if (tokens.border.isValid()) {
            painter.setPen(QPen(tokens.border, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), tokens.radius - 0.5,
                                    tokens.radius - 0.5);
        }
    }
    void changeEvent(QEvent* event) override {
        if (isThemeChange(event)) {
            update();
        }
        QWidget::changeEvent(event);
    }
};

// A control inside the panel (not the panel itself) that Tab may move to.
bool takesTabFocus(const QWidget* panel, const QWidget* widget) {
    return widget != panel && panel->isAncestorOf(widget) &&
           (widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled();
}

}  // namespace

Dialog::Dialog(QWidget* owner)
    : QWidget(owner->window()),
      _window(owner->window()),
      _panel(new DialogPanel(this)),
      _content(new QVBoxLayout(_panel)) {
    setPadding(24);
    hide();
    _window->installEventFilter(this);
    // Content that grows or shrinks while the dialog is open (a message, a spinner) resizes the
    // panel.
    _panel->installEventFilter(this);
}

void Dialog::setMaximumPanelSize(const QSize& size) {
    _maxPanel = size;
    if (_open) {
        _place();
    }
}

void Dialog::setPadding(int pixels) {
    _content->setContentsMargins(pixels, pixels, pixels, pixels);
}

void Dialog::open() {
    if (_open) {
        return;
    }
    _open = true;
    _result = rejected;
    _focusBefore = QApplication::focusWidget();
    _place();
    show();
    raise();
    // Focus the first control inside, else the panel itself, so keys reach the dialog.
    _panel->setFocusPolicy(Qt::StrongFocus);
    for (QWidget* w = _panel->nextInFocusChain(); w != _panel; w = w->nextInFocusChain()) {
        if (takesTabFocus(_panel, w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    _panel->setFocus(Qt::OtherFocusReason);
}

void Dialog::done(int result) {
    if (!_open) {
        return;
    }
    _open = false;
    _result = result;
    hide();
    if (_focusBefore) {
        _focusBefore->setFocus(Qt::OtherFocusReason);
    }
    emit finished(result);
    if (testAttribute(Qt::WA_DeleteOnClose)) {
        deleteLater();
    }
}

void Dialog::_place() {
    if (!_window) {
        return;
    }
    setGeometry(_window->rect());
    const int maxWidth = std::min(_maxPanel.width(), std::max(0, width() - 2 * kInsetX));
    const int maxHeight = std::min(_maxPanel.height(), std::max(0, height() - 2 * kInsetY));
    const QSize hint = _panel->sizeHint();
    const int panelWidth = std::min(maxWidth, std::max(hint.width(), 280));
    const int wanted =
        _panel->hasHeightForWidth() ? _panel->heightForWidth(panelWidth) : hint.height();
    const int panelHeight = std::min(maxHeight, wanted);
    _panel->setGeometry((width() - panelWidth) / 2, (height() - panelHeight) / 2, panelWidth,
                        panelHeight);
}

void Dialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeScope::of(this).dialog.barrier);
}

void Dialog::mousePressEvent(QMouseEvent* event) {
    // Clicks reach here only outside the panel: the scrim swallows them all.
    event->accept();
    if (_dismissible && !_panel->geometry().contains(event->position().toPoint())) {
        reject();
    }
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (_dismissible) {
            reject();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event) {
    if (_open && ((watched == _window && event->type() == QEvent::Resize) ||
                  (watched == _panel && event->type() == QEvent::LayoutRequest))) {
        _place();
    }
    return QWidget::eventFilter(watched, event);
}

bool Dialog::focusNextPrevChild(bool next) {
    // Keep Tab inside the panel: walk the focus chain, skipping what lies outside it.
    QWidget* current = QApplication::focusWidget();
    if (current == nullptr || !isAncestorOf(current)) {
        current = _panel;
    }
    QWidget* candidate = current;
    do {
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
        if (takesTabFocus(_panel, candidate)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (candidate != current);
    return true;
}

void Dialog::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace brimloft::kiv
