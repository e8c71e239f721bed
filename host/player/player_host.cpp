#include "host/player/player_host.h"

namespace brimloft::host {

PlayerHost::PlayerHost(ChannelMessenger& messenger, MpvCore::LogHandler log)
    : _channel(messenger, "brimloft/player", ChannelEnd::host), _player(_channel, std::move(log)) {
    _channel.setMethodCallHandler(
        [this](MethodCall call) { return _player.handle(std::move(call)); });
}

PlayerHost::~PlayerHost() {
    _channel.setMethodCallHandler({});
}

}  // namespace brimloft::host
