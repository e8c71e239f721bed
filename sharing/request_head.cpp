/*
 * Splits the first line of a request head on spaces and keeps the method, the decoded path and the
 * query. It refuses anything other than three parts with a non-empty method and a target starting
 * with '/'.
 */
#include "sharing/request_head.h"

#include <QList>
#include <QUrl>

namespace brimloft {

std::optional<RequestHead> readRequestHead(const QByteArray& head) {
    const qsizetype lineEnd = head.indexOf("\r\n");
    const QList<QByteArray> parts = head.left(lineEnd < 0 ? head.size() : lineEnd).split(' ');
    if (parts.size() != 3 || !parts[1].startsWith('/') || parts[0].isEmpty()) {
        return std::nullopt;
    }
    // A fixed origin is prefixed so QUrl parses the target as an address; StrictMode makes a
    // malformed target invalid.
    const QUrl target = QUrl::fromEncoded("http://127.0.0.1" + parts[1], QUrl::StrictMode);
    if (!target.isValid()) {
        return std::nullopt;
    }
    return RequestHead{parts[0], target.path(QUrl::FullyDecoded), QUrlQuery(target)};
}

}  // namespace brimloft
