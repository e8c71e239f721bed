// Plays the cut through the native player: loads the cut when the player holds another, seeks to
// the playhead, plays and pauses. What the player holds and does is one state value; every wait
// on the player ends in one check of it.
//
// UI thread only. Owned by the store through std::shared_ptr; a toggle waiting on the player holds
// the controller weakly, so a store dropped meanwhile ends the toggle without touching anything.
#pragma once

#include <QCoroTask>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host_client/player_channel.h"
#include "storyboard/edit_session.h"

namespace brimloft {

class PlaybackController : public std::enable_shared_from_this<PlaybackController> {
  public:
    // The player holds no cut.
    struct Unloaded {};
    // It holds the cut of `cut` (a session's cutVersion) and is paused, or playing.
    struct Paused {
        std::uint64_t cut = 0;
    };
    struct Playing {
        std::uint64_t cut = 0;
    };
    // A toggle waits on the player; `cut` is what the player holds meanwhile, if anything.
    struct Waiting {
        std::uint64_t toggle = 0;
        std::optional<std::uint64_t> cut;
    };
    using State = std::variant<Unloaded, Paused, Playing, Waiting>;

    // How a toggle ended: as asked, with a failure's text, or overtaken — the controller went, the
    // page closed or another toggle began — with nothing left to report.
    struct Toggled {
        enum class Outcome { done, failed, overtaken };
        Outcome outcome = Outcome::done;
        std::string failure{};
    };

    // The session must outlive the controller.
    PlaybackController(std::unique_ptr<MethodChannelPlayer> player, const EditSession& session);

    MethodChannelPlayer& player() const { return *_player; }
    const State& state() const { return _state; }
    bool playing() const { return std::holds_alternative<Playing>(_state); }
    // The player holds a cut: its view shows that instead of a still frame.
    bool loaded() const { return _held().has_value(); }
    // The next play must load the session's cut first.
    bool planDirty() const { return _held() != _session.cutVersion(); }

    // Pauses when playing. Otherwise loads the session's cut when the player holds another,
    // seeks to the playhead (clamped into the cut) and plays; a cut that changes while it waits
    // is not played. Never throws.
    QCoro::Task<Toggled> toggle();
    // The cut is about to change: playing stops at once ("pause" is sent and not waited for).
    void interrupt();
    // A loaded player seeks to `ms`; not waited for.
    void seek(std::int64_t ms);
    // The player reported the end of the cut.
    void ended();
    // The page is gone: "stop" is sent and not waited for, the player holds nothing, and a
    // waiting toggle gives up.
    void close();

  private:
    std::optional<std::uint64_t> _held() const;
    static QCoro::Task<Toggled> _run(std::weak_ptr<PlaybackController> weak, std::uint64_t ticket,
                                     std::optional<QCoro::Task<void>> pausing,
                                     std::optional<std::uint64_t> held,
                                     std::optional<QCoro::Task<void>> loading,
                                     std::uint64_t wanted);

    std::unique_ptr<MethodChannelPlayer> _player;
    const EditSession& _session;
    State _state = Unloaded{};
    std::uint64_t _toggles = 0;
};

}  // namespace brimloft
