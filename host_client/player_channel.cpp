/*
 * Sends the editor's playback commands to the native player over a method channel and routes the
 * player's incoming reports to the editor's callbacks. Commands go out through
 * `_channel.invokeMethod` and are wrapped by `completion`, which keeps only success or failure.
 * Incoming calls are decoded by `readPlayerReport` and dispatched through a shared Handlers object
 * that the channel handler holds weakly.
 */
#include "host_client/player_channel.h"

namespace brimloft {

namespace player = contract::player;

namespace {

// The player's replies carry no value; a call that succeeded is all the editor relies on.
QCoro::Task<void> completion(QCoro::Task<ChannelValue> call) {
    // Awaiting rethrows the call's failure, so a ChannelError still reaches the caller while the
    // reply value is dropped.
    co_await std::move(call);
}

}  // namespace

PlayerReport readPlayerReport(const MethodCall& call) {
    if (call.method == player::app_method::kEnded) {
        // An end report carries no position, so ms stays 0.
        return {PlayerReport::Kind::ended, 0};
    }
    if (call.method != player::app_method::kPosition) {
        return {};
    }
    const ChannelValue& arguments = call.arguments;
    // The arguments are checked in order (a map, then the key is present, then it is an integer),
    // so the error names the first thing wrong.
    if (arguments.type() != ChannelValue::Type::map) {
        throw MethodCallError(std::string(player::app_method::kPosition) + ": the arguments are " +
                              ChannelValue::describe(arguments.type()) + ", expected a map");
    }
    const ChannelValue* ms = arguments.asMap().find(player::key::kMs);
    const std::string what =
        std::string(player::app_method::kPosition) + ": \"" + player::key::kMs + "\" is ";
    if (ms == nullptr) {
        throw MethodCallError(what + "missing");
    }
    if (ms->type() != ChannelValue::Type::integer) {
        throw MethodCallError(what + ChannelValue::describe(ms->type()) + ", expected an integer");
    }
    return {PlayerReport::Kind::position, ms->asInt()};
}

MethodChannelPlayer::MethodChannelPlayer(ChannelMessenger& messenger)
    : _channel(messenger, kPlayerChannel, ChannelEnd::app) {}

MethodChannelPlayer::~MethodChannelPlayer() = default;

QCoro::Task<void> MethodChannelPlayer::load(std::string path, std::vector<SourceRange> plan) {
    ChannelList segments;
    segments.reserve(plan.size());
    // Segments go out in plan order, each as a map of its in and out times.
    for (const SourceRange& range : plan) {
        segments.push_back(
            ChannelMap{{player::key::kInMs, range.inMs}, {player::key::kOutMs, range.outMs}});
    }
    return completion(_channel.invokeMethod(
        player::method::kLoad, ChannelMap{{player::key::kPath, std::move(path)},
                                          {player::key::kSegments, std::move(segments)}}));
}

QCoro::Task<void> MethodChannelPlayer::seek(std::int64_t ms) {
    return completion(
        _channel.invokeMethod(player::method::kSeek, ChannelMap{{player::key::kMs, ms}}));
}

QCoro::Task<void> MethodChannelPlayer::play() {
    return completion(_channel.invokeMethod(player::method::kPlay));
}

QCoro::Task<void> MethodChannelPlayer::pause() {
    return completion(_channel.invokeMethod(player::method::kPause));
}

QCoro::Task<void> MethodChannelPlayer::stop() {
    return completion(_channel.invokeMethod(player::method::kStop));
}

void MethodChannelPlayer::setEventHandlers(std::function<void()> onEnded,
                                           std::function<void(std::int64_t)> onPosition) {
    // The callbacks are replaced inside the existing shared object, so a handler installed by an
    // earlier call of this method also sees the new ones.
    _handlers->onEnded = std::move(onEnded);
    _handlers->onPosition = std::move(onPosition);
    _channel.setMethodCallHandler(
        [weak = std::weak_ptr<Handlers>(_handlers)](MethodCall call) -> QCoro::Task<ChannelValue> {
            // Decoding runs before the weak pointer is checked, so a malformed position still gets
            // an error reply even after the client is gone.
            const PlayerReport report = readPlayerReport(call);
            const std::shared_ptr<Handlers> handlers = weak.lock();
            if (handlers && report.kind == PlayerReport::Kind::position && handlers->onPosition) {
                handlers->onPosition(report.ms);
            } else if (handlers && report.kind == PlayerReport::Kind::ended && handlers->onEnded) {
                handlers->onEnded();
            }
            co_return ChannelValue{};
        });
}

}  // namespace brimloft
