/*
 * Hands paths and addresses to the desktop through Qt and the session D-Bus. open turns its text
 * into a URL and passes it to QDesktopServices. reveal asks the FileManager1 service to select the
 * file, and opens the file's folder instead when the bus is not connected or the call comes back
 * with an error. Both resolve a relative path against the working directory.
 */
#include "base/system_shell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace brimloft {
namespace {

QUrl urlFor(const std::string& pathOrUrl) {
    const QString text = QString::fromStdString(pathOrUrl);
    const QUrl url(text, QUrl::StrictMode);
    // A scheme of one letter would be a drive letter, which does not occur here; a scheme of two or
    // more letters marks an address rather than a path.
    if (url.isValid() && url.scheme().size() > 1) {
        return url;
    }
    return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

}  // namespace

bool DesktopShell::open(const std::string& pathOrUrl) {
    return QDesktopServices::openUrl(urlFor(pathOrUrl));
}

void DesktopShell::reveal(const std::string& path) {
    const QString absolute = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of item URIs, here just the file, and then a string, sent empty.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // The call is asynchronous so the UI thread never waits on the file manager; the watcher
    // deletes itself with deleteLater once the reply or error arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [folder](QDBusPendingCallWatcher* w) {
                         if (w->isError()) {
                             QDesktopServices::openUrl(folder);
                         }
                         w->deleteLater();
                     });
}

}  // namespace brimloft
