// Keeps what Qt logs (qDebug, qWarning, ...) while it lives, for tests of what a failure leaves
// in the log. One at a time; UI thread.
#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace brimloft::test {

class LogCapture {
  public:
    struct Line {
        QtMsgType type;
        QString text;
    };

    LogCapture() : _previous(qInstallMessageHandler(&LogCapture::handle)) { current() = this; }
    ~LogCapture() {
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The warnings logged so far whose text contains `part`.
    std::vector<QString> warningsWith(const QString& part) const {
        std::vector<QString> found;
        for (const Line& line : lines) {
            if (line.type == QtWarningMsg && line.text.contains(part)) {
                found.push_back(line.text);
            }
        }
        return found;
    }

    std::vector<Line> lines;

  private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        current()->lines.push_back({type, text});
    }

    QtMessageHandler _previous;
};

}  // namespace brimloft::test
