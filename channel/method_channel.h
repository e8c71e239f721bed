// Named two-way method channels between the application and the native host, in one process.
//
// Both ends live on the UI thread. A call is always asynchronous: the other end's handler runs on a
// later turn of the event loop, never inside invokeMethod, and the caller resumes on the UI thread.
// The host does long work on its own threads and answers from the UI thread.
#pragma once

#include <QCoroTask>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/errors.h"
#include "channel/channel_value.h"

namespace brimloft {

// Resumes the awaiting coroutine on the next turn of the UI thread's event loop, after every call
// delivered to it before.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};

// Which side of a channel an object speaks for.
enum class ChannelEnd { app, host };

struct MethodCall {
    std::string method;
    ChannelValue arguments;
};

// A handler's answer is its returned value; to answer with an error it throws MethodCallError
// (or any std::exception, whose text becomes the message), or MethodNotImplemented.
using MethodCallHandler = std::function<QCoro::Task<ChannelValue>(MethodCall call)>;

// Thrown by a handler to reply with an error.
class MethodCallError : public Error {
  public:
    explicit MethodCallError(const std::string& message) : Error(message) {}
};

// Thrown by a handler that does not serve the method.
class MethodNotImplemented : public Error {
  public:
    MethodNotImplemented() : Error("not implemented") {}
};

// What a caller sees when a call fails: an error reply, no handler on the other end, or a method
// the other end does not implement. Text: `"<method>" on <channel> failed: <cause>`.
class ChannelError : public Error {
  public:
    ChannelError(const std::string& channel, const std::string& method, const std::string& cause);
    const std::string& channel() const { return _channel; }
    const std::string& method() const { return _method; }
    const std::string& cause() const { return _cause; }

  private:
    std::string _channel;
    std::string _method;
    std::string _cause;
};

// The switchboard of all channels; made once in main (or in a test) and shared by both ends.
// A call still in flight when the messenger is gone fails with "the channel is closed".
class ChannelMessenger {
  public:
    // Serves calls arriving at `end` of `channel`; installing again replaces, an empty handler
    // removes. `owner` names who installed it, so that only the owner's removal takes it away.
    void setHandler(const std::string& channel, ChannelEnd end, MethodCallHandler handler,
                    const void* owner = nullptr);
    // Removes the handler of `end` of `channel` if `owner` installed it.
    void removeHandler(const std::string& channel, ChannelEnd end, const void* owner);

    // Expires when the messenger is destroyed; lets a channel end outlive it safely.
    std::weak_ptr<const void> lifetime() const { return _handlers; }

    // Delivers `call` to the handler of `to` on a later turn of the event loop.
    QCoro::Task<ChannelValue> send(std::string channel, ChannelEnd to, MethodCall call) const;

  private:
    struct Installed {
        MethodCallHandler handler;
        const void* owner;
    };
    using HandlerTable = std::map<std::pair<std::string, ChannelEnd>, Installed>;

    static QCoro::Task<ChannelValue> _deliver(std::weak_ptr<const HandlerTable> table,
                                              std::string channel, ChannelEnd to, MethodCall call);

    std::shared_ptr<HandlerTable> _handlers = std::make_shared<HandlerTable>();
};

// One end of a named channel. Its handler goes with it: once the channel object is destroyed, calls
// to its end fail with "no handler on the other end" instead of reaching a handler that may refer
// to an object that is gone.
class MethodChannel {
  public:
    MethodChannel(ChannelMessenger& messenger, std::string name, ChannelEnd end);
    ~MethodChannel();
    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    const std::string& name() const { return _name; }

    // Calls `method` on the other end; completes with its reply or throws ChannelError. The call
    // does not refer to this object once started, so the channel may be dropped while it runs.
    QCoro::Task<ChannelValue> invokeMethod(std::string method, ChannelValue arguments = {}) const;

    // Serves calls arriving at this end; installing again replaces, an empty handler removes.
    void setMethodCallHandler(MethodCallHandler handler);

  private:
    ChannelMessenger* _messenger;
    std::weak_ptr<const void> _messengerLifetime;
    std::string _name;
    ChannelEnd _end;
};

}  // namespace brimloft
