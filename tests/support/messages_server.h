// A loopback stand-in for the Anthropic Messages API: an HTTP/1.1 server on 127.0.0.1 that checks
// requests as the service does (path, method, key, version header, JSON body) and answers each
// well-formed one with the next scripted reply (a message with content blocks and a stop reason,
// a refusal, an API error, a raw body, or no answer at all). UI thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpSocket;

namespace brimloft::test {

// A request as it arrived.
struct SeenRequest {
    QByteArray method;
    QByteArray target;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names as sent, in order
    QByteArray body{};

    // The first value of a header, by name regardless of case; empty when missing.
    QByteArray header(const QByteArray& name) const;
};

// One scripted reply.
struct MessagesAnswer {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body{};
    std::vector<std::pair<QByteArray, QByteArray>> extraHeaders{};
    bool hang = false;      // read the request and never answer
    bool cutShort = false;  // announce the whole body, send half of it and close

    // A message reply: "content" holds the given blocks (each a JSON object text), then the stop
    // reason, and "stop_details" with the category when one is given.
    static MessagesAnswer message(const std::vector<std::string>& contentBlocks,
                                  const std::string& stopReason = "end_turn",
                                  std::optional<std::string> refusalCategory = std::nullopt);
    // A message whose content is one text block.
    static MessagesAnswer text(const std::string& text, const std::string& stopReason = "end_turn");
    // The model declined: stop reason "refusal", with the category when given.
    static MessagesAnswer refusal(std::optional<std::string> category);
    // {"type": "error", "error": {"type": …, "message": …}} with the status.
    static MessagesAnswer error(int status, const std::string& type, const std::string& message);
    static MessagesAnswer raw(int status, QByteArray contentType, QByteArray body);
    static MessagesAnswer silence();
    // A reply whose connection drops halfway through the body.
    static MessagesAnswer cutOff(MessagesAnswer answer);

    // A text block object, as it appears in "content".
    static std::string textBlock(const std::string& text);
};

class MessagesServer : public QObject {
    Q_OBJECT
  public:
    // `apiKey`: the one key the server accepts; others get the service's 401.
    explicit MessagesServer(std::string apiKey = "sk-ant-test-0123456789");
    ~MessagesServer() override;

    // "http://127.0.0.1:<port>".
    std::string baseUrl() const;
    const std::string& apiKey() const { return _apiKey; }

    // Answers well-formed requests in this order; with nothing left, a 500 api_error.
    void enqueue(MessagesAnswer answer);
    const std::vector<SeenRequest>& requests() const { return _requests; }
    // Connections that are still open (a silent answer keeps one open).
    int openConnections() const;

  signals:
    void requestReceived();

  private:
    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    void _handle(QTcpSocket* socket, SeenRequest request);
    static void _send(QTcpSocket* socket, const MessagesAnswer& answer, int requestNumber);

    std::string _apiKey;
    QTcpServer _server;
    std::deque<MessagesAnswer> _script;
    std::vector<SeenRequest> _requests;
};

}  // namespace brimloft::test
