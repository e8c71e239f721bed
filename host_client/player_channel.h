// The application's client of the native player on the "brimloft/player" channel: sends the cut,
// plays, pauses, seeks and stops it, and passes the host's position and end reports on. Every time
// on this channel is output time (a position in the edited cut). UI thread only; the client
// catches and retries nothing.
#pragma once

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/source_range.h"
#include "channel/method_channel.h"
#include "contracts/player_contract.h"

namespace brimloft {

inline constexpr const char* kPlayerChannel = contract::player::kChannel;

// What one incoming call from the player host asks of the editor.
struct PlayerReport {
    enum class Kind { position, ended, other };
    Kind kind = Kind::other;
    std::int64_t ms = 0;  // position reports only
};

// Reads an incoming call. A "position" whose arguments are not a map holding an integer "ms"
// throws MethodCallError, so the host receives an error reply; unknown methods read as `other`.
PlayerReport readPlayerReport(const MethodCall& call);

class MethodChannelPlayer {
  public:
    explicit MethodChannelPlayer(ChannelMessenger& messenger);
    // Reports that arrive after the client is gone are answered and go nowhere.
    ~MethodChannelPlayer();
    MethodChannelPlayer(const MethodChannelPlayer&) = delete;
    MethodChannelPlayer& operator=(const MethodChannelPlayer&) = delete;

    // Each call completes when the host has handled it, or throws ChannelError. A running call
    // does not refer to the client, so the client may be dropped while it waits.
    QCoro::Task<void> load(std::string path, std::vector<SourceRange> plan);
    QCoro::Task<void> seek(std::int64_t ms);
    QCoro::Task<void> play();
    QCoro::Task<void> pause();
    QCoro::Task<void> stop();

    // Serves the host's calls on this channel: "position" calls `onPosition` with its "ms",
    // "ended" calls `onEnded`, any other method is answered with an empty success. Installing
    // replaces the handler of any earlier client, so the client that installed last receives the
    // reports.
    void setEventHandlers(std::function<void()> onEnded,
                          std::function<void(std::int64_t)> onPosition);

  private:
    struct Handlers {
        std::function<void()> onEnded;
        std::function<void(std::int64_t)> onPosition;
    };

    MethodChannel _channel;
    // Shared with the installed channel handler, which holds it weakly: once the client is gone,
    // a report that still arrives calls nothing.
    std::shared_ptr<Handlers> _handlers = std::make_shared<Handlers>();
};

}  // namespace brimloft
