// The head of an HTTP request as the sign-in's loopback listener reads it. Plain function, any
// thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <optional>

namespace brimloft {

// What the listener makes of a request head: its method, its path and its decoded query; none
// when the request line is not "<method> <target starting with /> <version>" or the target is
// not a well-formed address.
struct RequestHead {
    QByteArray method;
    QString path;
    QUrlQuery query;
};
std::optional<RequestHead> readRequestHead(const QByteArray& head);

}  // namespace brimloft
