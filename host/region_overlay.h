// Serves "selectRegion": a full-screen overlay on the display under the pointer, showing a still
// of that display, on which the user drags out a rectangle; its size is shown while dragging. Esc
// or a right click cancels. On Wayland, where a see-through window over the screen is not possible
// on every compositor and nothing reads the screen unasked, the desktop shares a display first and
// the overlay shows that stream's first picture full screen. UI thread.
#pragma once

#include <QCoroTask>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

#include "channel/channel_value.h"

namespace brimloft::host {

class MethodRegistry;
class ScreenCastPortal;
class SharedStills;
class WorkerThreads;

class RegionOverlay : public QWidget {
    Q_OBJECT
  public:
    // Covers `geometry` (a screen, in logical pixels) and shows `still` of it.
    RegionOverlay(const QRect& geometry, QPixmap still);

    // The dragged rectangle in the still's pixels (the display's device pixels).
    QRect selection() const;

  signals:
    void finished(bool chosen);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QRect dragged() const;  // in logical pixels of the overlay
    void finish(bool chosen);

    QPixmap _still;
    std::optional<QPoint> _anchor;
    QPoint _current;
    bool _finished = false;
};

class RegionSelector {
  public:
    // The X round trips run on threads of `workers`; on Wayland, `portal` shares the display and
    // `stills` keeps its picture for the region's tile.
    RegionSelector(WorkerThreads& workers, ScreenCastPortal& portal, SharedStills& stills)
        : _workers(workers), _portal(portal), _stills(stills) {}

    void registerMethods(MethodRegistry& registry);

    // { "w", "h", "displayId", "x", "y" } (and on Wayland "restoreToken", which shares the same
    // display again), or null when cancelled. On Wayland the arguments may hold the
    // "restoreToken" of the display shared before.
    QCoro::Task<ChannelValue> selectRegion(ChannelValue arguments);

  private:
    // Shows `still` over `geometry` until the user drags a region or cancels; the region in the
    // still's pixels.
    QCoro::Task<std::optional<QRect>> drag(QRect geometry, QPixmap still);
    QCoro::Task<ChannelValue> selectOnX11();
    QCoro::Task<ChannelValue> selectOnWayland(std::string restoreToken);

    WorkerThreads& _workers;
    ScreenCastPortal& _portal;
    SharedStills& _stills;
    bool _open = false;
};

}  // namespace brimloft::host
