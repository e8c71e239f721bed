#include "channel/method_channel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>

namespace brimloft {
namespace {

ChannelEnd otherEnd(ChannelEnd end) {
    return end == ChannelEnd::app ? ChannelEnd::host : ChannelEnd::app;
}

}  // namespace

void NextEventLoopTurn::await_suspend(std::coroutine_handle<> handle) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

ChannelError::ChannelError(const std::string& channel, const std::string& method,
                           const std::string& cause)
    : Error("\"" + method + "\" on " + channel + " failed: " + cause),
      _channel(channel),
      _method(method),
      _cause(cause) {}

void ChannelMessenger::setHandler(const std::string& channel, ChannelEnd end,
                                  MethodCallHandler handler, const void* owner) {
    if (handler) {
        (*_handlers)[{channel, end}] = Installed{std::move(handler), owner};
    } else {
        _handlers->erase({channel, end});
    }
}

void ChannelMessenger::removeHandler(const std::string& channel, ChannelEnd end,
                                     const void* owner) {
    const auto found = _handlers->find({channel, end});
    if (found != _handlers->end() && found->second.owner == owner) {
        _handlers->erase(found);
    }
}

QCoro::Task<ChannelValue> ChannelMessenger::send(std::string channel, ChannelEnd to,
                                                 MethodCall call) const {
    return _deliver(_handlers, std::move(channel), to, std::move(call));
}

QCoro::Task<ChannelValue> ChannelMessenger::_deliver(std::weak_ptr<const HandlerTable> table,
                                                     std::string channel, ChannelEnd to,
                                                     MethodCall call) {
    co_await NextEventLoopTurn{};
    MethodCallHandler handler;
    {
        // Not held while the handler runs, so that the messenger's end shows below.
        const std::shared_ptr<const HandlerTable> handlers = table.lock();
        if (!handlers) {
            throw ChannelError(channel, call.method, "the channel is closed");
        }
        const auto found = handlers->find({channel, to});
        if (found == handlers->end()) {
            throw ChannelError(channel, call.method, "no handler on the other end");
        }
        // A copy, so that a handler replaced during the call does not pull the callee from
        // under it.
        handler = found->second.handler;
    }
    const std::string method = call.method;
    try {
        ChannelValue reply = co_await handler(std::move(call));
        // The handler may finish after its messenger is gone (a host thread that ends as the
        // host closes): the caller, who may be gone too, must not go on as if answered.
        if (table.expired()) {
            throw ChannelError(channel, method, "the channel is closed");
        }
        co_return reply;
    } catch (const MethodNotImplemented&) {
        throw ChannelError(channel, method, "not implemented");
    } catch (const ChannelError&) {
        throw;  // already names its own channel and method
    } catch (const std::exception& error) {
        throw ChannelError(channel, method, error.what());
    }
}

MethodChannel::MethodChannel(ChannelMessenger& messenger, std::string name, ChannelEnd end)
    : _messenger(&messenger),
      _messengerLifetime(messenger.lifetime()),
      _name(std::move(name)),
      _end(end) {}

MethodChannel::~MethodChannel() {
    if (!_messengerLifetime.expired()) {
        _messenger->removeHandler(_name, _end, this);
    }
}

QCoro::Task<ChannelValue> MethodChannel::invokeMethod(std::string method,
                                                      ChannelValue arguments) const {
    return _messenger->send(_name, otherEnd(_end),
                            MethodCall{std::move(method), std::move(arguments)});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    _messenger->setHandler(_name, _end, std::move(handler), this);
}

}  // namespace brimloft
