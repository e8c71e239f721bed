// One HTTP exchange over Qt's network stack, with a no-progress time limit and no total one, so a
// long upload is never cut off while bytes still move. UI thread only; the manager must outlive
// the task.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace brimloft {

using namespace std::chrono_literals;

// How long a request may go without any byte moving in either direction before it is given up.
inline constexpr std::chrono::milliseconds defaultNoProgressLimit = 120s;

struct HttpRequest {
    QByteArray method;
    QUrl url;
    // Sent in this order.
    std::vector<std::pair<QByteArray, QByteArray>> headers{};
    // At most one of the two: the whole body in memory, or a file streamed from disk as the body.
    std::optional<QByteArray> body{};
    std::optional<std::string> bodyFile{};
};

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers{};  // names in lower case
    std::string body{};
};

// Sends the request and reads the whole answer. Any HTTP status is an answer, not an error.
// Redirects are not followed. A body file is streamed with its size as the content length and is
// never read whole into memory. Fails with FileError when the body file cannot be opened,
// TimeoutError when nothing moved for `noProgressLimit`, and Error for other network failures; the
// texts name the host and path but never the query, a header or the body.
QCoro::Task<HttpResponse> sendHttp(QNetworkAccessManager& network, HttpRequest request,
                                   std::chrono::milliseconds noProgressLimit);

// application/x-www-form-urlencoded text of the fields, in order, every byte but the unreserved
// ones percent-encoded.
QByteArray formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace brimloft
