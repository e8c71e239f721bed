// The application's one main window: title, the light or dark theme of the desktop, and the page
// stack whose bottom page is the home screen.
#pragma once

#include <QMainWindow>
#include <functional>

namespace brimloft {

class PageStack;

namespace kiv {
class AppearanceWatcher;
}

class BrimloftApp : public QMainWindow {
    Q_OBJECT
  public:
    explicit BrimloftApp(QWidget* parent = nullptr);

    PageStack& pages() { return *_pages; }

    // Starts following the desktop's light or dark setting (the theme follows it live).
    void followDesktopAppearance();

    // Asked when the user closes the window: false keeps it open, and whoever said so quits
    // the application once its work is done.
    void setCloseGuard(std::function<bool()> mayClose) { _mayClose = std::move(mayClose); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<bool()> _mayClose;
    PageStack* _pages;
    kiv::AppearanceWatcher* _appearance;
};

}  // namespace brimloft
