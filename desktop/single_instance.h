// One Brimloft per desktop session. The first to start owns the application id's name on the
// session bus and serves org.freedesktop.Application at the id's object path; a later start hands
// its request over and ends. The session bus admits the same user only, and the interface takes
// nothing but an action's name from a fixed list and an activation token: never a path, a file or
// a command. UI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <optional>

#include "desktop/desktop_action.h"

namespace brimloft {

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Role {
        first,  // this one owns the name and takes the requests
        later,  // another one owns it: hand over, then end
        alone,  // no session bus: nothing to hand over to, nothing to take
    };

    explicit SingleInstance(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            QObject* parent = nullptr);

    // Serves the interface, then asks for the name; once per object. Blocks for one round trip
    // to the bus.
    Role claim();
    // Why the role is `alone`.
    const QString& problem() const { return _problem; }

    // For a later start: asks the first one to show its window (no action) or to run `action`.
    // The reply is empty, or the first one's error.
    QDBusPendingCall handOver(std::optional<DesktopAction> action,
                              const QString& activationToken) const;

  signals:
    // A later start asked this one to show its window; the token, when the desktop gave one,
    // lets a Wayland window take the focus.
    void activateRequested(const QString& activationToken);
    void actionRequested(brimloft::DesktopAction action, const QString& activationToken);

  private:
    QDBusConnection _bus;
    QString _problem;
};

// The token the desktop gave this process to pass the focus on (XDG_ACTIVATION_TOKEN on Wayland,
// DESKTOP_STARTUP_ID on X11), or empty. Read it before the toolkit starts: the toolkit may take it.
QString activationTokenFromEnvironment();

}  // namespace brimloft
