/*
 * Runs the portal handshake as a chain of asynchronous steps. start() reads the interface version,
 * _createSession() opens a session and _bind() asks for the keys, each step starting the next from
 * its callback. _request() serves both portal requests: it records the expected Request object
 * path in _requestPath and the continuation in _then, and _onResponse() hands the answer on. Every
 * failure, and the final success, goes through _finish(), which sets the state, drops the
 * continuation and emits stateChanged. Once the state is bound, Activated and ShortcutsChanged
 * signals for the session become activated emissions or a new key map.
 */
#include "desktop/global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QList>
#include <optional>
#include <utility>

namespace brimloft {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");

// One entry of the portal's a(sa{sv}) shortcut lists: the shortcut's id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Marshals a D-Bus struct of a string and an a{sv}, matching each element of the portal's
// a(sa{sv}) lists; the reader below takes the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace
}  // namespace brimloft

// The macro has to stand outside any namespace, and qDBusRegisterMetaType needs the type declared
// this way.
Q_DECLARE_METATYPE(brimloft::PortalShortcut)

namespace brimloft {
namespace {

// An object path or a string holding one: portals older than the path type send the latter.
QString pathText(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// What a request's Response code means, for the line the settings show.
QString refusal(uint code) {
    // Code 1 is the portal's cancelled-by-user response; 2, and any other nonzero code, gets the
    // general wording.
    return code == 1 ? QStringLiteral("the shortcuts were declined")
                     : QStringLiteral("the desktop would not bind the shortcuts");
}

}  // namespace

GlobalShortcuts::GlobalShortcuts(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), _bus(bus) {
    // Both the element and the list type are registered, so _bind() can send the list and
    // _takeShortcuts() can read it back.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

// Library is not one of the global keys and gets an empty trigger; _bind() never sends it.
QString GlobalShortcuts::preferredTrigger(DesktopAction action) {
    switch (action) {
        case DesktopAction::toggleRecording:
            return QStringLiteral("ALT+LOGO+r");
        case DesktopAction::togglePause:
            return QStringLiteral("ALT+LOGO+p");
        case DesktopAction::scrap:
            return QStringLiteral("ALT+LOGO+BackSpace");
        case DesktopAction::library:
            break;
    }
    return {};
}

void GlobalShortcuts::start() {
    // Works only once: any state but idle, a finished one included, makes a later call do nothing.
    if (_state != State::idle) {
        return;
    }
    _state = State::binding;
    if (!_bus.isConnected()) {
        _finish(State::unavailable, "no session bus");
        return;
    }
    // The interface's version tells a portal that has it from one that does not (the call fails)
    // or has an older draft of it.
    QDBusMessage version = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    version << kShortcutsInterface << QStringLiteral("version");
    // The watcher is a child of this object and deletes itself later in its own handler once the
    // reply is read.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(version), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError()) {
            _finish(State::unavailable,
                    "the desktop offers no global shortcuts (" + reply.error().name() + ")");
            return;
        }
        bool number = false;
        const uint found = reply.value().variant().toUInt(&number);
        // A version that is not a number, or is 0, ends as unavailable; 1 or higher goes on.
        if (!number || found < 1) {
            _finish(State::unavailable, "the desktop's global shortcuts are too old");
            return;
        }
        _createSession();
    });
}

void GlobalShortcuts::_createSession() {
    // Subscribed before the session exists, so no press is missed; each is checked against it.
    _bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(_onActivated(QDBusMessage)));
    // Both signals are connected by name through SLOT, so the slot signatures must stay as
    // declared.
    _bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(_onShortcutsChanged(QDBusMessage)));
    QVariantMap options;
    // Session and request tokens share one counter, so they never repeat: the session gets
    // brimloft1 and its CreateSession request brimloft2.
    options.insert("session_handle_token", QStringLiteral("brimloft%1").arg(++_tokens));
    _request(QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "CreateSession"),
             options, [this](uint code, const QVariantMap& results) {
                 if (code != 0) {
                     _finish(State::refused, refusal(code));
                     return;
                 }
                 // The handle may come as an object path or as a string; an empty one counts as a
                 // refusal.
                 _session = pathText(results.value("session_handle"));
                 if (_session.isEmpty()) {
                     _finish(State::refused, "the desktop opened no shortcut session");
                     return;
                 }
                 _bind();
             });
}

void GlobalShortcuts::_bind() {
    QList<PortalShortcut> shortcuts;
    for (const DesktopActionInfo& info : desktopActions()) {
        if (info.shortcut) {
            // Only rows marked as shortcuts go in, so three of the four actions are sent, each
            // with its summary as description and its preferred trigger.
            shortcuts.append({QString::fromUtf8(info.name),
                              {{"description", QString::fromUtf8(info.summary)},
                               {"preferred_trigger", preferredTrigger(info.action)}}});
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, "BindShortcuts");
    // The session goes as a real object path, and the list as a variant of the registered list
    // type.
    call << QVariant::fromValue(QDBusObjectPath(_session)) << QVariant::fromValue(shortcuts)
         << QString();  // no parent window: the desktop places its dialog itself
    _request(call, {}, [this](uint code, const QVariantMap& results) {
        if (code != 0) {
            _finish(State::refused, refusal(code));
            return;
        }
        // The state becomes bound even if the results carry no shortcut list; boundKeys() is then
        // empty.
        _takeShortcuts(results.value("shortcuts"));
        _finish(State::bound);
    });
}

void GlobalShortcuts::_request(QDBusMessage call, QVariantMap options,
                               std::function<void(uint, const QVariantMap&)> then) {
    // The portal names the request's object after the caller and the token; listening there before
    // calling catches a Response sent before the call's own reply.
    const QString token = QStringLiteral("brimloft%1").arg(++_tokens);
    options.insert("handle_token", token);
    // baseService is the unique name, such as ":1.42". Dropping the colon and turning dots into
    // underscores gives "1_42", the sender part of the request path.
    QString sender = _bus.baseService().mid(1);
    sender.replace('.', '_');
    _requestPath = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // Only one request is awaited at a time: each call replaces both _then and _requestPath.
    _then = std::move(then);
    _bus.connect(kPortalService, _requestPath, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(_onResponse(QDBusMessage)));
    // The options map goes last, after the arguments the caller has already appended.
    call << options;
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher,
                                                                 predicted = _requestPath] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            _finish(State::unavailable, "the desktop's global shortcuts failed: " +
                                            reply.error().message());
            return;
        }
        // Older portals chose the path themselves. A Response may have come before this reply,
        // and the next request may be under way: only a request still awaited moves.
        const QString path = reply.value().path();
        // Moves the subscription only when a continuation is pending, the awaited path is still
        // the one this call predicted, and the portal answered with another path.
        if (_then && _requestPath == predicted && path != predicted) {
            _bus.disconnect(kPortalService, _requestPath, kRequestInterface, QStringLiteral("Response"), this,
                            SLOT(_onResponse(QDBusMessage)));
            _requestPath = path;
            _bus.connect(kPortalService, _requestPath, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(_onResponse(QDBusMessage)));
        }
    });
}

void GlobalShortcuts::_onResponse(const QDBusMessage& message) {
    // Ignores Responses on other paths, and any that come after the continuation was used or
    // cleared.
    if (message.path() != _requestPath || !_then) {
        return;
    }
    // Unsubscribes before the continuation runs, because the next step may start a request on a
    // new path.
    _bus.disconnect(kPortalService, _requestPath, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(_onResponse(QDBusMessage)));
    const QVariantList arguments = message.arguments();
    const uint code = arguments.value(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.value(1));
    // _then is emptied before the call, so a continuation that starts the next request through
    // _request keeps the new _then it sets.
    auto then = std::exchange(_then, nullptr);
    then(code, results);
}

void GlobalShortcuts::_onActivated(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Presses are ignored until the state is bound, and for other sessions; the first argument is
    // the session handle, in either path form.
    if (_state != State::bound || pathText(arguments.value(0)) != _session) {
        return;
    }
    const std::optional<DesktopAction> action =
        desktopActionNamed(arguments.value(1).toString().toStdString());
    // Only ids naming one of the global-key actions are emitted; library and unknown ids are
    // dropped.
    if (action && infoOf(*action).shortcut) {
        emit activated(*action);
    }
}

void GlobalShortcuts::_onShortcutsChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (_state != State::bound || pathText(arguments.value(0)) != _session) {
        return;
    }
    _takeShortcuts(arguments.value(1));
    // No state changes here; the signal tells listeners to read boundKeys() again.
    emit stateChanged();
}

void GlobalShortcuts::_takeShortcuts(const QVariant& shortcuts) {
    _boundKeys.clear();
    // A value that is not a marshalled D-Bus argument leaves the map empty.
    if (shortcuts.userType() != qMetaTypeId<QDBusArgument>()) {
        return;
    }
    for (const PortalShortcut& shortcut :
         qdbus_cast<QList<PortalShortcut>>(shortcuts.value<QDBusArgument>())) {
        const std::optional<DesktopAction> action =
            desktopActionNamed(shortcut.id.toStdString());
        const QString keys = shortcut.properties.value("trigger_description").toString();
        // An action with an empty trigger_description is left out, so boundKeys() lacks the
        // actions the desktop gave no key.
        if (action && infoOf(*action).shortcut && !keys.isEmpty()) {
            _boundKeys[*action] = keys;
        }
    }
}

void GlobalShortcuts::_finish(State state, const QString& problem) {
    _state = state;
    // problem defaults to empty, so finishing as bound clears any earlier message.
    _problem = problem;
    // With _then cleared, _onResponse ignores any later Response to the request that was pending.
    _then = nullptr;
    emit stateChanged();
}

}  // namespace brimloft
