/*
 * Puts a wrapping, selectable plain-text label beside a small close button whose click is
 * forwarded as dismissed. The close icon is rebuilt from the theme when the line is made and on
 * each theme change. In floating mode the line adds its own margins and paints a bordered rounded
 * surface behind its children.
 */
#include "kiv_ui/error_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "kiv_ui/icon_button.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"

namespace brimloft::kiv {

ErrorLine::ErrorLine(QWidget* parent)
    : QWidget(parent), _label(new QLabel), _dismiss(new IconButton) {
    _label->setProperty(kLabelRoleProperty, "error");
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _dismiss->setObjectName("errorDismiss");
    _dismiss->setToolTip("Dismiss");
    _dismiss->setIconExtent(16);
    _dismiss->setButtonExtent(28);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(_label, 1);
    // Top-aligned, so the button stays level with the first line when the message wraps onto
    // several.
    row->addWidget(_dismiss, 0, Qt::AlignTop);
    connect(_dismiss, &QAbstractButton::clicked, this, &ErrorLine::dismissed);
    _restyle();
}

void ErrorLine::setText(const QString& text) {
    if (_label->text() != text) {
        _label->setText(text);
    }
}

QString ErrorLine::text() const {
    return _label->text();
}

void ErrorLine::setFloating(bool floating) {
    _floating = floating;
    // Floating leaves room between the text and the painted edge: 12 px on the left and 6 px
    // elsewhere. Otherwise the line sits flush.
    layout()->setContentsMargins(floating ? QMargins(12, 6, 6, 6) : QMargins());
    update();
}

void ErrorLine::_restyle() {
    const ThemeData& theme = ThemeScope::of(this);
    _dismiss->setIcon(icons::close(theme.color(theme.scheme.onSurfaceVariant)));
}

void ErrorLine::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        _restyle();
    }
    QWidget::changeEvent(event);
}

void ErrorLine::paintEvent(QPaintEvent*) {
    if (!_floating) {
        return;
    }
    const ThemeData& theme = ThemeScope::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.color(theme.scheme.outlineVariant), 1));
    painter.setBrush(theme.color(theme.scheme.surfaceContainerHigh));
    // The half-pixel inset puts the 1 px border on whole pixels rather than across the widget's
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

}  // namespace brimloft::kiv
