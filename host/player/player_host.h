// The host's end of "brimloft/player": one player for the whole run, serving the channel's calls
// and sending its reports back on the same channel.
#pragma once

#include "host/method_registry.h"
#include "host/player/player_service.h"

namespace brimloft::host {

class PlayerHost {
  public:
    explicit PlayerHost(ChannelMessenger& messenger, MpvCore::LogHandler log = {});

    PlayerService& player() { return _player; }

  private:
    MethodRegistry _registry;
    PlayerService _player;
};

}  // namespace brimloft::host
