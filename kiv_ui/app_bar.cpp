#include "kiv_ui/app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>

#include "kiv_ui/icon_button.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

// Space before a title without a back button, and around the actions.
constexpr int kTitleInset = 16;
constexpr int kEdgeInset = 4;

}  // namespace

AppBar::AppBar(const QString& title, QWidget* parent)
    : QWidget(parent),
      _layout(new QHBoxLayout(this)),
      _back(new IconButton(this)),
      _title(new QLabel(title, this)),
      _trailing(new QHBoxLayout()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _title->setObjectName("appBarTitle");
    _title->setTextFormat(Qt::PlainText);
    _back->setToolTip(tr("Back"));
    _back->setRole(IconButton::Role::appBarLeading);
    // Any colour will do: the button recolours the arrow to its role's colour.
    _back->setIcon(arrowBackIcon(Qt::black));
    _back->hide();
    connect(_back, &IconButton::clicked, this, &AppBar::backRequested);
    _trailing->setSpacing(0);
    _layout->setSpacing(4);
    _layout->addWidget(_back);
    _layout->addWidget(_title, 1);
    _layout->addLayout(_trailing);
    _restyle();
}

void AppBar::setTitle(const QString& title) {
    _title->setText(title);
}

QString AppBar::title() const {
    return _title->text();
}

void AppBar::setBackButtonVisible(bool visible) {
    _back->setVisible(visible);
    _restyle();
}

void AppBar::addTrailing(QWidget* widget) {
    if (auto* action = qobject_cast<IconButton*>(widget)) {
        action->setRole(IconButton::Role::appBarAction);
    }
    _trailing->addWidget(widget);
}

QSize AppBar::sizeHint() const {
    const AppBarTokens& tokens = ThemeScope::of(this).appBar;
    return QSize(QWidget::sizeHint().width(), static_cast<int>(tokens.toolbarHeight));
}

void AppBar::_restyle() {
    const AppBarTokens& tokens = ThemeScope::of(this).appBar;
    const int border =
        tokens.bottomBorder.isValid() ? static_cast<int>(tokens.bottomBorderWidth) : 0;
    _layout->setContentsMargins(_back->isVisibleTo(this) ? kEdgeInset : kTitleInset, 0, kEdgeInset,
                                border);
    _title->setAlignment(tokens.centerTitle ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    updateGeometry();
}

bool AppBar::event(QEvent* event) {
    // The theme may differ from the one in force when the bar was made (it joins its window
    // later): settle the layout once more when it is first shown.
    if (event->type() == QEvent::Polish) {
        _restyle();
    }
    return QWidget::event(event);
}

void AppBar::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        _restyle();
        update();
    }
    QWidget::changeEvent(event);
}

void AppBar::paintEvent(QPaintEvent*) {
    // Lets the style sheet draw the background and border of this custom widget.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace brimloft::kiv
