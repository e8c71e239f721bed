// Runs asynchronous calls one after another in the order they arrived, even when their callers do
// not wait for each other: each call waits for its turn and hands the turn on when it ends.
#pragma once

#include <coroutine>
#include <deque>
#include <memory>

#include "base/errors.h"

namespace brimloft::host {

class CallQueue {
  public:
    CallQueue() = default;
    // Calls still waiting for their turn fail with "the player was closed".
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Holds the turn while it lives; the next call starts on a later turn of the event loop.
    class Turn {
      public:
        Turn() = default;
        Turn(Turn&& other) noexcept : _state(std::move(other._state)) {}
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

      private:
        friend class CallQueue;
        struct State;
        explicit Turn(std::shared_ptr<State> state) : _state(std::move(state)) {}
        std::shared_ptr<State> _state;
    };

    // Waits until every call that asked before has ended. Keep the awaiter in a named local:
    // GCC 12 mishandles temporaries that live across a co_await.
    class Waiter {
      public:
        explicit Waiter(std::shared_ptr<Turn::State> state) : _state(std::move(state)) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        Turn await_resume();

      private:
        std::shared_ptr<Turn::State> _state;
    };
    Waiter turn() { return Waiter(_state); }

  private:
    std::shared_ptr<Turn::State> _state = std::make_shared<Turn::State>();
};

struct CallQueue::Turn::State {
    bool busy = false;
    bool closed = false;
    std::deque<std::coroutine_handle<>> waiting;
    void handOn();
};

}  // namespace brimloft::host
