#include "storyboard/playback_controller.h"

#include <algorithm>
#include <exception>

#include "base/start_detached.h"

namespace brimloft {

namespace {
using Outcome = PlaybackController::Toggled::Outcome;
}  // namespace

PlaybackController::PlaybackController(std::unique_ptr<MethodChannelPlayer> player,
                                       const EditSession& session)
    : _player(std::move(player)), _session(session) {}

std::optional<std::uint64_t> PlaybackController::_held() const {
    return std::visit(
        [](const auto& state) -> std::optional<std::uint64_t> {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Unloaded>) {
                return std::nullopt;
            } else {
                return state.cut;
            }
        },
        _state);
}

QCoro::Task<PlaybackController::Toggled> PlaybackController::toggle() {
    const std::uint64_t ticket = ++_toggles;
    // The first call goes out now, while the controller is certainly alive.
    if (const auto* playing = std::get_if<Playing>(&_state)) {
        const std::uint64_t cut = playing->cut;
        _state = Waiting{ticket, cut};
        return _run(weak_from_this(), ticket, _player->pause(), cut, std::nullopt, cut);
    }
    const std::optional<std::uint64_t> held = _held();
    const std::uint64_t wanted = _session.cutVersion();
    _state = Waiting{ticket, held};
    std::optional<QCoro::Task<void>> loading;
    if (held != wanted) {
        loading.emplace(_player->load(_session.mediaPath(), _session.storyboard().renderPlan()));
    }
    return _run(weak_from_this(), ticket, std::nullopt, held, std::move(loading), wanted);
}

// The toggle's steps after its first wait, written without `this`: every touch of the
// controller goes through `ours`, which yields it only while it lives and this toggle is the one
// waiting. No owner is held across a wait.
QCoro::Task<PlaybackController::Toggled> PlaybackController::_run(
    std::weak_ptr<PlaybackController> weak, std::uint64_t ticket,
    std::optional<QCoro::Task<void>> pausing, std::optional<std::uint64_t> held,
    std::optional<QCoro::Task<void>> loading, std::uint64_t wanted) {
    const auto ours = [&weak, ticket]() -> std::shared_ptr<PlaybackController> {
        auto self = weak.lock();
        const auto* waiting =
            self ? std::get_if<Waiting>(&self->_state) : nullptr;
        return waiting != nullptr && waiting->toggle == ticket ? self : nullptr;
    };
    std::string failure;
    try {
        if (pausing) {
            co_await std::move(*pausing);
            const auto self = ours();
            if (!self) {
                co_return {Outcome::overtaken};
            }
            self->_state = Paused{*held};
            co_return {Outcome::done};
        }
        if (loading) {
            co_await std::move(*loading);
            const auto self = ours();
            if (!self) {
                co_return {Outcome::overtaken};
            }
            held = wanted;
            self->_state = Waiting{ticket, held};
        }
        // Seek, then play, each only while the player holds the session's cut.
        for (const bool seeking : {true, false}) {
            std::optional<QCoro::Task<void>> call;
            {
                const auto self = ours();
                if (!self) {
                    co_return {Outcome::overtaken};
                }
                if (self->_session.cutVersion() != held) {
                    self->_state = Paused{*held};
                    co_return {Outcome::done};
                }
                const std::int64_t end = std::max<std::int64_t>(self->_session.cut().totalMs() - 1, 0);
                call.emplace(seeking ? self->_player->seek(
                                           std::clamp<std::int64_t>(self->_session.playheadMs(), 0, end))
                                     : self->_player->play());
            }
            co_await std::move(*call);
        }
        const auto self = ours();
        if (!self) {
            co_return {Outcome::overtaken};
        }
        if (self->_session.cutVersion() != held) {
            // The cut changed while "play" was on its way: the player must not go on with the
            // one it holds. Not waited for, as any pause an edit sends.
            startDetached(self->_player->pause());
            self->_state = Paused{*held};
        } else {
            self->_state = Playing{*held};
        }
        co_return {Outcome::done};
    } catch (const std::exception& error) {
        failure = error.what();
    }
    const auto self = ours();
    if (!self) {
        co_return {Outcome::overtaken};
    }
    self->_state = held ? State{Paused{*held}} : State{Unloaded{}};
    co_return {Outcome::failed, failure};
}

void PlaybackController::interrupt() {
    if (const auto* playing = std::get_if<Playing>(&_state)) {
        _state = Paused{playing->cut};
        // Not waited for: the editor already shows playback paused, and a pause the player
        // refuses is only logged.
        startDetached(_player->pause());
    }
}

void PlaybackController::seek(std::int64_t ms) {
    if (loaded()) {
        startDetached(_player->seek(ms));  // a miss is only logged: play seeks anew
    }
}

void PlaybackController::ended() {
    if (const auto* playing = std::get_if<Playing>(&_state)) {
        _state = Paused{playing->cut};
    }
}

void PlaybackController::close() {
    _state = Unloaded{};
    startDetached(_player->stop());
}

}  // namespace brimloft
