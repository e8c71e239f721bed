// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) over the session bus:
// CreateSession, SelectSources, Start and OpenPipeWireRemote, each request answered through its
// Response signal within a time limit. The desktop asks the user what to share, unless a restore
// token from an earlier start lets it share the same thing again. UI thread: the calls wait
// without blocking it, and every failure is a PortalError with words for the user.
#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/wayland/owned_fd.h"
#include "host/wayland/portal_replies.h"

namespace brimloft::host {

// What the desktop's portal can share.
struct PortalAbilities {
    std::uint32_t version = 0;
    std::uint32_t sourceTypes = 0;  // portal::kMonitor | portal::kWindow
    std::uint32_t cursorModes = 0;  // portal::kCursor…
};

// An open screen-cast session; closing it (with its owner) ends its stream.
class PortalSession {
  public:
    PortalSession(QDBusConnection bus, QString service, QString handle);
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;
    const QString& handle() const { return _handle; }

  private:
    QDBusConnection _bus;
    QString _service;
    QString _handle;
};

struct ScreenCastRequest {
    std::uint32_t sourceType = portal::kMonitor;
    std::string restoreToken;  // empty: the desktop asks
    bool showCursor = true;
};

// A stream the desktop shares: its PipeWire remote and node, the size the portal reports (in the
// desktop's logical pixels, 0 when it says none), and the token that shares it again.
struct ScreenCast {
    std::unique_ptr<PortalSession> session;
    OwnedFd remote;
    std::uint32_t node = 0;
    int logicalWidth = 0;
    int logicalHeight = 0;
    std::string restoreToken;  // empty when the desktop gave none
};

// Receives one Request's Response signal.
class PortalResponse : public QObject {
    Q_OBJECT
  public:
    bool answered() const { return _answered; }
    std::uint32_t code() const { return _code; }
    const QVariantMap& results() const { return _results; }

  public slots:
    void respond(uint code, const QVariantMap& results);

  signals:
    void arrived();

  private:
    bool _answered = false;
    std::uint32_t _code = 0;
    QVariantMap _results;
};

class ScreenCastPortal {
  public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";

    // `service` names the portal on `bus` (tests put a portal of their own there). A request with
    // no dialog must answer within `quickAnswer`; Start, where the user chooses, within
    // `userAnswer`.
    explicit ScreenCastPortal(QDBusConnection bus = QDBusConnection::sessionBus(),
                              QString service = kService,
                              std::chrono::milliseconds quickAnswer = std::chrono::seconds(20),
                              std::chrono::milliseconds userAnswer = std::chrono::minutes(5));

    // Throws PortalError (missing) when the bus has no portal that shares the screen.
    QCoro::Task<PortalAbilities> abilities();
    // Opens a session and shares what the user (or the restore token) chooses. A token the
    // desktop refuses is dropped and the user asked instead.
    QCoro::Task<ScreenCast> open(ScreenCastRequest request);

  private:
    QCoro::Task<ScreenCast> openOnce(ScreenCastRequest request, PortalAbilities abilities);
    // Calls `method` with `arguments` (the options last, with a fresh handle token) and waits for
    // its Response; the results, or a PortalError.
    QCoro::Task<QVariantMap> request(QString method, QVariantList arguments, QVariantMap options,
                                     PortalStep step, std::chrono::milliseconds limit);

    QDBusConnection _bus;
    QString _service;
    std::chrono::milliseconds _quickAnswer;
    std::chrono::milliseconds _userAnswer;
};

}  // namespace brimloft::host
