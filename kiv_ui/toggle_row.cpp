/*
 * Lays out a label and an optional wrapping second line beside a scaled-down Switch. The switch
 * only ever shows the state last passed to set(). A click becomes a request to the current action.
 * Label colours are restyled from the theme at construction, when an action appears or disappears,
 * and on palette or style changes.
 */
#include "kiv_ui/toggle_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kiv_ui/painting.h"
#include "kiv_ui/switch.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"

namespace brimloft::kiv {

ToggleRow::ToggleRow(const QString& label, QWidget* parent)
    : QWidget(parent), _label(new QLabel(label)), _secondLine(new QLabel), _switch(new Switch) {
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(_label);
    texts->addWidget(_secondLine);
    _secondLine->setWordWrap(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addLayout(texts, 1);
    row->addWidget(_switch, 0, Qt::AlignVCenter);
    _switch->setScale(0.78);
    _switch->setAccessibleName(label);
    // The store decides the state: a click only asks for a change.
    connect(_switch, &QAbstractButton::clicked, this, [this](bool checked) {
        // The checked argument is the state the click asks for. The switch is put back to the
        // opposite state, so it moves only when set() is next called.
        _switch->setChecked(!checked);
        if (_action) {
            _action(checked);
        }
    });
    _restyle();
}

void ToggleRow::set(bool value, const QString& secondLine, Action action) {
    _switch->setChecked(value);
    _secondLine->setText(secondLine);
    _secondLine->setVisible(!secondLine.isEmpty());
    // Only gaining or losing an action changes the label colour, so only that triggers a restyle.
    const bool changedEnabled = static_cast<bool>(_action) != static_cast<bool>(action);
    _action = std::move(action);
    _switch->setEnabled(static_cast<bool>(_action));
    if (changedEnabled) {
        _restyle();
    }
}

bool ToggleRow::value() const {
    return _switch->isChecked();
}

void ToggleRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        _restyle();
    }
}

void ToggleRow::_restyle() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    const QColor labelColor = theme.color(_action ? theme.scheme.onSurface : theme.scheme.outline);
    _label->setStyleSheet(QString("font-size: 13.5px; color: %1;").arg(kiv::cssColor(labelColor)));
    _secondLine->setStyleSheet(QString("font-size: 11.5px; color: %1;")
                                   .arg(kiv::cssColor(theme.color(theme.scheme.onSurfaceVariant))));
}

}  // namespace brimloft::kiv
