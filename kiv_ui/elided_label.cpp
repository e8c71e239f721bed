/*
 * Keeps the whole text apart from the shown one and elides it again to the current width whenever
 * the text, size, font or style changes.
 */
#include "kiv_ui/elided_label.h"

#include <QEvent>
#include <algorithm>

namespace brimloft::kiv {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Ignored horizontally, so the layout may give the label less room than its text needs;
    // eliding is what makes up for it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);  // names come from files: never read as markup
}

void ElidedLabel::setFullText(const QString& text) {
    _full = text;
    setToolTip(text);
    _elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _elide();
    }
}

void ElidedLabel::_elide() {
    setText(fontMetrics().elidedText(_full, Qt::ElideRight, std::max(width(), 1)));
}

}  // namespace brimloft::kiv
