/*
 * Lets one process own the application's bus name and serve org.freedesktop.Application, while
 * later starts pass their request on to it. claim() exports the served object at the app's object
 * path first, then asks for the name without queueing or replacement. handOver() sends Activate,
 * or ActivateAction, to whichever process holds the name, with the activation token under both
 * platform-data keys. The served object turns incoming calls into the owner's activateRequested
 * and actionRequested signals.
 */
#include "desktop/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include "desktop/app_identity.h"

namespace brimloft {
namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");

// The token of a request: "activation-token" from Wayland launchers, "desktop-startup-id" from
// X11 ones; either may be absent.
QString tokenOf(const QVariantMap& platformData) {
    // The Wayland key is checked first, so it wins when both are set; values that are not strings,
    // or are empty, are skipped.
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const QVariant value = platformData.value(key);
        if (value.userType() == QMetaType::QString && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return {};
}

// org.freedesktop.Application, the interface desktop launchers call on a running application.
class ApplicationInterface : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    // Parented to the owner, so it is destroyed with the SingleInstance.
    explicit ApplicationInterface(SingleInstance& owner) : QObject(&owner), _owner(owner) {}

  public slots:
    void Activate(const QVariantMap& platformData) {
        emit _owner.activateRequested(tokenOf(platformData));
    }

    // Brimloft opens no files from other programs.
    void Open(const QStringList&, const QVariantMap&) {
        // The caller gets a NotSupported error in place of an empty reply.
        sendErrorReply(QDBusError::NotSupported, "Brimloft opens no files this way");
    }

    void ActivateAction(const QString& name, const QVariantList& parameters,
                        const QVariantMap& platformData) {
        const std::optional<DesktopAction> action = desktopActionNamed(name.toStdString());
        if (!action) {
            sendErrorReply(QDBusError::InvalidArgs, "Brimloft has no action \"" + name + "\"");
            return;
        }
        // No action takes a parameter, so any non-empty list is refused before the signal.
        if (!parameters.isEmpty()) {
            sendErrorReply(QDBusError::InvalidArgs, "\"" + name + "\" takes no parameter");
            return;
        }
        emit _owner.actionRequested(*action, tokenOf(platformData));
    }

  private:
    SingleInstance& _owner;
};

}  // namespace

SingleInstance::SingleInstance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), _bus(bus) {}

SingleInstance::Role SingleInstance::claim() {
    if (!_bus.isConnected()) {
        // Without a bus the process runs alone and keeps the bus error as its problem.
        _problem = _bus.lastError().message();
        return Role::alone;
    }
    // The object is in place before the name is: a later start never finds the name without it.
    auto* served = new ApplicationInterface(*this);
    if (!_bus.registerObject(appObjectPath(), served, QDBusConnection::ExportAllSlots)) {
        _problem = "the object path " + appObjectPath() + " is taken on this connection";
        return Role::alone;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        _bus.interface()->registerService(appId(), QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        // The object is removed whenever the name is not won, so a failed claim leaves nothing
        // exported.
        _bus.unregisterObject(appObjectPath());
        _problem = reply.error().message();
        return Role::alone;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        _bus.unregisterObject(appObjectPath());
        // Another process holds the name; handOver() reaches it, and _problem stays as it was.
        return Role::later;
    }
    return Role::first;
}

QDBusPendingCall SingleInstance::handOver(std::optional<DesktopAction> action,
                                          const QString& activationToken) const {
    QVariantMap platformData;
    if (!activationToken.isEmpty()) {
        // The same token goes under both keys, so tokenOf on the receiving side finds it whichever
        // key it reads first.
        platformData.insert("activation-token", activationToken);
        platformData.insert("desktop-startup-id", activationToken);
    }
    QDBusMessage call;
    if (action) {
        call = QDBusMessage::createMethodCall(appId(), appObjectPath(), kInterface,
                                              "ActivateAction");
        // ActivateAction takes (s, av, a{sv}): the action's name, an empty parameter list and the
        // platform data.
        call << QString::fromUtf8(infoOf(*action).name) << QVariantList() << platformData;
    } else {
        call = QDBusMessage::createMethodCall(appId(), appObjectPath(), kInterface, "Activate");
        call << platformData;
    }
    // Returns the pending call without waiting, so the caller chooses whether to block on the
    // reply.
    return _bus.asyncCall(call);
}

QString activationTokenFromEnvironment() {
    // XDG_ACTIVATION_TOKEN is checked first; an empty variable counts as unset.
    for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const QString token = qEnvironmentVariable(variable);
        if (!token.isEmpty()) {
            return token;
        }
    }
    return {};
}

}  // namespace brimloft

#include "single_instance.moc"
