// Tells when anything changes among a folder's direct children: a file made, removed, renamed,
// written and closed, or given a new time. QFileSystemWatcher does not say when a file of a
// watched folder is rewritten in place; a program that saves that way would leave the library
// behind, so the folder is watched through inotify itself. UI thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <string>

namespace brimloft {

class FolderWatch : public QObject {
    Q_OBJECT
  public:
    FolderWatch();
    ~FolderWatch() override;

    // Watches `folder` when it watches nothing yet and the folder is there; true once it watches.
    // A watched folder that is removed or moved is no longer watched (after one `changed`).
    bool watch(const std::string& folder);

  signals:
    void changed();

  private:
    void _read();

    int _inotify = -1;
    int _watch = -1;  // none while negative
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace brimloft
