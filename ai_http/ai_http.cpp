#include "ai_http/ai_http.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <memory>

#ifndef BRIMLOFT_ANTHROPIC_BASE_URL
#error "BRIMLOFT_ANTHROPIC_BASE_URL comes from the build (CMake cache variable of that name)"
#endif

namespace brimloft::kiv {
namespace {

// The charset named by a Content-Type value, lower case; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray parameter = part.trimmed();
        if (parameter.toLower().startsWith("charset=")) {
            return parameter.mid(8).trimmed().toLower().replace('"', "");
        }
    }
    return {};
}

// The body as UTF-8 text. A charset other than UTF-8 is converted when Qt knows it; bytes that are
// not valid in it become U+FFFD.
std::string decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            return QString(decoder.decode(body)).toStdString();
        }
    }
    return QString::fromUtf8(body).toStdString();
}

}  // namespace

QCoro::Task<AiHttpResponse> httpAiSend(AiHttpRequest request,
                                       std::chrono::milliseconds noProgressLimit) {
    QNetworkAccessManager manager;
    QNetworkRequest http(QUrl(QString::fromStdString(request.url)));
    for (const auto& [name, value] : request.headers) {
        http.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    http.setTransferTimeout(static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(noProgressLimit.count(), INT_MAX)));
    std::unique_ptr<QNetworkReply> reply(
        manager.post(http, QByteArray::fromStdString(request.body)));
    co_await qCoro(reply.get()).waitForFinished();

    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        const auto seconds = std::chrono::duration<double>(noProgressLimit).count();
        throw TimeoutError("The AI service sent nothing for " +
                           QString::number(seconds).toStdString() +
                           " s; the request was given up.");
    }
    // Qt numbers failures of the connection itself below 100; from there on it reports HTTP
    // statuses, which are answers. A reply cut off after its status line is a failed transfer,
    // not a short body.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (error == QNetworkReply::NoError || error >= 100)) {
        co_return AiHttpResponse{
            .statusCode = status.toInt(),
            .body = decodeBody(reply->readAll(), reply->rawHeader("content-type")),
        };
    }
    throw AiNetworkError(reply->errorString().toStdString());
}

AiServiceSettings AiServiceSettings::standard() {
    return AiServiceSettings{.baseUrl = BRIMLOFT_ANTHROPIC_BASE_URL};
}

std::optional<AiClient> aiClientOrNull(std::string_view key) {
    return aiClientOrNull(key, AiServiceSettings::standard());
}

std::optional<AiClient> aiClientOrNull(std::string_view key, const AiServiceSettings& settings) {
    const std::string trimmed =
        QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())).trimmed().toStdString();
    if (trimmed.empty()) {
        return std::nullopt;
    }
    const auto limit = settings.noProgressLimit;
    AiSend send = [limit](AiHttpRequest request) { return httpAiSend(std::move(request), limit); };
    return AiClient(
        AnthropicMessagesTransport(std::move(send), trimmed, settings.baseUrl, kAnthropicVersion),
        kAiModel, kAiMaxTokens, kAiMaxRetries, defaultBackoff(settings.sleep));
}

}  // namespace brimloft::kiv
