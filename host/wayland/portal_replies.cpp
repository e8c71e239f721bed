/*
 * Turns the ScreenCast portal's raw answers into paths, cursor modes, handles and errors without
 * touching the bus; each function maps its input to a result or throws PortalError.
 */
#include "host/wayland/portal_replies.h"

#include <QDBusObjectPath>

namespace brimloft::host {

QString requestPath(const QString& uniqueName, const QString& token) {
    // The unique name loses its leading colon and its dots become underscores: ":1.7" with token
    // "brimloft_r3" gives .../request/1_7/brimloft_r3.
    QString sender = uniqueName.startsWith(':') ? uniqueName.mid(1) : uniqueName;
    sender.replace('.', '_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + '/' + token;
}

void checkResponse(std::uint32_t code, PortalStep step) {
    if (code == 0) {
        return;
    }
    // 1 is the user's cancel; any other nonzero code is a refusal worded by the step at which it
    // came.
    if (code == 1) {
        throw PortalError(PortalError::Kind::cancelled,
                          "the sharing dialog was cancelled");
    }
    switch (step) {
        case PortalStep::createSession:
            throw PortalError(PortalError::Kind::refused,
                              "the desktop refused to open a screen-sharing session");
        case PortalStep::selectSources:
            throw PortalError(PortalError::Kind::refused,
                              "the desktop refused to share what was asked for");
        case PortalStep::start:
            break;
    }
    throw PortalError(PortalError::Kind::refused, "the desktop refused to share the screen");
}

std::uint32_t chooseCursorMode(std::uint32_t available, bool showCursor) {
    // Embedded is chosen only when asked for and offered; metadata mode is never chosen.
    if (showCursor && (available & portal::kCursorEmbedded) != 0) {
        return portal::kCursorEmbedded;
    }
    // Every portal offers hidden; one that reports no modes at all (version 1) takes it too.
    return portal::kCursorHidden;
}

std::optional<QString> sessionHandle(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("session_handle"));
    // Only a value stored as an object path is read as one; any other value is taken as text, and
    // an empty or absent one gives none.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    const QString text = value.toString();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> restoreToken(const QVariantMap& results) {
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    if (token.isEmpty()) {
        return std::nullopt;
    }
    return token.toStdString();
}

}  // namespace brimloft::host
