/*
 * A shared State records whether a turn is held, whether the queue is closed, and the coroutines
 * waiting in arrival order. Awaiting turn() takes the turn at once when it is free and otherwise
 * queues the coroutine. Each ending Turn resumes the next waiter through the Qt event loop, and
 * closing the queue wakes every waiter so that it throws.
 */
#include "host/player/call_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace brimloft::host {
namespace {

void resumeLater(std::coroutine_handle<> handle) {
    // The queued hop keeps the next call from running inside the destructor of the Turn that is
    // ending.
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
    // Set before waking the waiters, so each of them throws in await_resume and later turn() calls
    // never suspend.
    _state->closed = true;
    while (!_state->waiting.empty()) {
        resumeLater(_state->waiting.front());
        _state->waiting.pop_front();
    }
}

bool CallQueue::Waiter::await_ready() const noexcept {
    if (!_state->busy && !_state->closed) {
        _state->busy = true;
        return true;
    }
    // When closed, this returns true, so the caller skips suspending and goes straight to
    // await_resume, which throws.
    return _state->closed;
}

void CallQueue::Waiter::await_suspend(std::coroutine_handle<> handle) {
    _state->waiting.push_back(handle);
}

CallQueue::Turn CallQueue::Waiter::await_resume() {
    if (_state->closed) {
        throw Error("the player was closed");
    }
    return Turn(_state);
}

}  // namespace brimloft::host
