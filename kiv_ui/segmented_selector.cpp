/*
 * Divides the width into equal segments and tracks three indices, selected, hovered and pressed,
 * each -1 when none. Clicks and arrow keys both go through _choose, which refuses the current or a
 * disabled segment, so segmentChosen fires only on a real change; setSelectedIndex changes the
 * selection silently. Painting clips each cell to the stadium outline so the end cells get the
 * rounded ends. It then lays the state layer, the check mark and the elided label over each cell,
 * and finally strokes the border and dividers.
 */
#include "kiv_ui/segmented_selector.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

constexpr double kIconSize = 18;
constexpr double kIconGap = 8;

}  // namespace

SegmentedSelector::SegmentedSelector(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

SegmentedSelector::SegmentedSelector(const QStringList& labels, QWidget* parent)
    : SegmentedSelector(parent) {
    setSegments(labels);
}

void SegmentedSelector::setSegments(const QStringList& labels) {
    _labels = labels;
    // Every segment is enabled again with each new list, whatever was disabled before.
    _enabled = QVector<bool>(labels.size(), true);
    // A selection past the new end is dropped. One that still fits is kept, even if it now stands
    // on a different label.
    if (_selected >= count()) {
        _selected = -1;
    }
    updateGeometry();
    update();
}

void SegmentedSelector::setSelectedIndex(int index) {
    // Any index out of range, such as -2 or count(), clears the selection.
    _selected = (index >= 0 && index < count()) ? index : -1;
    update();
}

void SegmentedSelector::setSegmentEnabled(int index, bool enabled) {
    if (index >= 0 && index < count()) {
        _enabled[index] = enabled;
        update();
    }
}

bool SegmentedSelector::isSegmentEnabled(int index) const {
    // A disabled widget makes every segment count as disabled, whatever its own flag says.
    return isEnabled() && index >= 0 && index < count() && _enabled[index];
}

void SegmentedSelector::setShowSelectedIcon(bool show) {
    _showSelectedIcon = show;
    updateGeometry();
    update();
}

double SegmentedSelector::_segmentWidth() const {
    // A fractional width. With no segments it returns 0, and the callers check count() before
    // dividing by it.
    return count() == 0 ? 0.0 : static_cast<double>(width()) / count();
}

QRect SegmentedSelector::segmentRect(int index) const {
    if (index < 0 || index >= count()) {
        return {};
    }
    const double w = _segmentWidth();
    // Edges are rounded from fractional positions, so neighbours meet without gaps: width 100 over
    // 3 gives 0–33, 33–67 and 67–100.
    const int left = static_cast<int>(std::round(index * w));
    const int right = static_cast<int>(std::round((index + 1) * w));
    return QRect(left, 0, right - left, height());
}

int SegmentedSelector::segmentAt(const QPoint& pos) const {
    if (!rect().contains(pos) || count() == 0) {
        return -1;
    }
    // Truncates x over the segment width, and the min keeps the result no higher than the last
    // index.
    return std::min(count() - 1, static_cast<int>(pos.x() / _segmentWidth()));
}

QSize SegmentedSelector::sizeHint() const {
    const ThemeData& theme = ThemeScope::of(this);
    const SegmentedTokens& tokens = theme.segmented;
    const QFontMetricsF metrics(theme.font(tokens.label));
    // All segments share the width of the widest, with room for the check mark.
    double widest = 0;
    for (const QString& text : _labels) {
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    const double icon = _showSelectedIcon ? kIconSize + kIconGap : 0.0;
    const double segment = tokens.padding.left() + icon + widest + tokens.padding.right();
    // With padding of 12 on each side, the check (18 + 8) and a widest label of 40, a segment is
    // 90 wide; 3 segments need 270, plus 1 for the border.
    return QSize(static_cast<int>(std::ceil(segment * count())) + 1,
                 static_cast<int>(std::ceil(tokens.effectiveHeight())));
}

bool SegmentedSelector::_canChoose(int index) const {
    // Choosing the already selected segment is refused, so a click on it emits nothing.
    return isSegmentEnabled(index) && index != _selected;
}

void SegmentedSelector::_choose(int index) {
    if (!_canChoose(index)) {
        return;
    }
    _selected = index;
    update();
    emit segmentChosen(index);
}

void SegmentedSelector::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Records the segment under the press, or -1 outside the widget; release compares against
        // it.
        _pressed = segmentAt(event->position().toPoint());
        update();
    }
}

void SegmentedSelector::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int released = segmentAt(event->position().toPoint());
    const int pressed = _pressed;
    _pressed = -1;
    update();
    // Releasing over a different segment cancels the choice. A press and release both outside give
    // -1, which _choose refuses.
    if (released == pressed) {
        _choose(released);
    }
}

void SegmentedSelector::mouseMoveEvent(QMouseEvent* event) {
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != _hovered) {
        _hovered = hovered;
        update();
    }
}

void SegmentedSelector::leaveEvent(QEvent* event) {
    _hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void SegmentedSelector::keyPressEvent(QKeyEvent* event) {
    // Arrow keys move the selection to the next enabled segment, as in a radio group.
    const int step = event->key() == Qt::Key_Right ? 1 : event->key() == Qt::Key_Left ? -1 : 0;
    if (step == 0 || count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // With no selection the walk starts just outside the row, so Right finds the first enabled
    // segment and Left the last one.
    int index = _selected < 0 ? (step > 0 ? -1 : count()) : _selected;
    // The walk stops at the row's end without wrapping. If no enabled segment lies that way,
    // nothing changes, but the key is still accepted.
    for (index += step; index >= 0 && index < count(); index += step) {
        if (isSegmentEnabled(index)) {
            _choose(index);
            break;
        }
    }
    event->accept();
}

void SegmentedSelector::focusInEvent(QFocusEvent* event) {
    // Only Tab and Backtab turn the focus layer on; focus gained by a click does not.
    _keyboardFocus =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QWidget::focusInEvent(event);
}

void SegmentedSelector::focusOutEvent(QFocusEvent* event) {
    // A repaint is enough here, because paint also requires hasFocus() before drawing the focus
    // layer.
    update();
    QWidget::focusOutEvent(event);
}

void SegmentedSelector::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void SegmentedSelector::paintEvent(QPaintEvent*) {
    const ThemeData& theme = ThemeScope::of(this);
    const SegmentedTokens& tokens = theme.segmented;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(theme.font(tokens.label));

    // The half-pixel inset puts the 1-pixel border on pixel centres.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height makes both ends full semicircles.
    const double radius = outer.height() / 2;
    QPainterPath stadium;
    stadium.addRoundedRect(outer, radius, radius);

    for (int i = 0; i < count(); ++i) {
        const QRectF cell = segmentRect(i);
        const bool enabled = isSegmentEnabled(i);
        const bool selected = i == _selected;
        // A disabled segment keeps the default background, selected or not.
        QColor background = tokens.unselectedBackground;
        QColor foreground = tokens.unselectedForeground;
        if (!enabled) {
            foreground = tokens.disabledForeground;
        } else if (selected) {
            background = tokens.selectedBackground;
            foreground = tokens.selectedForeground;
        }
        QPainterPath cellPath;
        cellPath.addRect(cell);
        // Intersecting with the stadium gives the first and last cells rounded outer ends.
        cellPath = cellPath.intersected(stadium);
        if (background.isValid()) {
            painter.fillPath(cellPath, background);
        }
        const bool focused = _keyboardFocus && hasFocus() && selected;
        if (enabled && (i == _pressed || i == _hovered || focused)) {
            // When several states apply, press outranks focus and focus outranks hover; all three
            // layer the segment's own foreground colour.
            painter.fillPath(cellPath, faded(foreground, i == _pressed ? kPressOpacity
                                                         : focused     ? kFocusOpacity
                                                                       : kHoverOpacity));
        }

        const QFontMetricsF metrics(painter.font());
        // The label is elided to the cell width minus the padding, and never to a negative width.
        const QString text = metrics.elidedText(
            _labels[i], Qt::ElideRight,
            std::max(0.0, cell.width() - tokens.padding.left() - tokens.padding.right()));
        const bool withIcon = selected && _showSelectedIcon;
        const double textWidth = metrics.horizontalAdvance(text);
        const double contentWidth = textWidth + (withIcon ? kIconSize + kIconGap : 0.0);
        // The check and the label are centred together as one block within the cell.
        double x = cell.left() + (cell.width() - contentWidth) / 2;
        if (withIcon) {
            const QRectF iconRect(x, cell.center().y() - kIconSize / 2, kIconSize, kIconSize);
            painter.drawPixmap(iconRect.toRect(),
                               checkIcon(foreground).pixmap(QSize(18, 18), devicePixelRatioF()));
            x += kIconSize + kIconGap;
        }
        painter.setPen(foreground);
        painter.drawText(QRectF(x, cell.top(), textWidth + 1, cell.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    // Border around the whole and a line between neighbours.
    const QColor border = isEnabled() ? tokens.border : tokens.disabledBorder;
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stadium);
    for (int i = 1; i < count(); ++i) {
        // The 0.5 offset puts each 1-pixel divider on a pixel centre at its segment's left edge.
        const double x = segmentRect(i).left() + 0.5;
        painter.drawLine(QPointF(x, outer.top()), QPointF(x, outer.bottom()));
    }
}

}  // namespace brimloft::kiv
