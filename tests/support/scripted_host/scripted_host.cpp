#include "tests/support/scripted_host/scripted_host.h"

#include <QCoroSignal>

namespace brimloft::test {

ScriptedHost::ScriptedHost(ChannelMessenger& messenger, const std::string& channel)
    : _channel(messenger, channel, ChannelEnd::host) {
    _channel.setMethodCallHandler([this](MethodCall call) { return handle(std::move(call)); });
}

ScriptedHost::~ScriptedHost() {
    _channel.setMethodCallHandler({});
}

void ScriptedHost::on(const std::string& method, Reply reply) {
    _replies[method] = std::move(reply);
}

void ScriptedHost::answer(const std::string& method, ChannelValue value) {
    on(method, [value](const ChannelValue&) { return value; });
}

void ScriptedHost::fail(const std::string& method, const std::string& message) {
    on(method, [message](const ChannelValue&) -> ChannelValue { throw MethodCallError(message); });
}

ReplyGate& ScriptedHost::hold(const std::string& method) {
    auto& gate = _gates[method];
    gate = std::make_unique<ReplyGate>();
    return *gate;
}

std::vector<std::string> ScriptedHost::methods() const {
    std::vector<std::string> names;
    for (const MethodCall& call : _calls) {
        names.push_back(call.method);
    }
    return names;
}

ChannelValue ScriptedHost::lastArguments(const std::string& method) const {
    for (auto it = _calls.rbegin(); it != _calls.rend(); ++it) {
        if (it->method == method) {
            return it->arguments;
        }
    }
    return {};
}

int ScriptedHost::count(const std::string& method) const {
    int n = 0;
    for (const MethodCall& call : _calls) {
        n += call.method == method ? 1 : 0;
    }
    return n;
}

QCoro::Task<ChannelValue> ScriptedHost::callApp(std::string method, ChannelValue arguments) {
    return _channel.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<ChannelValue> ScriptedHost::handle(MethodCall call) {
    _calls.push_back(call);
    const auto gate = _gates.find(call.method);
    if (gate != _gates.end() && !gate->second->isReleased()) {
        ReplyGate* held = gate->second.get();
        co_await qCoro(held, &ReplyGate::released);
    }
    const auto reply = _replies.find(call.method);
    if (reply == _replies.end()) {
        throw MethodNotImplemented();
    }
    co_return reply->second(call.arguments);
}

}  // namespace brimloft::test
