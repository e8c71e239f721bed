/*
 * Builds a Qt request from an HttpRequest, sends it with a body taken from a file, from memory, or
 * none, and waits for the reply. It then turns the reply into an HttpResponse, or into an error
 * whose text is built from the address with its query, fragment and user info cut off. The body
 * file and the reply are locals of the coroutine. The reply's deleter aborts a transfer still
 * running before the file closes. formEncode builds an application/x-www-form-urlencoded body from
 * ordered pairs.
 */
#include "sharing/http_client.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#include "base/errors.h"

namespace brimloft {
namespace {

// A reply still running when its task is dropped is aborted first, so it stops reading the body
// file that is about to close.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply->isRunning()) {
            reply->abort();
        }
        reply->deleteLater();
    }
};

// The address as it may appear in an error text: the query can hold an upload session's id.
QString safeAddress(const QUrl& url) {
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

}  // namespace

QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request,
                                   std::chrono::milliseconds noProgressLimit) {
    QNetworkRequest wire(request.url);
    // A 3xx answer comes back as a response with its own status instead of being followed.
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    // Nothing the answer holds is written to Qt's cache.
    wire.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt's transfer timeout counts only the time since bytes last moved, so it acts as the
    // no-progress limit, not a total limit.
    wire.setTransferTimeout(static_cast<int>(noProgressLimit.count()));
    for (const auto& [name, value] : request.headers) {
        wire.setRawHeader(name, value);
    }

    // The reply is declared after the file, so it is destroyed first: its deleter aborts the
    // transfer while the file is still open.
    std::unique_ptr<QFile> file;
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (request.bodyFile) {
        file = std::make_unique<QFile>(QString::fromStdString(*request.bodyFile));
        if (!file->open(QIODevice::ReadOnly)) {
            throw FileError("Cannot open \"" + *request.bodyFile +
                            "\": " + file->errorString().toStdString());
        }
        // The file's size goes out as the content length, so Qt can stream the file instead of
        // buffering it.
        wire.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        reply.reset(network.sendCustomRequest(wire, request.method, file.get()));
    } else if (request.body) {
        wire.setHeader(QNetworkRequest::ContentLengthHeader, request.body->size());
        reply.reset(network.sendCustomRequest(wire, request.method, *request.body));
    } else {
        reply.reset(network.sendCustomRequest(wire, request.method));
    }

    co_await qCoro(reply.get()).waitForFinished();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status, even 500, means an answer came and falls through to become a response; no
    // status means no answer arrived at all.
    if (!status.isValid()) {
        const QString address = safeAddress(request.url);
        // Either code is reported as the no-progress limit running out.
        if (reply->error() == QNetworkReply::TimeoutError ||
            reply->error() == QNetworkReply::OperationCanceledError) {
            const auto ms = noProgressLimit.count();
            // For example, 120000 ms reads "120 s" and 1500 ms reads "1500 ms".
            const std::string limit =
                ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
            throw TimeoutError("No progress for " + limit + " from " + address.toStdString() +
                               "; the request was given up.");
        }
        QString reason = reply->errorString();
        // Qt's error text can quote the full address with its query, so it is swapped for the
        // shortened one.
        reason.replace(request.url.toString(), address);
        throw Error("Network request to " + address.toStdString() +
                    " failed: " + reason.toStdString());
    }

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        // Names are lowercased so lookups do not depend on the server's casing; a header that
        // repeats keeps only its last value.
        response.headers[name.toLower().toStdString()] = value.toStdString();
    }
    response.body = reply->readAll().toStdString();
    co_return response;
}

// Percent-encodes everything but unreserved bytes, a space included, so ("a b", "x&y") gives
// "a%20b=x%26y". An empty list gives empty bytes.
QByteArray formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    QByteArray encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.isEmpty()) {
            encoded += '&';
        }
        encoded += QByteArray::fromStdString(name).toPercentEncoding();
        encoded += '=';
        encoded += QByteArray::fromStdString(value).toPercentEncoding();
    }
    return encoded;
}

}  // namespace brimloft
