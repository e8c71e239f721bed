// A scripted native host for tests: answers calls on one channel from a table of replies and
// records every call it receives, in order.
#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "channel/method_channel.h"
#include "contracts/capture_contract.h"

namespace brimloft::test {

// Holds back a reply until the test releases it, to test what happens while a call is pending.
class ReplyGate : public QObject {
    Q_OBJECT
  public:
    void release() {
        _released = true;
        emit released();
    }
    bool isReleased() const { return _released; }

  signals:
    void released();

  private:
    bool _released = false;
};

class ScriptedHost {
  public:
    // Throws MethodCallError (or anything) to answer with an error.
    using Reply = std::function<ChannelValue(const ChannelValue& arguments)>;

    explicit ScriptedHost(ChannelMessenger& messenger,
                          const std::string& channel = contract::capture::kChannel);
    ~ScriptedHost();

    // Answers `method` with `reply`; methods without a reply are answered "not implemented".
    void on(const std::string& method, Reply reply);
    // Answers `method` with a fixed value.
    void answer(const std::string& method, ChannelValue value);
    // Answers `method` with an error reply carrying `message`.
    void fail(const std::string& method, const std::string& message);
    // The next replies to `method` wait until the returned gate is released.
    ReplyGate& hold(const std::string& method);

    const std::vector<MethodCall>& calls() const { return _calls; }
    std::vector<std::string> methods() const;
    // The arguments of the last call of `method` (null when there was none).
    ChannelValue lastArguments(const std::string& method) const;
    int count(const std::string& method) const;
    void clearCalls() { _calls.clear(); }

    // A call from the host to the application.
    QCoro::Task<ChannelValue> callApp(std::string method, ChannelValue arguments = {});

  private:
    QCoro::Task<ChannelValue> handle(MethodCall call);

    MethodChannel _channel;
    std::map<std::string, Reply> _replies;
    std::map<std::string, std::unique_ptr<ReplyGate>> _gates;
    std::vector<MethodCall> _calls;
};

}  // namespace brimloft::test
