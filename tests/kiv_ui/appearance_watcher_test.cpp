#include "kiv_ui/appearance_watcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>

#include "kiv_ui/cross_fade.h"
#include "kiv_ui/switch.h"
#include "themed_window.h"

namespace brimloft::kiv {
namespace {

// Stands in for the desktop portal's settings interface on a private bus.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
  public:
    uint colorScheme = 0;
    int reads = 0;

    void change(uint value) {
        colorScheme = value;
        emit SettingChanged("org.freedesktop.appearance", "color-scheme",
                            QDBusVariant(QVariant::fromValue(value)));
    }

  public slots:
    // Like the real portal, Read wraps the value in a second variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group == "org.freedesktop.appearance" && key == "color-scheme") {
            return QDBusVariant(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme))));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(QString()))));
    }

  signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

QPalette paletteWithWindow(const QColor& window) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
}

class AppearanceWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        _platformPalette = QApplication::palette();
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForReadyRead(10000)) << "dbus-daemon did not start";
        address = QString::fromUtf8(bus.readLine()).trimmed();
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus("portal");
        QDBusConnection::disconnectFromBus("app");
        bus.kill();
        bus.waitForFinished();
        QApplication::setPalette(_platformPalette);
    }
    // Puts the fake portal on the bus under the portal's well-known name.
    void startPortal(uint colorScheme) {
        portal.colorScheme = colorScheme;
        QDBusConnection service = QDBusConnection::connectToBus(address, "portal");
        ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(service.registerObject(
            "/org/freedesktop/portal/desktop", &portal,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    }
    QDBusConnection appBus() { return QDBusConnection::connectToBus(address, "app"); }

    QProcess bus;
    QString address;
    FakePortal portal;

  private:
    QPalette _platformPalette;
};

TEST_F(AppearanceWatcherTest, ReadsThePortalAndFollowsItsChangesLive) {
    QApplication::setPalette(paletteWithWindow(Qt::white));
    startPortal(1);
    AppearanceWatcher watcher(appBus());
    QSignalSpy ready(&watcher, &AppearanceWatcher::ready);
    QSignalSpy changed(&watcher, &AppearanceWatcher::brightnessChanged);
    watcher.start();
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(watcher.brightness(), Brightness::dark);
    EXPECT_EQ(watcher.preference(), AppearanceWatcher::Preference::dark);

    portal.change(2);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(changed.last()[0].value<Brightness>(), Brightness::light);
    EXPECT_EQ(watcher.brightness(), Brightness::light);
}

TEST_F(AppearanceWatcherTest, NoPreferenceAndOtherSettingsDeferToThePlatformPalette) {
    QApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x20)));
    startPortal(2);
    AppearanceWatcher watcher(appBus());
    QSignalSpy ready(&watcher, &AppearanceWatcher::ready);
    QSignalSpy changed(&watcher, &AppearanceWatcher::brightnessChanged);
    watcher.start();
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_EQ(watcher.brightness(), Brightness::light);  // the portal outranks the palette
    changed.clear();

    // Another key of the same group changes nothing.
    emit portal.SettingChanged("org.freedesktop.appearance", "accent-color",
                               QDBusVariant(QVariant::fromValue(1u)));
    portal.change(0);  // "no preference": the dark platform palette decides
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(watcher.brightness(), Brightness::dark);
    EXPECT_EQ(watcher.preference(), AppearanceWatcher::Preference::none);
}

TEST_F(AppearanceWatcherTest, WithoutAPortalThePlatformPaletteDecidesAndIsFollowed) {
    QApplication::setPalette(paletteWithWindow(QColor(0x18, 0x18, 0x18)));
    AppearanceWatcher watcher(appBus());  // nobody owns the portal's name on this bus
    QSignalSpy ready(&watcher, &AppearanceWatcher::ready);
    QSignalSpy changed(&watcher, &AppearanceWatcher::brightnessChanged);
    watcher.start();
    ASSERT_TRUE(ready.wait(5000));
    EXPECT_FALSE(watcher.preference().has_value());
    EXPECT_EQ(watcher.brightness(), Brightness::dark);

    QApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(watcher.brightness(), Brightness::light);
}

TEST_F(AppearanceWatcherTest, AThemedWindowSwitchesLiveWithACrossFade) {
    QApplication::setPalette(paletteWithWindow(Qt::white));
    startPortal(2);
    test::ThemedWindow t(Brightness::light);
    auto* toggle = new Switch();
    toggle->setChecked(true);
    t.layout->addWidget(toggle);
    t.layout->addStretch();
    ASSERT_TRUE(t.show());

    AppearanceWatcher watcher(appBus());
    QSignalSpy ready(&watcher, &AppearanceWatcher::ready);
    watcher.start();
    ASSERT_TRUE(ready.wait(5000));
    followAppearance(&watcher, t.scope, &brimloftTheme);
    const auto trackColour = [&] {
        return test::ThemedWindow::pixel(t.snapshot(), toggle, QPoint(6, 16));
    };
    EXPECT_EQ(trackColour(), toQColor(0xFFC13A2A));

    QSignalSpy themeChanged(t.scope, &ThemeScope::changed);
    portal.change(1);
    ASSERT_TRUE(themeChanged.wait(5000));
    EXPECT_EQ(t.scope->theme().brightness(), Brightness::dark);
    // The old look fades out over the new one, then the overlay goes away.
    auto* overlay = t.window.findChild<QWidget*>("kivCrossFade");
    ASSERT_NE(overlay, nullptr);
    QSignalSpy overlayGone(overlay, &QObject::destroyed);
    ASSERT_TRUE(overlayGone.wait(5000));
    EXPECT_EQ(trackColour(), toQColor(0xFFE25848));
    EXPECT_EQ(t.snapshot().pixelColor(1, 1), toQColor(0xFF15181B));
}

}  // namespace
}  // namespace brimloft::kiv

#include "appearance_watcher_test.moc"
