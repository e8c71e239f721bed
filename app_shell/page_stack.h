// The screens of the one main window: the home page at the bottom, each opened screen on top of
// the one that opened it. UI thread.
#pragma once

#include <QStackedWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app_core/window_places.h"

namespace brimloft {

class PageStack : public QStackedWidget {
    Q_OBJECT
  public:
    explicit PageStack(QWidget* parent = nullptr);

    // The bottom page, on the palette's surface; the stack takes ownership. Replaces an earlier
    // home.
    void setHome(QWidget* page);

    // Keeps where the window is for the surface it leaves, and puts it where the user left
    // `surface` (or where it is, in the surface's size), inside a screen's available area. Answers
    // the size to ask the host for, its minimum no larger than that screen.
    SurfaceSize enterSurface(Surface surface);

    // Shows `page` on top and takes ownership; `onClosed` runs once the page has been popped.
    void push(QWidget* page, std::function<void()> onClosed = {});

    // Closes the top page (never the home) and shows the one below; the closed page is deleted
    // on the next turn of the event loop, so a page may pop itself from one of its own slots.
    void pop();

    // Number of pages above the home.
    int depth() const { return static_cast<int>(_onClosed.size()); }

  signals:
    void pageChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _keepPlace();
    void _placeInside(QRect frame, QSize minimum);

    WindowPlaces _places;
    std::optional<Surface> _surface;
    bool _watching = false;
    QWidget* _home = nullptr;
    std::vector<std::function<void()>> _onClosed;  // one per pushed page, bottom first
};

}  // namespace brimloft
