/*
 * Checks that DesktopShell reveals a file through a file-manager service on the session bus, falls
 * back to opening the file's folder, and hands local paths and web addresses to the desktop
 * through open. The fixture routes file and https URLs from QDesktopServices into a UrlCatcher, so
 * nothing reaches the real desktop. It can also start a private dbus-daemon and put its address in
 * DBUS_SESSION_BUS_ADDRESS before DesktopShell is made. A FakeFileManager exported on that bus
 * records the URIs it is asked to show, and TearDown removes the handlers and stops the daemon if
 * it still runs.
 */
#include "base/system_shell.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDesktopServices>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

namespace brimloft {
namespace {

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    // URIs from the latest ShowItems call; each call replaces the previous list rather than adding
    // to it.
    QStringList shown;
  public slots:
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) {
        shown = uris;
        emit showItemsCalled();
    }
  signals:
    void showItemsCalled();
};

// Receives what QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void handle(const QUrl& url) {
        opened.append(url);
        emit urlOpened();
    }
  signals:
    void urlOpened();
};

class SystemShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both schemes go to the same slot, so one ordered list shows whether a folder, a file or
        // a web address was opened.
        QDesktopServices::setUrlHandler("file", &catcher, "handle");
        QDesktopServices::setUrlHandler("https", &catcher, "handle");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("https");
        // Only the bus tests start the daemon; in the others the process was never started and
        // there is nothing to kill.
        if (bus.state() != QProcess::NotRunning) {
            bus.kill();
            bus.waitForFinished();
        }
    }
    // Starts a private bus and makes it this process's session bus.
    QString startPrivateBus() {
        // --print-address=1 writes the bus address to file descriptor 1, which is the QProcess's
        // standard output read just below.
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        EXPECT_TRUE(bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
        return address;
    }

    QProcess bus;
    UrlCatcher catcher;
    QTemporaryDir dir;
};

TEST_F(SystemShellTest, RevealAsksTheFileManagerToShowTheFile) {
    const QString address = startPrivateBus();
    FakeFileManager manager;
    // A separate named connection plays the file manager, so the service lives on the private bus,
    // apart from the connection DesktopShell opens.
    QDBusConnection service = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));
    ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager,
                                       QDBusConnection::ExportAllSlots));
    QSignalSpy called(&manager, &FakeFileManager::showItemsCalled);

    const QString movie = dir.path() + "/Brimloft 2025-02-03 at 09.05.07.mp4";
    DesktopShell().reveal(movie.toStdString());

    ASSERT_TRUE(called.wait(10000));
    // The file is sent as a single file URI, so the space and the dots in the name are carried in
    // URL form.
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(movie).toString()});
    // When the file manager answers, the folder fallback must not run as well.
    EXPECT_TRUE(catcher.opened.isEmpty());
}

// The private bus is running but nobody owns the file-manager name, so the call fails and reveal
// opens the containing folder, not the file.
TEST_F(SystemShellTest, RevealOpensTheFolderWhenNoFileManagerAnswers) {
    startPrivateBus();
    QSignalSpy opened(&catcher, &UrlCatcher::urlOpened);
    DesktopShell().reveal((dir.path() + "/take.mp4").toStdString());
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(SystemShellTest, RevealOpensTheFolderWithoutASessionBus) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    DesktopShell().reveal((dir.path() + "/take.mp4").toStdString());
    // Checked right after reveal returns with no waiting, so with no bus at all the fallback has
    // already run by then.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

TEST_F(SystemShellTest, OpenTakesPathsAndAddresses) {
    DesktopShell shell;
    // A plain path is turned into a file URL; a text with a scheme is passed on as an address.
    EXPECT_TRUE(shell.open((dir.path() + "/share/index.html").toStdString()));
    EXPECT_TRUE(shell.open("https://drive.google.com/file/d/abc/view"));
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl::fromLocalFile(dir.path() + "/share/index.html"),
                                           QUrl("https://drive.google.com/file/d/abc/view")}));
}

}  // namespace
}  // namespace brimloft

#include "system_shell_test.moc"
