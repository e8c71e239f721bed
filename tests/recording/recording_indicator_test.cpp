// The indicator of a running take on the test display, over a scripted host: the tray icon's
// tooltip and menu, and the notice bar's line on whatever page is open.
#include "recording/ui/recording_indicator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLabel>
#include <QMenu>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include "app_core/prefs_store.h"
#include "app_shell/brimloft_app.h"
#include "app_shell/page_stack.h"
#include "base/system_shell.h"
#include "kiv_ui/notice_bar.h"
#include "recording/recorder_store.h"
#include "recording/ui/recorder_palette.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using test::settle;

class QuietShell : public SystemShell {
  public:
    bool open(const std::string&) override { return true; }
    void reveal(const std::string&) override {}
};

// The desktop's StatusNotifierWatcher as a panel with a tray runs it: it has a host and takes the
// items that register. It answers from a thread of its own, since the platform asks it with calls
// that block the UI thread.
class FakeTrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
  public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        const QMutexLocker lock(&_mutex);
        return _items;
    }

  public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        {
            const QMutexLocker lock(&_mutex);
            _items << service;
        }
        emit itemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void itemRegistered(const QString& service);

  private:
    mutable QMutex _mutex;
    QStringList _items;
};

class RecordingIndicatorTest : public ::testing::Test {
  protected:
    RecordingIndicatorTest() {
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
        host.answer("listSources", ChannelList{ChannelMap{
                                       {"kind", "display"}, {"id", 1}, {"label", "Display 1"}}});
        host.answer("sourceThumbnail", test::solidPng({360, 203}, Qt::darkCyan));
        host.answer("start", {});
        host.answer("resume", {});
        // The host's movie positions: the tests pause and scrap at 42 s.
        host.answer("pause", ChannelMap{{"atMs", 42000}});
        host.answer("scrap", ChannelMap{{"startMs", 32000}, {"endMs", 42000}});
        host.on("stop", [this](const ChannelValue&) -> ChannelValue {
            return ChannelMap{
                {"path", host.lastArguments("start").asMap().find("path")->asString()},
                {"durationMs", 42000},
                {"width", 640},
                {"height", 360}};
        });
    }
    // The indicator comes after whatever the desktop offers: the platform looks for a tray once.
    void SetUp() override {
        palette = new RecorderPalette(store, shell, {});
        window.pages().setHome(palette);
        indicator = std::make_unique<RecordingIndicator>(store, palette, [this] { ++raised; });
        window.show();
        test::runTask(store.init());
    }

    QAction* action(const char* name) {
        QAction* found = indicator->menu().findChild<QAction*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    kiv::NoticeBar* bar() { return kiv::NoticeBar::of(&window); }
    // What the notice bar shows, "" when it is hidden.
    std::string barText() {
        return bar()->isVisible() ? bar()->shownText().toStdString() : std::string();
    }
    std::string tip() { return indicator->tray().toolTip().toStdString(); }
    void startByHotkey() {
        test::runTask(host.callApp("hotkeyToggle"));
        ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::recording; }));
    }
    void tickTo(seconds recorded) {
        now = started + recorded;
        store.onTick();
    }

    test::TempHome home;
    WallTime started = sys_days{year{2026} / December / 17} + 9h;
    WallTime now = started;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}, [this] { return now; }};
    QuietShell shell;
    BrimloftApp window;
    RecorderPalette* palette = nullptr;
    int raised = 0;
    std::unique_ptr<RecordingIndicator> indicator;
};

TEST_F(RecordingIndicatorTest, TrayMenuDrivesTheTakeAndItsTooltipRunsWithIt) {
    EXPECT_FALSE(indicator->tray().isVisible()) << "no icon between takes";
    startByHotkey();
    EXPECT_TRUE(indicator->tray().isVisible());
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording \u00b7 00:00");
    tickTo(42s);
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording \u00b7 00:42");
    EXPECT_EQ(action("trayPause")->text(), "Pause");

    action("trayPause")->trigger();
    ASSERT_TRUE(settle([&] { return store.paused(); }));
    EXPECT_EQ(host.count("pause"), 1);
    EXPECT_EQ(tip(), "Brimloft \u2014 Recording paused \u00b7 00:42");
    EXPECT_EQ(action("trayPause")->text(), "Resume");
    EXPECT_FALSE(action("trayScrap")->isEnabled()) << "as the palette's scrap while paused";

    action("trayPause")->trigger();
    ASSERT_TRUE(settle([&] { return !store.paused(); }));
    EXPECT_EQ(host.count("resume"), 1);
    EXPECT_TRUE(action("trayScrap")->isEnabled());
    action("trayScrap")->trigger();
    ASSERT_TRUE(settle([&] { return store.scraps().size() == 1; }));
    EXPECT_EQ(store.scraps()[0], (ScrapRange{32000, 42000}));

    emit indicator->tray().activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(raised, 1) << "a click on the icon brings the window forward";

    test::ReplyGate& held = host.hold("stop");
    action("trayStop")->trigger();
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::saving; }));
    EXPECT_EQ(tip(), "Brimloft \u2014 Saving the take\u2026");
    for (const char* name : {"trayStop", "trayPause", "trayScrap"}) {
        EXPECT_FALSE(action(name)->isEnabled()) << name << " while the take is saved";
    }
    held.release();
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_EQ(host.count("stop"), 1);
    EXPECT_TRUE(store.savedPath().has_value());
    EXPECT_FALSE(indicator->tray().isVisible());
}

class TrayHostTest : public RecordingIndicatorTest {
  protected:
    void SetUp() override {
        watcher.moveToThread(&thread);
        thread.start();
        ASSERT_TRUE(connection.registerService("org.kde.StatusNotifierWatcher"));
        ASSERT_TRUE(connection.registerObject(
            "/StatusNotifierWatcher", &watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        RecordingIndicatorTest::SetUp();
    }
    void TearDown() override {
        // The name goes first: other tests on this bus must not ask a watcher that no longer
        // answers.
        connection.unregisterService("org.kde.StatusNotifierWatcher");
        connection.unregisterObject("/StatusNotifierWatcher");
        thread.quit();
        thread.wait();
    }

    // The item this process registered with the watcher, if any.
    std::optional<QString> ours() {
        for (const QString& service : watcher.items()) {
            if (connection.interface()->servicePid(service).value() ==
                QCoreApplication::applicationPid()) {
                return service;
            }
        }
        return std::nullopt;
    }
    // The item's tooltip text as the panel reads it from `service`; none when the item is gone.
    std::optional<QString> panelToolTip(const QString& service) {
        QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString("ToolTip");
        // The item answers from the UI thread, which runs while the reply is awaited.
        QDBusPendingCallWatcher call(connection.asyncCall(get));
        QSignalSpy finished(&call, &QDBusPendingCallWatcher::finished);
        EXPECT_TRUE(call.isFinished() || finished.wait(10000));
        const QDBusMessage reply = call.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return std::nullopt;
        }
        // (icon name, icon pictures, title, text)
        const QDBusArgument tooltip =
            reply.arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName;
        QString title;
        QString text;
        tooltip.beginStructure();
        tooltip >> iconName;
        tooltip.beginArray();
        while (!tooltip.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray pixels;
            tooltip.beginStructure();
            tooltip >> width >> height >> pixels;
            tooltip.endStructure();
        }
        tooltip.endArray();
        tooltip >> title >> text;
        tooltip.endStructure();
        return title + "|" + text;
    }

    FakeTrayWatcher watcher;
    QThread thread;
    // The panel's own connection, as another program's.
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "panel");
};

// On a desktop whose panel has a tray, the icon is an item of its own while the take runs, and
// leaves when the take is saved.
TEST_F(TrayHostTest, TheIconIsAStatusNotifierItemWhileTheTakeRuns) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    QSignalSpy registered(&watcher, &FakeTrayWatcher::itemRegistered);
    startByHotkey();
    // Tests beside this one may show icons of their own on the same bus: this process's is the
    // one to follow. It may have registered while the take was being started.
    std::optional<QString> service;
    for (int turn = 0; turn < 20 && !(service = ours()); ++turn) {
        registered.wait(500);
    }
    ASSERT_TRUE(service.has_value()) << "the icon registers when the take starts";
    tickTo(42s);
    const std::optional<QString> shown = panelToolTip(*service);
    ASSERT_TRUE(shown.has_value()) << "the panel reads the icon's tooltip";
    EXPECT_TRUE(shown->contains("Brimloft \u2014 Recording \u00b7 00:42")) << shown->toStdString();

    test::runTask(store.stopRecording());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_FALSE(panelToolTip(*service).has_value()) << "the item leaves with the take";
}

TEST_F(RecordingIndicatorTest, NoticeBarShowsTheTakeOnEveryPageButThePalette) {
    auto* library = new QLabel("another page");
    window.pages().push(library);
    EXPECT_EQ(barText(), "") << "nothing between takes";

    startByHotkey();
    EXPECT_EQ(barText(), "Recording \u00b7 00:00");
    tickTo(42s);
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");
    test::runTask(store.pauseToggle());
    EXPECT_EQ(barText(), "Recording paused \u00b7 00:42");
    test::runTask(store.pauseToggle());

    // The palette shows the running time itself.
    window.pages().pop();
    EXPECT_EQ(barText(), "");
    window.pages().push(new QLabel("the settings"));
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");

    // A notice of the page takes the line's place for its time, then the line is back.
    bar()->showNotice("Copied", milliseconds(30));
    EXPECT_EQ(barText(), "Copied");
    ASSERT_TRUE(settle([&] { return !bar()->isShowingNotice(); }));
    EXPECT_EQ(barText(), "Recording \u00b7 00:42");

    test::runTask(store.stopRecording());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(barText(), "") << "gone with the take";
}

}  // namespace
}  // namespace brimloft

#include "recording_indicator_test.moc"
