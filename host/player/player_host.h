// The host's end of "brimloft/player": one player for the whole run, serving the channel's calls
// and sending its reports back on the same channel.
#pragma once

#include "channel/method_channel.h"
#include "host/player/player_service.h"

namespace brimloft::host {

class PlayerHost {
  public:
    explicit PlayerHost(ChannelMessenger& messenger, MpvCore::LogHandler log = {});
    ~PlayerHost();
    PlayerHost(const PlayerHost&) = delete;
    PlayerHost& operator=(const PlayerHost&) = delete;

    PlayerService& player() { return _player; }

  private:
    MethodChannel _channel;
    PlayerService _player;
};

}  // namespace brimloft::host
