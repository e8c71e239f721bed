#include "host/method_registry.h"

#include <cstdio>

namespace brimloft::host {
namespace {

QCoro::Task<ChannelValue> notImplemented() {
    throw MethodNotImplemented();
    co_return ChannelValue{};
}

QCoro::Task<ChannelValue> answered(ChannelValue reply) {
    co_return reply;
}

}  // namespace

QCoro::Task<void> tellApp(const MethodChannel& channel, std::string method, ChannelValue arguments,
                          std::string what) {
    try {
        QCoro::Task<ChannelValue> call =
            channel.invokeMethod(std::move(method), std::move(arguments));
        co_await std::move(call);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "brimloft: %s: %s\n", what.c_str(), error.what());
    }
}

MethodHandler answerAtOnce(std::function<ChannelValue(const ChannelValue& arguments)> answer) {
    // The answer runs in the handler's call, so its exceptions become error replies as a
    // coroutine's would.
    return [answer = std::move(answer)](ChannelValue arguments) {
        return answered(answer(arguments));
    };
}

MethodRegistry::MethodRegistry(ChannelMessenger& messenger, std::string channel)
    : _channel(messenger, std::move(channel), ChannelEnd::host) {
    _channel.setMethodCallHandler([this](MethodCall call) { return dispatch(std::move(call)); });
}

MethodRegistry::~MethodRegistry() {
    _channel.setMethodCallHandler({});
}

void MethodRegistry::add(std::string method, MethodHandler handler) {
    _handlers[std::move(method)] = std::move(handler);
}

QCoro::Task<ChannelValue> MethodRegistry::dispatch(MethodCall call) const {
    // Not a coroutine's body that outlives the lookup: the handler is found and started at once,
    // so the running call keeps no reference to this registry.
    const auto found = _handlers.find(call.method);
    if (found == _handlers.end()) {
        return notImplemented();
    }
    return found->second(std::move(call.arguments));
}

}  // namespace brimloft::host
