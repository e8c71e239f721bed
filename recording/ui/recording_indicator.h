// What shows that a take runs whatever page the window has open: an icon in the desktop's tray
// (a StatusNotifierItem where the desktop has one; nothing where it has no tray) with the running
// time as its tooltip and Stop / Pause / Scrap in its menu, and a standing line in the window's
// notice bar on every page but the home, whose palette shows the running time itself. Follows the
// RecorderStore; UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace brimloft {

class RecorderStore;

class RecordingIndicator : public QObject {
    Q_OBJECT
  public:
    // `home` is the page that shows the take itself; the notice bar is its window's. Activating
    // the tray icon runs `raise` (bring the window forward) when given.
    RecordingIndicator(RecorderStore& store, QWidget* home, std::function<void()> raise = {},
                       QObject* parent = nullptr);
    ~RecordingIndicator() override;

    // "Recording · 00:42", "Recording paused · 00:42", "Saving the take…"; empty between takes.
    static QString statusText(const RecorderStore& store);

    QSystemTrayIcon& tray() { return _tray; }
    QMenu& menu() { return *_menu; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _refresh();

    RecorderStore& _store;
    QPointer<QWidget> _home;
    std::function<void()> _raise;
    std::unique_ptr<QMenu> _menu;  // a tray icon does not own its menu
    QAction* _stop;
    QAction* _pause;
    QAction* _scrap;
    QSystemTrayIcon _tray;
    bool _pausedIcon = false;
};

}  // namespace brimloft
