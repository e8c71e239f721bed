#include "library/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDebug>
#include <array>
#include <cerrno>
#include <cstring>

namespace brimloft {
namespace {

constexpr std::uint32_t kChildEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
// The watched folder itself went away, or its watch did.
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

FolderWatch::FolderWatch() : _inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (_inotify < 0) {
        qWarning().noquote() << "Brimloft: the library cannot watch its folder:"
                             << std::strerror(errno);
        return;
    }
    _notifier = std::make_unique<QSocketNotifier>(_inotify, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &FolderWatch::_read);
}

FolderWatch::~FolderWatch() {
    _notifier.reset();  // before the descriptor it listens to
    if (_inotify >= 0) {
        ::close(_inotify);  // drops the watch too
    }
}

bool FolderWatch::watch(const std::string& folder) {
    if (_watch < 0 && _inotify >= 0) {
        _watch = inotify_add_watch(_inotify, folder.c_str(),
                                   kChildEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    return _watch >= 0;
}

void FolderWatch::_read() {
    // Events are read until none is left; several of them make one `changed`.
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool any = false;
    for (;;) {
        const ssize_t length = ::read(_inotify, buffer.data(), buffer.size());
        if (length <= 0) {
            break;  // EAGAIN: all read
        }
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->wd != _watch) {
                continue;  // a watch given up before
            }
            any = true;
            if ((event->mask & kFolderGone) != 0) {
                // A moved folder would still be watched at its new place: the path is watched
                // again once something is there.
                if ((event->mask & IN_IGNORED) == 0) {
                    inotify_rm_watch(_inotify, _watch);
                }
                _watch = -1;
            }
        }
    }
    if (any) {
        emit changed();
    }
}

}  // namespace brimloft
