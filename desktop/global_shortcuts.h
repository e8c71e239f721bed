// The recorder's three global keys on Wayland, where no program may grab keys: the desktop binds
// them through the org.freedesktop.portal.GlobalShortcuts portal (KDE Plasma, GNOME 48 and later,
// Hyprland) and tells Brimloft when one is pressed. The client asks for the default keys; the
// desktop decides, may ask the user, and reports the keys it bound. Where the portal is missing,
// too old or refuses, the keys are left to the desktop's own keyboard settings and the command
// line (`brimloft --toggle-recording` and its kin). UI thread.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>

#include "desktop/desktop_action.h"

namespace brimloft {

class GlobalShortcuts : public QObject {
    Q_OBJECT
  public:
    enum class State {
        idle,         // start() has not been called
        binding,      // asking the portal
        bound,        // the portal took the shortcuts; boundKeys() says which keys it gave
        unavailable,  // no portal, or one without the interface or too old for it
        refused,      // the portal or the user said no
    };

    explicit GlobalShortcuts(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    // Opens a portal session and binds the three shortcuts; once. Answers come as stateChanged.
    void start();

    State state() const { return _state; }
    // Why the state is `unavailable` or `refused`, in one line.
    const QString& problem() const { return _problem; }
    // The keys the desktop reports for each bound action, as it words them ("Alt+Super+R"); an
    // action it left without a key is missing.
    const std::map<DesktopAction, QString>& boundKeys() const { return _boundKeys; }

    // The preferred trigger given for each shortcut, in the portal's shortcut notation.
    static QString preferredTrigger(DesktopAction action);

  signals:
    void stateChanged();
    // A bound shortcut was pressed.
    void activated(brimloft::DesktopAction action);

  private slots:
    void _onResponse(const QDBusMessage& message);
    void _onActivated(const QDBusMessage& message);
    void _onShortcutsChanged(const QDBusMessage& message);

  private:
    // Sends `call`, whose last argument is an options map that gets a fresh handle_token, and
    // hands the request's Response to `then` (its code and results). A failed call ends the client
    // as unavailable.
    void _request(QDBusMessage call, QVariantMap options,
                  std::function<void(uint, const QVariantMap&)> then);
    void _createSession();
    void _bind();
    void _takeShortcuts(const QVariant& shortcuts);
    void _finish(State state, const QString& problem = {});

    QDBusConnection _bus;
    State _state = State::idle;
    QString _problem;
    QString _session;
    std::map<DesktopAction, QString> _boundKeys;
    // The request whose Response is awaited, and what to do with it.
    QString _requestPath;
    std::function<void(uint, const QVariantMap&)> _then;
    int _tokens = 0;
};

}  // namespace brimloft
