// The host end of one channel: each service adds its methods by name, so that a new service is a
// new file rather than another branch in a switchboard. Calls to methods nobody added answer
// "not implemented". UI thread.
#pragma once

#include <QCoroTask>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "channel/method_channel.h"

namespace brimloft::host {

// Serves one method: its arguments in, the reply out (or an exception for an error reply).
// A handler is best a plain lambda that calls the service's coroutine: a coroutine lambda's
// captures live in the handler object, which the registry may drop while the call still runs.
using MethodHandler = std::function<QCoro::Task<ChannelValue>(ChannelValue arguments)>;

// A handler for a method that answers at once, on the UI thread.
MethodHandler answerAtOnce(std::function<ChannelValue(const ChannelValue& arguments)> answer);

// Calls `method` on the application without waiting for its answer, which changes nothing on
// the host's side; a failure only reaches stderr, after `what`.
QCoro::Task<void> tellApp(const MethodChannel& channel, std::string method, ChannelValue arguments,
                          std::string what);

class MethodRegistry {
  public:
    // Installs the handler of the host end of `channel`.
    MethodRegistry(ChannelMessenger& messenger, std::string channel);
    // Removes it: calls arriving afterwards find no handler on the host end.
    ~MethodRegistry();
    MethodRegistry(const MethodRegistry&) = delete;
    MethodRegistry& operator=(const MethodRegistry&) = delete;

    // Serves `method` with `handler`; adding a method again replaces its handler.
    void add(std::string method, MethodHandler handler);

    // The host's end of the channel, for calls to the application.
    MethodChannel& channel() { return _channel; }

  private:
    QCoro::Task<ChannelValue> dispatch(MethodCall call) const;

    MethodChannel _channel;
    std::map<std::string, MethodHandler, std::less<>> _handlers;
};

}  // namespace brimloft::host
