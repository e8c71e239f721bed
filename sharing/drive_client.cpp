/*
 * Publishes a movie to Drive in three requests, each sent through the replaceable `send` hook. A
 * POST opens a resumable session, a PUT sends the file to the session address taken from the
 * Location header, and a POST grants read access to anyone with the link. The bearer token comes
 * from GoogleAuth before the first request. Any other status or a malformed answer throws, and
 * whatever earlier steps did stays done. The default `send` creates one QNetworkAccessManager,
 * owned by the publisher, on first use.
 */
#include "sharing/drive_client.h"

#include <QNetworkAccessManager>
#include <nlohmann/json.hpp>

#include "base/errors.h"

namespace brimloft {
namespace {

using Json = nlohmann::ordered_json;

QByteArray jsonBody(const Json& object) {
    return QByteArray::fromStdString(object.dump());
}

// Formats a failure, e.g. status 403 with body "x" gives "(403): x", so a message reads "Drive
// upload failed (403): x".
std::string statusText(const HttpResponse& response) {
    return "(" + std::to_string(response.status) + "): " + response.body;
}

// The session address carries the bearer token's upload; it must stay on the upload host.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

}  // namespace

DrivePublisher::DrivePublisher(GoogleAuth& auth) : _auth(auth) {
    // The manager is made on the first request, so a publisher whose `send` is replaced before use
    // never builds one.
    send = [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
        if (!_network) {
            _network = std::make_unique<QNetworkAccessManager>();
        }
        return sendHttp(*_network, std::move(request), noProgressLimit);
    };
}

DrivePublisher::~DrivePublisher() = default;

QCoro::Task<UploadResult> DrivePublisher::publishVideo(std::string path, std::string name) {
    // Awaited before any request, since it may refresh the token or run a browser sign-in first.
    const std::string token = co_await _auth.accessToken();
    const GoogleEndpoints& hosts = _auth.config().endpoints;
    const std::pair<QByteArray, QByteArray> bearer{"Authorization",
                                                   QByteArray::fromStdString("Bearer " + token)};
    const std::pair<QByteArray, QByteArray> jsonType{"Content-Type",
                                                     "application/json; charset=UTF-8"};

    Json metadata = Json::object();
    metadata["name"] = name;
    metadata["mimeType"] = "video/mp4";
    // fields=id,webViewLink asks Drive to put the id and link read further down into the final
    // upload answer.
    const QUrl sessionStart(QString::fromStdString(
        hosts.uploadHost + "/upload/drive/v3/files?uploadType=resumable&fields=id,webViewLink"));
    // Requests are built before each wait: GCC 12 miscompiles braced temporaries in co_await.
    HttpRequest start;
    start.method = QByteArrayLiteral("POST");
    start.url = sessionStart;
    start.headers = {bearer, jsonType};
    start.body = jsonBody(metadata);
    const HttpResponse session = co_await send(std::move(start));
    // Only 200 opens a session; the session address is looked up under the lowercase header name.
    if (session.status != 200) {
        throw StateError("Drive upload could not start " + statusText(session));
    }
    const auto location = session.headers.find("location");
    if (location == session.headers.end() || location->second.empty()) {
        throw StateError("Drive did not return an upload session.");
    }
    // Resolving against the start URL lets a relative Location work; an absolute one replaces the
    // start URL whole.
    const QUrl sessionAddress =
        sessionStart.resolved(QUrl(QString::fromStdString(location->second)));
    // A relative address always passes after resolving; an absolute one on another scheme, host or
    // port throws before the token is sent there.
    if (!sameOrigin(sessionAddress, sessionStart)) {
        throw StateError("Drive returned an upload session on another host.");
    }

    HttpRequest put;
    put.method = QByteArrayLiteral("PUT");
    put.url = sessionAddress;
    put.headers = {bearer, {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("video/mp4")}};
    put.bodyFile = path;
    const HttpResponse upload = co_await send(std::move(put));
    // Both 200 and 201 count as a finished upload; any other status throws.
    if (upload.status != 200 && upload.status != 201) {
        throw StateError("Drive upload failed " + statusText(upload));
    }
    Json uploaded;
    try {
        uploaded = Json::parse(upload.body);
    } catch (const Json::exception&) {
        throw FormatError("Drive's upload answer is not JSON.");
    }
    const auto id = uploaded.is_object() ? uploaded.find("id") : uploaded.end();
    // A missing, non-text or empty id fails here, after the file is already in Drive.
    if (!uploaded.is_object() || id == uploaded.end() || !id->is_string() ||
        id->get<std::string>().empty()) {
        throw FormatError("Drive's upload answer has no file \"id\".");
    }
    const std::string fileId = id->get<std::string>();

    Json permission = Json::object();
    permission["role"] = "reader";
    permission["type"] = "anyone";
    // Percent-encoded so the id stays one path segment in both the permissions URL and the
    // fallback viewer link.
    const QByteArray encodedId = QByteArray::fromStdString(fileId).toPercentEncoding();
    HttpRequest share;
    share.method = QByteArrayLiteral("POST");
    share.url = QUrl::fromEncoded(
        QByteArray::fromStdString(hosts.apiHost) + "/drive/v3/files/" + encodedId + "/permissions",
        QUrl::StrictMode);
    share.headers = {bearer, jsonType};
    share.body = jsonBody(permission);
    const HttpResponse shared = co_await send(std::move(share));
    // A failed share throws while the uploaded file stays in Drive without the new permission.
    if (shared.status != 200) {
        throw StateError("Could not create the share link " + statusText(shared));
    }

    const auto webViewLink = uploaded.find("webViewLink");
    std::string link;
    // Drive's own link wins; without it one is built, e.g. viewerHost + "/file/d/abc/view" for the
    // id "abc".
    if (webViewLink != uploaded.end() && webViewLink->is_string()) {
        link = webViewLink->get<std::string>();
    } else {
        link = hosts.viewerHost + "/file/d/" + encodedId.toStdString() + "/view";
    }
    co_return UploadResult{.id = fileId, .link = link};
}

}  // namespace brimloft
