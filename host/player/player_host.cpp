#include "host/player/player_host.h"

namespace brimloft::host {

PlayerHost::PlayerHost(ChannelMessenger& messenger, MpvCore::LogHandler log)
    : _registry(messenger, "brimloft/player"), _player(_registry.channel(), std::move(log)) {
    _player.registerMethods(_registry);
}

}  // namespace brimloft::host
