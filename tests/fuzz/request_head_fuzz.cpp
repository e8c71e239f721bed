// The head of a request to the sign-in's loopback listener, as any local process may send it.
#include <QUrl>

#include "sharing/request_head.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray head(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<brimloft::RequestHead> request = brimloft::readRequestHead(head);
    if (request) {
        // A taken request names its state and code the way the sign-in reads them.
        (void)request->query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        (void)request->query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        brimloft::fuzz::check(request->path.startsWith(QLatin1Char('/'))
                                  ? std::nullopt
                                  : std::optional<std::string>("a path without its slash"));
    }
    return 0;
}
