/*
 * Decides whether the UI should be light or dark. start() installs an application-wide event
 * filter for palette changes, subscribes to the portal's SettingChanged signal and then sends an
 * asynchronous Read; both the signal and the Read answer go through _setPreference, which stores
 * the portal's value and has _update recompute the brightness. _update uses an explicit dark or
 * light preference and otherwise the palette, and emits brightnessChanged only when the result
 * differs from the last one. _changesSeen counts accepted change signals, so that a Read answer
 * arriving after a newer signal is ignored.
 */
#include "kiv_ui/appearance_watcher.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace brimloft::kiv {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read() wraps the value in one variant more than SettingChanged does; unwrap all of them.
std::optional<AppearanceWatcher::Preference> preferenceFrom(QVariant value) {
    // Loops to any depth of nesting; a value that is not a QDBusVariant passes through untouched.
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A non-number or anything above 2 gives nullopt, which _update treats like no preference and
    // answers from the palette; for example 1 gives Preference::dark and 0 gives Preference::none.
    if (!ok || number > 2) {
        return std::nullopt;
    }
    return static_cast<AppearanceWatcher::Preference>(number);
}

}  // namespace

Brightness brightnessOfPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

AppearanceWatcher::AppearanceWatcher(QObject* parent)
    : AppearanceWatcher(QDBusConnection::sessionBus(), parent) {}

AppearanceWatcher::AppearanceWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), _bus(bus) {
    // Taken from the palette at construction, so brightness() has a value before start() is
    // called.
    _brightness = brightnessOfPalette(QGuiApplication::palette());
}

void AppearanceWatcher::start() {
    // A second call would install the filter twice and subscribe again.
    if (_started) {
        return;
    }
    _started = true;
    // The platform palette is the fallback; keep up with it too.
    qApp->installEventFilter(this);
    if (!_bus.isConnected()) {
        // With no bus no preference is ever set, so this goes by the palette, and ready is still
        // emitted.
        _update();
        emit ready();
        return;
    }
    // Subscribe before reading, so that no change falls between the two.
    // Takes the whole message: Qt 6.4 cannot hook a slot with a QDBusVariant reference.
    _bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(_onSettingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    // Snapshot of the change counter, compared when the answer arrives.
    const int changesBefore = _changesSeen;
    auto* call = new QDBusPendingCallWatcher(_bus.asyncCall(read), this);
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, call, changesBefore](QDBusPendingCallWatcher*) {
                // deleteLater, not delete: this runs inside the watcher's own finished signal.
                call->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // A change signalled meanwhile is newer than this answer.
                if (!reply.isError() && _changesSeen == changesBefore) {
                    _setPreference(preferenceFrom(QVariant::fromValue(reply.value())));
                } else {
                    // On an error or a stale answer the stored preference is kept as it is
                    // (whatever a signal set, or nothing) and only the brightness is recomputed.
                    _update();
                }
                emit ready();
            });
}

void AppearanceWatcher::_onSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signal's three arguments are group, key and value; signals for other settings are
    // ignored and do not count as changes.
    if (arguments.size() != 3 || arguments[0].toString() != kGroup ||
        arguments[1].toString() != kKey) {
        return;
    }
    ++_changesSeen;
    _setPreference(preferenceFrom(arguments[2]));
}

void AppearanceWatcher::_setPreference(std::optional<Preference> preference) {
    _preference = preference;
    _update();
}

void AppearanceWatcher::_update() {
    Brightness next;
    // Comparing the optional with an enum value is false when it is empty, so both nullopt and
    // Preference::none fall through to the palette.
    if (_preference == Preference::dark) {
        next = Brightness::dark;
    } else if (_preference == Preference::light) {
        next = Brightness::light;
    } else {
        next = brightnessOfPalette(QGuiApplication::palette());
    }
    if (next != _brightness) {
        _brightness = next;
        emit brightnessChanged(next);
    }
}

bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event) {
    // Reacts only to the application object's palette change; the event is then passed on to the
    // base filter.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        _update();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace brimloft::kiv
