/*
 * Opens a screen cast through the desktop portal over D-Bus, as coroutines. open reads the
 * portal's properties, then openOnce runs CreateSession, SelectSources and Start through request,
 * which listens for each Request object's Response signal before calling, and ends with
 * OpenPipeWireRemote for the stream's descriptor. The result owns a PortalSession that closes the
 * session when destroyed, along with the node to read, its reported size and any restore token. A
 * refused attempt with a restore token is retried once without it.
 */
#include "host/wayland/screencast_portal.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

#include <atomic>

namespace brimloft::host {
namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";

// Tokens only need to differ within this process's connection.
QString freshToken(const char* prefix) {
    // One counter serves every prefix: in a fresh process openOnce's first tokens are brimloft_s1
    // for the session and brimloft_r2 for CreateSession's request.
    static std::atomic<int> counter{0};
    return QStringLiteral("brimloft_%1%2").arg(prefix).arg(++counter);
}

const char* const kMissingPortal =
    "the desktop has no screen-sharing portal: install xdg-desktop-portal and your desktop's "
    "portal (xdg-desktop-portal-gnome, xdg-desktop-portal-kde or xdg-desktop-portal-wlr), and "
    "PipeWire";

// Start's streams: each a node and its properties (a(ua{sv})).
struct SharedStream {
    std::uint32_t node = 0;
    int width = 0;
    int height = 0;
};

// Decodes the "streams" result; a value that is not a D-Bus argument gives an empty list, and a
// stream without a size keeps 0 by 0.
std::vector<SharedStream> sharedStreams(const QVariantMap& results) {
    std::vector<SharedStream> streams;
    const QVariant value = results.value(QStringLiteral("streams"));
    if (!value.canConvert<QDBusArgument>()) {
        return streams;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        SharedStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        const QVariant size = properties.value(QStringLiteral("size"));
        // "size" is a structure of two ints, width then height.
        if (size.canConvert<QDBusArgument>()) {
            const QDBusArgument pair = size.value<QDBusArgument>();
            pair.beginStructure();
            pair >> stream.width >> stream.height;
            pair.endStructure();
        }
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

}  // namespace

void PortalResponse::respond(uint code, const QVariantMap& results) {
    // Only the first Response counts, so listening on two paths cannot deliver two answers.
    if (_answered) {
        return;
    }
    _answered = true;
    _code = code;
    _results = results;
    emit arrived();
}

PortalSession::PortalSession(QDBusConnection bus, QString service, QString handle)
    : _bus(std::move(bus)), _service(std::move(service)), _handle(std::move(handle)) {}

PortalSession::~PortalSession() {
    // Nobody waits for the answer: the session ends either way once this connection goes.
    _bus.asyncCall(
        QDBusMessage::createMethodCall(_service, _handle, QString::fromLatin1(kSession), "Close"));
}

// quickAnswer bounds calls that need no user (properties, CreateSession, OpenPipeWireRemote);
// userAnswer bounds SelectSources and Start, which may show a dialog.
ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QString service,
                                   std::chrono::milliseconds quickAnswer,
                                   std::chrono::milliseconds userAnswer)
    : _bus(std::move(bus)),
      _service(std::move(service)),
      _quickAnswer(quickAnswer),
      _userAnswer(userAnswer) {}

QCoro::Task<PortalAbilities> ScreenCastPortal::abilities() {
    // A disconnected bus is reported as a missing portal before any call is made.
    if (!_bus.isConnected()) {
        throw PortalError(PortalError::Kind::missing,
                          "there is no session bus to reach the desktop's screen-sharing portal");
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        _service, QString::fromLatin1(kPortalPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call << QString::fromLatin1(kScreenCast);
    QDBusPendingCall pending = _bus.asyncCall(call, static_cast<int>(_quickAnswer.count()));
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw PortalError(PortalError::Kind::missing, kMissingPortal);
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().front());
    PortalAbilities abilities;
    abilities.version = properties.value(QStringLiteral("version")).toUInt();
    abilities.sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
    abilities.cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    // A version of 0 also covers a reply without that property, since toUInt gives 0 then.
    if (abilities.version == 0) {
        // The portal runs but no backend of this desktop serves screen casts.
        throw PortalError(PortalError::Kind::missing, kMissingPortal);
    }
    co_return abilities;
}

QCoro::Task<QVariantMap> ScreenCastPortal::request(QString method, QVariantList arguments,
                                                   QVariantMap options, PortalStep step,
                                                   std::chrono::milliseconds limit) {
    // The token decides the path the portal answers on, so it goes into the options as
    // handle_token, and the options go last among the arguments.
    const QString token = freshToken("r");
    options.insert(QStringLiteral("handle_token"), token);
    arguments.push_back(options);
    // Listen before calling: the answer may come before the call's own reply.
    auto response = std::make_unique<PortalResponse>();
    // The path is built from this connection's unique name, which lets the listener be attached
    // before the call is sent.
    const QString expected = requestPath(_bus.baseService(), token);
    const auto listen = [&](const QString& path) {
        _bus.connect(_service, path, QString::fromLatin1(kRequest), QStringLiteral("Response"),
                     response.get(), SLOT(respond(uint, QVariantMap)));
    };
    listen(expected);
    QDBusMessage call = QDBusMessage::createMethodCall(_service, QString::fromLatin1(kPortalPath),
                                                       QString::fromLatin1(kScreenCast), method);
    call.setArguments(arguments);
    QDBusPendingCall pending = _bus.asyncCall(call, static_cast<int>(_quickAnswer.count()));
    // The immediate reply carries only the Request object's path; the real result comes in its
    // Response signal.
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw PortalError(PortalError::Kind::refused,
                          "the desktop's screen-sharing portal failed: " +
                              reply.errorMessage().toStdString());
    }
    // Portals older than the token convention answer on a path of their own choosing.
    const QString path = qdbus_cast<QDBusObjectPath>(reply.arguments().front()).path();
    // When the portal names another path, both paths are listened on; PortalResponse keeps only
    // the first answer.
    if (!path.isEmpty() && path != expected) {
        listen(path);
    }
    // The answer may already have come while the reply was awaited, and then there is nothing to
    // wait for.
    if (!response->answered()) {
        co_await qCoro(response.get(), &PortalResponse::arrived, limit);
    }
    // The limit is shown in whole seconds: 120000 ms reads as "120 s".
    if (!response->answered()) {
        throw PortalError(PortalError::Kind::timedOut,
                          "the desktop's screen sharing did not answer within " +
                              std::to_string(limit.count() / 1000) + " s");
    }
    // A nonzero code throws here, so callers receive only successful results.
    checkResponse(response->code(), step);
    co_return response->results();
}

QCoro::Task<ScreenCast> ScreenCastPortal::open(ScreenCastRequest request) {
    const PortalAbilities abilities = co_await this->abilities();
    // The requested type must be among the portal's source types; asking for a window from a
    // display-only portal is refused up front.
    if ((abilities.sourceTypes & request.sourceType) == 0) {
        throw PortalError(PortalError::Kind::refused,
                          request.sourceType == portal::kWindow
                              ? "this desktop shares whole displays only"
                              : "this desktop does not share displays");
    }
    if (request.restoreToken.empty()) {
        co_return co_await openOnce(std::move(request), abilities);
    }
    try {
        // The request is copied, not moved, because the retry below still needs it.
        co_return co_await openOnce(request, abilities);
    } catch (const PortalError& error) {
        // Only a refusal is retried; a cancel, a timeout or a missing portal goes to the caller as
        // it stands.
        if (error.kind() != PortalError::Kind::refused) {
            throw;
        }
    }
    // The desktop no longer knows the token (its permission store was reset, the display is
    // gone): ask the user instead.
    request.restoreToken.clear();
    co_return co_await openOnce(std::move(request), abilities);
}

QCoro::Task<ScreenCast> ScreenCastPortal::openOnce(ScreenCastRequest request,
                                                   PortalAbilities abilities) {
    // GCC 12 mishandles string literals of Qt's kind inside a co_await's arguments: named first.
    const QString createSession = QString::fromLatin1("CreateSession");
    // session_handle_token names the session itself, apart from the request token that request
    // adds for the call.
    QVariantMap sessionOptions;
    sessionOptions.insert(QString::fromLatin1("session_handle_token"), freshToken("s"));
    const QVariantMap created = co_await this->request(createSession, {}, sessionOptions,
                                                       PortalStep::createSession, _quickAnswer);
    const std::optional<QString> handle = sessionHandle(created);
    if (!handle) {
        throw PortalError(PortalError::Kind::refused,
                          "the desktop opened no screen-sharing session");
    }
    ScreenCast cast;
    // Owned by cast from here on, so if any later step throws, the session is closed when cast is
    // destroyed.
    cast.session = std::make_unique<PortalSession>(_bus, _service, *handle);
    const QDBusObjectPath sessionPath(*handle);

    // One source only; the first of Start's streams is the one used.
    QVariantMap select{
        {QStringLiteral("types"), QVariant::fromValue<uint>(request.sourceType)},
        {QStringLiteral("multiple"), false},
    };
    // A portal that reports no cursor modes gets no cursor_mode option at all.
    if (abilities.cursorModes != 0) {
        select.insert(QStringLiteral("cursor_mode"),
                      QVariant::fromValue<uint>(
                          chooseCursorMode(abilities.cursorModes, request.showCursor)));
    }
    // Portals below version 4 get neither persist_mode nor restore_token.
    if (abilities.version >= portal::kRestoreVersion) {
        // Remembered until the user revokes it, so that the next take asks nothing.
        select.insert(QStringLiteral("persist_mode"), QVariant::fromValue<uint>(2));
        if (!request.restoreToken.empty()) {
            select.insert(QStringLiteral("restore_token"),
                          QString::fromStdString(request.restoreToken));
        }
    }
    const QString selectSources = QString::fromLatin1("SelectSources");
    const QVariantList selectArguments{QVariant::fromValue(sessionPath)};
    // SelectSources and Start may wait on the user's dialog, so they use the longer limit;
    // SelectSources' results are not needed.
    co_await this->request(selectSources, selectArguments, select, PortalStep::selectSources,
                           _userAnswer);
    const QString start = QString::fromLatin1("Start");
    // Start takes the session and a parent window, left empty.
    const QVariantList startArguments{QVariant::fromValue(sessionPath), QString()};
    const QVariantMap started = co_await this->request(start, startArguments, QVariantMap(),
                                                       PortalStep::start, _userAnswer);
    const std::vector<SharedStream> streams = sharedStreams(started);
    if (streams.empty()) {
        throw PortalError(PortalError::Kind::refused, "the desktop shared nothing");
    }
    // The size as the portal reports it; PipeWirePicture takes its pixel size from the negotiated
    // format instead.
    cast.node = streams.front().node;
    cast.logicalWidth = streams.front().width;
    cast.logicalHeight = streams.front().height;
    // An empty token means the desktop gave none, which open also treats as nothing to restore.
    cast.restoreToken = restoreToken(started).value_or("");

    QDBusMessage call = QDBusMessage::createMethodCall(
        _service, QString::fromLatin1(kPortalPath), QString::fromLatin1(kScreenCast),
        QStringLiteral("OpenPipeWireRemote"));
    // The session path and an empty options map; the reply's first argument is the descriptor.
    call << QVariant::fromValue(sessionPath) << QVariantMap();
    QDBusPendingCall pending = _bus.asyncCall(call, static_cast<int>(_quickAnswer.count()));
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw PortalError(PortalError::Kind::refused,
                          "the desktop did not hand over the screen's stream: " +
                              reply.errorMessage().toStdString());
    }
    const auto remote = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
    // The message's descriptor closes with it; the take keeps a copy of its own.
    cast.remote = OwnedFd(fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (!cast.remote.valid()) {
        throw PortalError(PortalError::Kind::refused,
                          "the desktop did not hand over the screen's stream");
    }
    co_return cast;
}

}  // namespace brimloft::host
