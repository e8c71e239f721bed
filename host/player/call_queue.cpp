#include "host/player/call_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace brimloft::host {
namespace {

void resumeLater(std::coroutine_handle<> handle) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace

void CallQueue::Turn::State::handOn() {
    if (waiting.empty()) {
        busy = false;
        return;
    }
    const std::coroutine_handle<> next = waiting.front();
    waiting.pop_front();
    resumeLater(next);  // the turn passes straight on: `busy` stays set
}

CallQueue::Turn::~Turn() {
    if (_state) {
        _state->handOn();
    }
}

CallQueue::~CallQueue() {
    _state->closed = true;
    while (!_state->waiting.empty()) {
        resumeLater(_state->waiting.front());
        _state->waiting.pop_front();
    }
}

QCoro::Task<CallQueue::Turn> CallQueue::turn() {
    struct Wait {
        std::shared_ptr<Turn::State> state;
        bool await_ready() const noexcept {
            if (!state->busy) {
                state->busy = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting.push_back(handle); }
        void await_resume() const {
            if (state->closed) {
                throw Error("the player was closed");
            }
        }
    };
    std::shared_ptr<Turn::State> state = _state;
    if (state->closed) {
        throw Error("the player was closed");
    }
    co_await Wait{state};
    co_return Turn(state);
}

}  // namespace brimloft::host
