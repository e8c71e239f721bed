#include "tests/support/messages_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace brimloft::test {
namespace {

using Json = nlohmann::ordered_json;

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 413:
            return "Request Entity Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        case 529:
            return "Overloaded";
        default:
            return "Status";
    }
}

constexpr const char* kBufferProperty = "messagesServerBuffer";

}  // namespace

QByteArray SeenRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

MessagesAnswer MessagesAnswer::message(const std::vector<std::string>& contentBlocks,
                                       const std::string& stopReason,
                                       std::optional<std::string> refusalCategory) {
    Json content = Json::array();
    for (const std::string& block : contentBlocks) {
        content.push_back(Json::parse(block));
    }
    Json reply = Json::object();
    reply["id"] = "msg_01TestReply";
    reply["type"] = "message";
    reply["role"] = "assistant";
    reply["model"] = "claude-opus-4-8";
    reply["content"] = std::move(content);
    reply["stop_reason"] = stopReason;
    reply["stop_sequence"] = nullptr;
    if (refusalCategory) {
        reply["stop_details"] = Json{{"type", "refusal"}, {"category", *refusalCategory}};
    }
    reply["usage"] = Json{{"input_tokens", 412},
                          {"cache_creation_input_tokens", 0},
                          {"cache_read_input_tokens", 0},
                          {"output_tokens", 96}};
    return MessagesAnswer{.body = QByteArray::fromStdString(reply.dump())};
}

std::string MessagesAnswer::textBlock(const std::string& text) {
    return Json{{"type", "text"}, {"text", text}}.dump();
}

MessagesAnswer MessagesAnswer::text(const std::string& text, const std::string& stopReason) {
    return message({textBlock(text)}, stopReason);
}

MessagesAnswer MessagesAnswer::refusal(std::optional<std::string> category) {
    return message({}, "refusal", std::move(category));
}

MessagesAnswer MessagesAnswer::error(int status, const std::string& type,
                                     const std::string& message) {
    const Json body = {{"type", "error"},
                       {"error", {{"type", type}, {"message", message}}},
                       {"request_id", "req_011TestError"}};
    return MessagesAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

MessagesAnswer MessagesAnswer::raw(int status, QByteArray contentType, QByteArray body) {
    return MessagesAnswer{
        .status = status, .contentType = std::move(contentType), .body = std::move(body)};
}

MessagesAnswer MessagesAnswer::silence() {
    return MessagesAnswer{.hang = true};
}

MessagesAnswer MessagesAnswer::cutOff(MessagesAnswer answer) {
    answer.cutShort = true;
    return answer;
}

MessagesServer::MessagesServer(std::string apiKey) : _apiKey(std::move(apiKey)) {
    if (!_server.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("cannot listen on 127.0.0.1: " +
                                 _server.errorString().toStdString());
    }
    connect(&_server, &QTcpServer::newConnection, this, &MessagesServer::_onConnection);
}

MessagesServer::~MessagesServer() {
    _server.close();
}

std::string MessagesServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(_server.serverPort());
}

void MessagesServer::enqueue(MessagesAnswer answer) {
    _script.push_back(std::move(answer));
}

int MessagesServer::openConnections() const {
    int open = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            ++open;
        }
    }
    return open;
}

void MessagesServer::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void MessagesServer::_onReadable(QTcpSocket* socket) {
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
    // Several requests may arrive on one kept-alive connection; take each complete one.
    while (true) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            break;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        SeenRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype length = 0;
        for (qsizetype index = 1; index < lines.size(); ++index) {
            const QByteArray line = lines[index].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
                length = value.toLongLong();
            }
            request.headers.emplace_back(name, value);
        }
        if (buffer.size() < headEnd + 4 + length) {
            break;
        }
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        _handle(socket, std::move(request));
    }
    socket->setProperty(kBufferProperty, buffer);
}

void MessagesServer::_handle(QTcpSocket* socket, SeenRequest request) {
    const int number = static_cast<int>(_requests.size()) + 1;
    MessagesAnswer answer;
    // The service's own refusals come before any scripted reply.
    if (request.target != "/v1/messages") {
        answer = MessagesAnswer::error(404, "not_found_error", "Not Found");
    } else if (request.method != "POST") {
        answer = MessagesAnswer::error(405, "invalid_request_error", "Method Not Allowed");
    } else if (request.header("x-api-key").toStdString() != _apiKey) {
        answer = MessagesAnswer::error(401, "authentication_error", "invalid x-api-key");
    } else if (request.header("anthropic-version").isEmpty()) {
        answer = MessagesAnswer::error(400, "invalid_request_error",
                                       "anthropic-version: header is required");
    } else if (!Json::accept(request.body.toStdString())) {
        answer = MessagesAnswer::error(400, "invalid_request_error",
                                       "There was an error parsing the body of your request.");
    } else if (_script.empty()) {
        answer = MessagesAnswer::error(500, "api_error", "no scripted answer left");
    } else {
        answer = std::move(_script.front());
        _script.pop_front();
    }
    _requests.push_back(std::move(request));
    if (!answer.hang) {
        _send(socket, answer, number);
    }
    emit requestReceived();
}

void MessagesServer::_send(QTcpSocket* socket, const MessagesAnswer& answer, int requestNumber) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " " +
                      reasonPhrase(answer.status) + "\r\n";
    head += "content-type: " + answer.contentType + "\r\n";
    head += "content-length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "request-id: req_011Test" + QByteArray::number(requestNumber) + "\r\n";
    for (const auto& [name, value] : answer.extraHeaders) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (answer.cutShort) {
        socket->write(head + answer.body.left(answer.body.size() / 2));
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    socket->write(head + answer.body);
    socket->flush();
}

}  // namespace brimloft::test
