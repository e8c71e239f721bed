// A session bus of the test's own that starts no services: nothing the machine has installed (a
// desktop portal, say) takes a name on it that the test means to own or to leave unowned.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "tests/support/subprocess.h"

namespace brimloft::test {

class PrivateBus {
  public:
    // Starts dbus-daemon and waits for its address; address() is empty when it did not start.
    PrivateBus();

    // The address to connect to, as DBUS_SESSION_BUS_ADDRESS takes it.
    const QString& address() const { return _address; }
    // Why it did not start.
    std::string startError() const;

  private:
    QTemporaryDir _folder;
    std::unique_ptr<Subprocess> _daemon;
    QString _address;
};

}  // namespace brimloft::test
