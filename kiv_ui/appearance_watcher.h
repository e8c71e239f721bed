// Follows the desktop's light or dark preference: reads the XDG desktop portal's
// "org.freedesktop.appearance" "color-scheme" setting over D-Bus and listens for changes, and
// where there is no portal (or it states no preference) goes by the platform palette's lightness.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <optional>

#include "kiv_ui/color_scheme.h"

namespace brimloft::kiv {

class AppearanceWatcher : public QObject {
    Q_OBJECT
  public:
    // The portal's values of "color-scheme".
    enum class Preference : uint { none = 0, dark = 1, light = 2 };

    // Watches the portal on the session bus.
    explicit AppearanceWatcher(QObject* parent = nullptr);
    // Watches the portal on the given bus (tests pass a private one).
    explicit AppearanceWatcher(const QDBusConnection& bus, QObject* parent = nullptr);

    // Subscribes to changes and asks the portal for the current value. Until the answer comes
    // in, brightness() follows the platform palette.
    void start();

    Brightness brightness() const { return _brightness; }
    // The portal's last word, if it has spoken.
    std::optional<Preference> preference() const { return _preference; }

  signals:
    void brightnessChanged(kiv::Brightness brightness);
    // The portal answered the first read, or failed to (there is no portal).
    void ready();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    void _onSettingChanged(const QDBusMessage& message);

  private:
    void _setPreference(std::optional<Preference> preference);
    void _update();

    QDBusConnection _bus;
    std::optional<Preference> _preference;
    Brightness _brightness = Brightness::light;
    int _changesSeen = 0;
    bool _started = false;
};

// The brightness a palette stands for: dark when its window colour is darker than mid grey.
Brightness brightnessOfPalette(const QPalette& palette);

}  // namespace brimloft::kiv
