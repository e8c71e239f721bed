/*
 * Answers "selectRegion" by showing a frozen picture of one display and letting the user drag a
 * rectangle on it. RegionSelector::selectRegion picks a path by display server: on X11 it grabs
 * the screen under the pointer on a worker thread, and on Wayland it gets a picture through the
 * screen-cast portal and keeps it in the stills store. Both paths hand the picture to drag, which
 * shows a RegionOverlay and suspends until that overlay emits finished. The overlay tracks the
 * press and current points and turns the logical drag into the still's pixels. The _open flag
 * allows one selection at a time.
 */
#include "host/region_overlay.h"

#include <QCoroSignal>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <cstdlib>
#include <memory>

#include "base/display_server.h"
#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/method_registry.h"
#include "host/wayland/shared_still.h"
#include "host/worker.h"
#include "host/x11_display.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {

// "selectRegion"'s reply, on either display server.
ChannelValue regionReply(const QRect& area, std::int64_t displayId,
                         const std::string& restoreToken) {
    // The keys are filled the same way on both display servers; on Wayland the display id is 0.
    ChannelMap reply{{key::kW, area.width()},
                     {key::kH, area.height()},
                     {key::kDisplayId, displayId},
                     {key::kX, area.x()},
                     {key::kY, area.y()}};
    // X11 passes an empty token, so its replies carry no restore token key.
    if (!restoreToken.empty()) {
        reply.set(key::kRestoreToken, restoreToken);
    }
    return reply;
}

}  // namespace

RegionOverlay::RegionOverlay(const QRect& geometry, QPixmap still) : _still(std::move(still)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::X11BypassWindowManagerHint);
    // The overlay is owned by the unique_ptr in drag, so closing it must not also delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCursor(Qt::CrossCursor);
    // Move events arrive even with no button down; mouseMoveEvent ignores them until a press sets
    // the anchor.
    setMouseTracking(true);
    setWindowTitle("Select region");
    setGeometry(geometry);
}

QRect RegionOverlay::dragged() const {
    // With no press yet the rectangle is empty, so paintEvent shows the hint and selection() is
    // empty.
    if (!_anchor) {
        return {};
    }
    // From the press to the release point, the latter excluded: a drag of 640 pixels is 640 wide.
    const QPoint from(std::min(_anchor->x(), _current.x()), std::min(_anchor->y(), _current.y()));
    const QSize size(std::abs(_current.x() - _anchor->x()), std::abs(_current.y() - _anchor->y()));
    // Intersecting with rect() clips a drag that leaves the overlay. For example, anchor (100,50)
    // and current (20,80) give origin (20,50) and size 80×30.
    return QRect(from, size) & rect();
}

QRect RegionOverlay::selection() const {
    // The still covers the whole overlay: its pixels per logical pixel of the overlay.
    const qreal ratio = width() > 0 ? static_cast<qreal>(_still.width()) / width() : 1.0;
    const QRect logical = dragged();
    return QRect(qRound(logical.x() * ratio), qRound(logical.y() * ratio),
                 qRound(logical.width() * ratio), qRound(logical.height() * ratio));
}

void RegionOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(rect(), _still);
    // The whole still is dimmed first; the selected area is then redrawn undimmed from the still.
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    const QRect area = dragged();
    if (area.isEmpty()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter,
                         "Drag to select a region \u2014 Esc or right-click cancels");
        return;
    }
    // The logical area is scaled by the pixmap's device pixel ratio to find the matching part of
    // the still.
    const qreal ratio = _still.devicePixelRatio();
    const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio,
                        area.height() * ratio);
    painter.drawPixmap(QRectF(area), _still, source);
    painter.setPen(QPen(QColor(255, 255, 255), 1, Qt::DashLine));
    // Shrinking by one pixel keeps the one-pixel outline inside the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    // The label shows the size in the still's pixels, which is the size the caller receives.
    const QRect device = selection();
    const QString size = QString("%1\u00d7%2").arg(device.width()).arg(device.height());
    const QFontMetrics metrics(font());
    QRect label = metrics.boundingRect(size).adjusted(-6, -3, 6, 3);
    label.moveTopLeft(area.bottomLeft() + QPoint(0, 6));
    // The label sits 6 pixels below the area; if it would run off the bottom edge, it moves above
    // the area instead.
    if (label.bottom() > rect().bottom()) {
        label.moveBottomLeft(area.topLeft() - QPoint(0, 6));
    }
    painter.fillRect(label, QColor(0, 0, 0, 200));
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

void RegionOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // A right click cancels at any time, even in the middle of a drag.
        finish(false);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _anchor = event->position().toPoint();
        // Both points start equal, so the rectangle stays empty until the pointer moves.
        _current = *_anchor;
        update();
    }
}

void RegionOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (_anchor) {
        _current = event->position().toPoint();
        update();
    }
}

void RegionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // Releases of other buttons, and releases with no press before them, are ignored.
    if (event->button() != Qt::LeftButton || !_anchor) {
        return;
    }
    _current = event->position().toPoint();
    const QRect area = selection();
    // The selection must be at least 2×2 in the still's pixels.
    if (area.width() >= 2 && area.height() >= 2) {
        finish(true);
    } else {
        _anchor.reset();  // a click without a drag starts over
        update();
    }
}

void RegionOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(false);
    }
}

void RegionOverlay::finish(bool chosen) {
    // Later calls, such as Esc pressed after a completed drag, are ignored, so finished is emitted
    // only once.
    if (_finished) {
        return;
    }
    _finished = true;
    // The grabs are released before hiding, so input on X11 goes back to other windows.
    releaseKeyboard();
    releaseMouse();
    hide();
    emit finished(chosen);
}

void RegionSelector::registerMethods(MethodRegistry& registry) {
    registry.add(method::kSelectRegion,
                 [this](ChannelValue arguments) { return selectRegion(std::move(arguments)); });
}

QCoro::Task<ChannelValue> RegionSelector::selectRegion(ChannelValue arguments) {
    // A second call while one selection is open is rejected.
    if (_open) {
        throw MethodCallError("a region is already being selected");
    }
    std::string restoreToken;
    // A token is read only from a map argument; any other argument type proceeds without one.
    if (arguments.type() == ChannelValue::Type::map) {
        restoreToken =
            Arguments(arguments, method::kSelectRegion).optionalString(key::kRestoreToken);
    }
    _open = true;
    try {
        // Not a conditional expression: GCC 12 destroys the result of both of its co_awaits.
        ChannelValue reply;
        if (displayServer() == DisplayServer::wayland) {
            reply = co_await selectOnWayland(std::move(restoreToken));
        } else {
            reply = co_await selectOnX11();
        }
        // _open is cleared on both the return path and the exception path, so a failed selection
        // does not block later calls.
        _open = false;
        co_return reply;
    } catch (...) {
        _open = false;
        throw;
    }
}

QCoro::Task<std::optional<QRect>> RegionSelector::drag(QRect geometry, QPixmap still) {
    // The overlay stays alive until after selection() is read below.
    auto overlay = std::make_unique<RegionOverlay>(geometry, std::move(still));
    if (displayServer() == DisplayServer::wayland) {
        // The compositor places windows; a full-screen one covers the display it shows.
        overlay->showFullScreen();
    } else {
        // The window bypasses the window manager, so the overlay raises and activates itself and
        // grabs the keyboard and mouse to receive Esc and drags.
        overlay->show();
        overlay->raise();
        overlay->activateWindow();
        overlay->grabKeyboard();
        overlay->grabMouse();
    }
    // The awaitable is created before suspending; finished can only be emitted from events handled
    // while this coroutine waits.
    auto finished = qCoro(overlay.get(), &RegionOverlay::finished);
    const bool chosen = co_await std::move(finished);
    if (!chosen) {
        co_return std::nullopt;
    }
    co_return overlay->selection();
}

QCoro::Task<ChannelValue> RegionSelector::selectOnWayland(std::string restoreToken) {
    ScreenCastRequest request;
    request.sourceType = portal::kMonitor;
    request.restoreToken = std::move(restoreToken);
    SharedStill still;
    try {
        still = co_await shareStill(_portal, _workers, std::move(request));
    } catch (const PortalError& error) {
        // Cancelling the portal dialog gives the same null reply as a cancelled drag; any other
        // portal error becomes a MethodCallError.
        if (error.kind() == PortalError::Kind::cancelled) {
            co_return ChannelValue{};  // as a cancelled drag
        }
        throw MethodCallError(error.what());
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect geometry =
        screen != nullptr ? screen->geometry() : QRect(QPoint(0, 0), still.picture.size());
    // The shared picture is kept under both the display kind and the region kind.
    _stills.keep(kind::kDisplay, still.picture);
    _stills.keep(kind::kRegion, still.picture);
    const std::optional<QRect> area = co_await drag(geometry, QPixmap::fromImage(still.picture));
    if (!area) {
        co_return ChannelValue{};
    }
    co_return regionReply(*area, 0, still.restoreToken);
}

QCoro::Task<ChannelValue> RegionSelector::selectOnX11() {
    // The screen under the pointer is used, or the primary screen if none is found there.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        throw MethodCallError("there is no display to select a region on");
    }
    const QRect screenRect = screen->geometry();
    const qreal ratio = screen->devicePixelRatio();
    // A screen at logical (1920,0,1920,1080) with ratio 2 becomes device (3840,0,3840,2160), the
    // coordinates the X server uses.
    const QRect deviceRect(qRound(screenRect.x() * ratio), qRound(screenRect.y() * ratio),
                           qRound(screenRect.width() * ratio), qRound(screenRect.height() * ratio));
    // The still the user drags on: what the display shows now, read from the X server.
    auto grab = [deviceRect] {
        // Each worker call opens its own connection to the X server.
        const XcbConnection x;
        return grabImage(
            x, x.root(),
            ScreenRect{deviceRect.x(), deviceRect.y(), deviceRect.width(), deviceRect.height()});
    };
    const QImage still = co_await onWorker(_workers, std::move(grab));
    QPixmap pixmap = QPixmap::fromImage(still);
    // With the ratio set, the pixmap draws at the screen's logical size while keeping its device
    // pixels for the selection.
    pixmap.setDevicePixelRatio(ratio);
    const std::optional<QRect> area = co_await drag(screenRect, std::move(pixmap));
    if (!area) {
        co_return ChannelValue{};
    }
    // The display's id as listed by "listSources": the monitor this screen shows.
    auto work = [deviceRect] {
        const XcbConnection x;
        const std::vector<Monitor> monitors = listMonitors(x);
        for (const Monitor& monitor : monitors) {
            // An exact match of the monitor's rectangle is preferred, then a monitor containing
            // the screen's centre, then the first monitor listed.
            if (monitor.rect == ScreenRect{deviceRect.x(), deviceRect.y(), deviceRect.width(),
                                           deviceRect.height()}) {
                return monitor.id;
            }
        }
        for (const Monitor& monitor : monitors) {
            const QRect rect(monitor.rect.x, monitor.rect.y, monitor.rect.w, monitor.rect.h);
            if (rect.contains(deviceRect.center())) {
                return monitor.id;
            }
        }
        return monitors.front().id;
    };
    const std::int64_t displayId = co_await onWorker(_workers, std::move(work));
    co_return regionReply(*area, displayId, {});
}

}  // namespace brimloft::host
