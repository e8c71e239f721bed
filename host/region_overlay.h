// Serves "selectRegion": a full-screen overlay on the display under the pointer, showing a still
// of that display, on which the user drags out a rectangle; its size is shown while dragging. Esc
// or a right click cancels. UI thread.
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
class WorkerThreads;

class RegionOverlay : public QWidget {
    Q_OBJECT
  public:
    // Covers `geometry` (a screen, in logical pixels) and shows `still` of it.
    RegionOverlay(const QRect& geometry, QPixmap still);

    // The dragged rectangle in the display's device pixels.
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
    // The X round trips run on threads of `workers`.
    explicit RegionSelector(WorkerThreads& workers) : _workers(workers) {}

    void registerMethods(MethodRegistry& registry);

    // { "w", "h", "displayId", "x", "y" }, or null when cancelled.
    QCoro::Task<ChannelValue> selectRegion();

  private:
    WorkerThreads& _workers;
    bool _open = false;
};

}  // namespace brimloft::host
