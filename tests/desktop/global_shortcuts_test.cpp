// The global shortcuts client against a stand-in for the desktop portal on a bus of the test's own:
// a desktop that binds the keys (some of them), one that lacks the interface or has an old one,
// and one that refuses.
#include "desktop/global_shortcuts.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QSignalSpy>

#include "tests/support/private_bus.h"

namespace brimloft {
// One entry of the portal's a(sa{sv}) lists of shortcuts.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}
}  // namespace brimloft
Q_DECLARE_METATYPE(brimloft::ShortcutEntry)

namespace brimloft {
namespace {

const QString kDesktopPath = "/org/freedesktop/portal/desktop";
const QString kShortcuts = "org.freedesktop.portal.GlobalShortcuts";

// The portal's GlobalShortcuts interface as a desktop serves it: each request answers on its own
// object, here before the call's reply, as a quick portal may.
class FakeShortcutsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
  public:
    explicit FakeShortcutsPortal(QDBusConnection bus) : _bus(std::move(bus)) {}

    uint portalVersion = 1;
    uint createCode = 0;
    uint bindCode = 0;
    // The keys this desktop gives, by shortcut id; an id not here is left without one.
    QMap<QString, QString> gives;
    // What the client asked for.
    QList<ShortcutEntry> asked;
    QString session;

    uint version() const { return portalVersion; }

    void sendSignal(const QString& name, const QVariantList& arguments) {
        QDBusMessage signal = QDBusMessage::createSignal(kDesktopPath, kShortcuts, name);
        signal.setArguments(arguments);
        _bus.send(signal);
    }
    void press(const QString& sessionPath, const QString& id) {
        sendSignal("Activated", {QVariant::fromValue(QDBusObjectPath(sessionPath)), id,
                                 QVariant::fromValue(quint64(1234)), QVariantMap()});
    }
    QVariant shortcutsGiven() const {
        QList<ShortcutEntry> given;
        for (const ShortcutEntry& entry : asked) {
            given.append({entry.id,
                          {{"description", entry.properties.value("description")},
                           {"trigger_description", gives.value(entry.id)}}});
        }
        return QVariant::fromValue(given);
    }

  public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        session = kDesktopPath + "/session/" + sender() + "/" +
                  options.value("session_handle_token").toString();
        return respond(options, createCode,
                       {{"session_handle", QVariant::fromValue(QDBusObjectPath(session))}});
    }
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& sessionPath,
                                  const QList<brimloft::ShortcutEntry>& shortcuts, const QString&,
                                  const QVariantMap& options) {
        if (sessionPath.path() != session) {
            sendErrorReply(QDBusError::InvalidArgs, "no such session");
            return {};
        }
        asked = shortcuts;
        return respond(options, bindCode, {{"shortcuts", shortcutsGiven()}});
    }

  private:
    QString sender() const { return message().service().mid(1).replace('.', '_'); }
    QDBusObjectPath respond(const QVariantMap& options, uint code, const QVariantMap& results) {
        const QString path = kDesktopPath + "/request/" + sender() + "/" +
                             options.value("handle_token").toString();
        QDBusMessage response =
            QDBusMessage::createSignal(path, "org.freedesktop.portal.Request", "Response");
        response << code << (code == 0 ? results : QVariantMap());
        _bus.send(response);
        return QDBusObjectPath(path);
    }

    QDBusConnection _bus;
};

// Hears the marker the portal sends after the signals under test: the bus keeps one sender's
// messages in order, so once it is heard every signal before it has been handled.
class Marker : public QObject {
    Q_OBJECT
  public slots:
    void heard() { emit arrived(); }
  signals:
    void arrived();
};

// A portal that has settings and nothing else.
class SettingsOnlyPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public slots:
    QDBusVariant Read(const QString&, const QString&) { return QDBusVariant(0u); }
};

class GlobalShortcutsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<QList<ShortcutEntry>>();
        ASSERT_FALSE(_bus.address().isEmpty()) << _bus.startError();
        _address = _bus.address();
        portalBus = QDBusConnection::connectToBus(_address, "portal");
        appBus = QDBusConnection::connectToBus(_address, "app");
        ASSERT_TRUE(portalBus.isConnected() && appBus.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("portal");
        QDBusConnection::disconnectFromBus("app");
    }
    void serve(QObject* portal) {
        ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(portalBus.registerObject(kDesktopPath, portal,
                                             QDBusConnection::ExportAllSlots |
                                                 QDBusConnection::ExportAllProperties));
    }
    // Starts the client and waits until it is done asking.
    static void startAndSettle(GlobalShortcuts& shortcuts) {
        QSignalSpy changed(&shortcuts, &GlobalShortcuts::stateChanged);
        shortcuts.start();
        while (shortcuts.state() == GlobalShortcuts::State::binding) {
            ASSERT_TRUE(changed.wait(10000)) << "the client never settled";
        }
    }

    // Returns once the app's connection has handled everything the portal sent so far.
    void flushSignals() {
        Marker marker;
        ASSERT_TRUE(appBus.connect(QString(), "/marker", "test.Marker", "Marker", &marker,
                                   SLOT(heard())));
        QSignalSpy arrived(&marker, &Marker::arrived);
        // Sent to the app's connection alone, so that it needs no match rule on the bus, which
        // could come after the signal.
        portalBus.send(QDBusMessage::createTargetedSignal(appBus.baseService(), "/marker",
                                                          "test.Marker", "Marker"));
        ASSERT_TRUE(arrived.wait(10000));
        appBus.disconnect(QString(), "/marker", "test.Marker", "Marker", &marker, SLOT(heard()));
    }

    QDBusConnection portalBus{"none"};
    QDBusConnection appBus{"none"};

  private:
    // The machine's portal stays out: nothing is started on this bus by name.
    test::PrivateBus _bus;
    QString _address;
};

TEST_F(GlobalShortcutsTest, BindsTheThreeActionsAndFollowsTheDesktopsKeysAndPresses) {
    FakeShortcutsPortal portal(portalBus);
    portal.gives = {{"toggle-recording", "Ctrl+Alt+R"}, {"toggle-pause", "Alt+Super+P"}};
    serve(&portal);
    GlobalShortcuts shortcuts(appBus);
    startAndSettle(shortcuts);
    ASSERT_EQ(shortcuts.state(), GlobalShortcuts::State::bound)
        << shortcuts.problem().toStdString();

    // The recorder's three actions, each with the default keys as the preferred trigger.
    ASSERT_EQ(portal.asked.size(), 3);
    const std::pair<const char*, const char*> expected[] = {
        {"toggle-recording", "ALT+LOGO+r"},
        {"toggle-pause", "ALT+LOGO+p"},
        {"scrap", "ALT+LOGO+BackSpace"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(portal.asked[i].id, expected[i].first);
        EXPECT_EQ(portal.asked[i].properties.value("preferred_trigger").toString(),
                  expected[i].second);
        EXPECT_FALSE(portal.asked[i].properties.value("description").toString().isEmpty());
    }
    // The keys the desktop reports; the one it left unbound is missing.
    const std::map<DesktopAction, QString> bound{{DesktopAction::toggleRecording, "Ctrl+Alt+R"},
                                                 {DesktopAction::togglePause, "Alt+Super+P"}};
    EXPECT_EQ(shortcuts.boundKeys(), bound);

    // Presses in this session arrive as actions; another session's, an unknown id's and an
    // action that is no shortcut do not.
    QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
    portal.press(portal.session + "x", "toggle-recording");
    portal.press(portal.session, "rm -rf");
    portal.press(portal.session, "library");
    portal.press(portal.session, "toggle-pause");
    ASSERT_TRUE(activated.wait(10000));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).value<DesktopAction>(), DesktopAction::togglePause);

    // The user rebinds in the desktop's settings.
    QSignalSpy changed(&shortcuts, &GlobalShortcuts::stateChanged);
    portal.gives = {{"scrap", "Ctrl+Shift+BackSpace"}};
    portal.sendSignal("ShortcutsChanged",
                      {QVariant::fromValue(QDBusObjectPath(portal.session)),
                       portal.shortcutsGiven()});
    ASSERT_TRUE(changed.wait(10000));
    const std::map<DesktopAction, QString> rebound{{DesktopAction::scrap, "Ctrl+Shift+BackSpace"}};
    EXPECT_EQ(shortcuts.boundKeys(), rebound);
}

TEST_F(GlobalShortcutsTest, ADesktopWithoutTheInterfaceOrThatRefusesLeavesTheKeysToTheUser) {
    using State = GlobalShortcuts::State;
    struct Desktop {
        const char* what;
        std::function<QObject*(QDBusConnection)> portal;  // none: nobody owns the portal's name
        State state;
    };
    const auto fake = [](uint version, uint createCode, uint bindCode) {
        return [=](QDBusConnection bus) {
            auto* portal = new FakeShortcutsPortal(bus);
            portal->portalVersion = version;
            portal->createCode = createCode;
            portal->bindCode = bindCode;
            portal->gives = {{"toggle-recording", "Alt+Super+R"}};
            return static_cast<QObject*>(portal);
        };
    };
    const Desktop desktops[] = {
        {"no portal", nullptr, State::unavailable},
        {"a portal without the interface",
         [](QDBusConnection) { return static_cast<QObject*>(new SettingsOnlyPortal); },
         State::unavailable},
        {"an interface too old", fake(0, 0, 0), State::unavailable},
        {"a session refused", fake(1, 2, 0), State::refused},
        {"the user declines the keys", fake(1, 0, 1), State::refused},
    };
    for (const Desktop& desktop : desktops) {
        SCOPED_TRACE(desktop.what);
        std::unique_ptr<QObject> portal;
        if (desktop.portal) {
            portal.reset(desktop.portal(portalBus));
            serve(portal.get());
        }
        GlobalShortcuts shortcuts(appBus);
        startAndSettle(shortcuts);
        EXPECT_EQ(shortcuts.state(), desktop.state);
        EXPECT_FALSE(shortcuts.problem().isEmpty());
        EXPECT_TRUE(shortcuts.boundKeys().empty());
        auto* shortcutsPortal = dynamic_cast<FakeShortcutsPortal*>(portal.get());
        if (shortcutsPortal && !shortcutsPortal->session.isEmpty()) {
            // A press the desktop sends anyway reaches nothing.
            QSignalSpy activated(&shortcuts, &GlobalShortcuts::activated);
            shortcutsPortal->press(shortcutsPortal->session, "toggle-recording");
            flushSignals();
            EXPECT_EQ(activated.count(), 0);
        }
        portalBus.unregisterObject(kDesktopPath);
        portalBus.unregisterService("org.freedesktop.portal.Desktop");
    }
}

}  // namespace
}  // namespace brimloft

#include "global_shortcuts_test.moc"
