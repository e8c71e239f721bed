#include "tests/support/private_bus.h"

#include <QFile>

namespace brimloft::test {

using namespace std::chrono_literals;

PrivateBus::PrivateBus() {
    // The session bus's own policy, without its service folders.
    const std::string config =
        "<busconfig><type>session</type><listen>unix:tmpdir=" + _folder.path().toStdString() +
        "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
        "<allow own=\"*\"/></policy></busconfig>\n";
    QFile file(_folder.filePath("session.conf"));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(config.data(), static_cast<qint64>(config.size())) !=
            static_cast<qint64>(config.size())) {
        return;
    }
    file.close();
    _daemon = std::make_unique<Subprocess>(
        "dbus-daemon",
        QStringList{"--config-file=" + _folder.filePath("session.conf"), "--nofork",
                    "--print-address=1"},
        Subprocess::Errors::kept);
    if (const std::optional<std::string> line = _daemon->readLine(10s)) {
        _address = QString::fromStdString(*line).trimmed();
    }
}

std::string PrivateBus::startError() const {
    if (!_daemon) {
        return "cannot write the bus's configuration in " + _folder.path().toStdString();
    }
    if (!_daemon->startError().empty()) {
        return _daemon->startError();
    }
    return _address.isEmpty() ? "dbus-daemon printed no address" : std::string();
}

}  // namespace brimloft::test
