/*
 * A stacked widget whose pages each carry a close callback, and which also places the top-level
 * window for each surface through WindowPlaces. enterSurface saves the place of the surface being
 * left, then fits the wanted frame to the screens. Once it has run, an event filter on the window
 * refits after each resize and saves the place on hide or close. setHome enters the palette
 * surface the first time.
 */
#include "app_shell/page_stack.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace brimloft {
namespace {

// The screens' available areas (without panels and docks), the primary first.
std::vector<QRect> availableAreas() {
    // Primary first, because placeInside falls back to the first area when a frame covers no
    // screen.
    std::vector<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        areas.push_back(primary->availableGeometry());
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen()) {
            areas.push_back(screen->availableGeometry());
        }
    }
    return areas;
}

}  // namespace

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

SurfaceSize PageStack::enterSurface(Surface surface) {
    QWidget* top = window();
    if (!_watching) {
        // Resizes come from the host after the fact, and a screen can shrink under the window.
        top->installEventFilter(this);
        _watching = true;
    }
    // Runs before _surface changes, so the current frame is saved under the surface being left.
    _keepPlace();
    _surface = surface;
    SurfaceSize size = sizeOf(surface);
    // The frame (title bar and borders) is part of what must fit on the screen.
    const QRect frame = top->frameGeometry();
    // For a 1100x740 client area inside a 1100x770 frame, border is 0x30 and the storyboard's
    // wanted frame becomes 1100x770.
    const QSize border = frame.size() - top->geometry().size();
    const QRect wanted =
        _places.place(surface).value_or(QRect(frame.topLeft(), QSize(static_cast<int>(size.w),
                                                                     static_cast<int>(size.h)) +
                                                                   border));
    _placeInside(wanted, QSize(static_cast<int>(size.minW), static_cast<int>(size.minH)) + border);
    // Reports the size actually applied after fitting, with the minimums capped to it. For
    // example, a 570-high result lowers the storyboard's minH from 620 to 570.
    size.w = top->width();
    size.h = top->height();
    size.minW = std::min<std::int64_t>(size.minW, size.w);
    size.minH = std::min<std::int64_t>(size.minH, size.h);
    return size;
}

void PageStack::_keepPlace() {
    const QWidget* top = window();
    if (_surface && top->isVisible()) {
        _places.remember(*_surface, top->frameGeometry());
    }
}

void PageStack::_placeInside(QRect frame, QSize minimum) {
    QWidget* top = window();
    const QRect placed = placeInside(frame, availableAreas(), minimum);
    const QSize border = top->frameGeometry().size() - top->geometry().size();
    // The minimum is lowered first because Qt will not resize a widget below its minimum size.
    if (top->minimumWidth() > placed.width() - border.width() ||
        top->minimumHeight() > placed.height() - border.height()) {
        top->setMinimumSize(top->minimumSize().boundedTo(placed.size() - border));
    }
    // Acting only on a real difference matters: the resize raises a Resize event that calls this
    // again, and that second call finds nothing to change.
    if (placed.size() - border != top->size()) {
        top->resize(placed.size() - border);
    }
    if (placed.topLeft() != top->frameGeometry().topLeft()) {
        top->move(placed.topLeft());
    }
}

bool PageStack::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window()) {
        // Refits only once a surface is set. A screen that shrank under the window is handled here
        // as well.
        if (event->type() == QEvent::Resize && _surface) {
            const QWidget* top = window();
            const QSize border = top->frameGeometry().size() - top->geometry().size();
            _placeInside(top->frameGeometry(), top->minimumSize() + border);
        } else if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
            _keepPlace();
        }
    }
    // Returns the base class's answer, so the window's events still go through.
    return QStackedWidget::eventFilter(watched, event);
}

void PageStack::setHome(QWidget* page) {
    // An earlier home is taken out and deleted on a later turn of the event loop.
    if (_home != nullptr) {
        removeWidget(_home);
        _home->deleteLater();
    }
    _home = page;
    // Inserted at index 0 so that it stays beneath any pages already pushed.
    insertWidget(0, page);
    if (!_surface) {
        enterSurface(Surface::palette);
    }
    // Made current only when no page sits above it.
    if (_onClosed.empty()) {
        setCurrentWidget(page);
    }
    emit pageChanged();
}

void PageStack::push(QWidget* page, std::function<void()> onClosed) {
    addWidget(page);
    _onClosed.push_back(std::move(onClosed));
    setCurrentWidget(page);
    emit pageChanged();
}

void PageStack::pop() {
    // Only the home is left, and it is never popped.
    if (_onClosed.empty()) {
        return;
    }
    QWidget* page = widget(count() - 1);
    // The callback is moved out and removed before the page goes, so it may itself push or pop.
    std::function<void()> onClosed = std::move(_onClosed.back());
    _onClosed.pop_back();
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
    emit pageChanged();
    // Runs after pageChanged, once the page below is already shown.
    if (onClosed) {
        onClosed();
    }
}

}  // namespace brimloft
