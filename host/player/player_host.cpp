/*
 * Sets up the player channel's method registry, then the player that reports on that channel, and
 * registers the player's methods.
 */
#include "host/player/player_host.h"

#include "contracts/player_contract.h"

namespace brimloft::host {

PlayerHost::PlayerHost(ChannelMessenger& messenger, MpvCore::LogHandler log)
    : _registry(messenger, contract::player::kChannel),
      _player(_registry.channel(), std::move(log)) {
    _player.registerMethods(_registry);
}

}  // namespace brimloft::host
