// Runs blocking work (capture set-up and stop, X and sound-server round trips) on a thread of its
// own and resumes the awaiting coroutine on its own (UI) thread with the result, or with the
// work's exception. The threads belong to a WorkerThreads, which waits for them when it goes, so
// a take being finished when the host closes is finished whole.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace brimloft::host {

// What a piece of work hands back to the coroutine that awaits it: its value or its exception.
// The worker keeps it under the mutex before it finishes the future, and the caller reads it
// under the mutex once the future finished: the mutex, which ThreadSanitizer sees, orders the
// hand-over (Qt's future does too, but out of the sanitizer's sight).
template <typename T>
class Handover {
  public:
    Handover() { _promise.start(); }

    // What the caller awaits.
    QFuture<void> future() { return _promise.future(); }

    // On the worker's thread: runs `work` and keeps its value or exception.
    template <typename Work>
    void keep(Work& work) noexcept {
        Value value{};
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                value.emplace(work());
            }
        } catch (...) {
            error = std::current_exception();
        }
        const std::lock_guard lock(_mutex);
        _value = std::move(value);
        _error = std::move(error);
    }

    // On the worker's thread, after keep(): lets the caller resume.
    void finish() { _promise.finish(); }

    // On the caller's thread, once the future finished: the value, or the work's exception. The
    // exception leaves the hand-over, so that it ends on the caller's thread however long the
    // worker still holds the hand-over: its count of owners is out of ThreadSanitizer's sight.
    T take() {
        const std::lock_guard lock(_mutex);
        if (std::exception_ptr error = std::exchange(_error, nullptr)) {
            std::rethrow_exception(error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*_value);
        }
    }

  private:
    using Value = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

    std::mutex _mutex;
    Value _value{};
    std::exception_ptr _error;
    QPromise<void> _promise;
};

// The threads that onWorker starts, one per call, at the nice value of the thread that calls it
// (the UI thread's: normal priority, as capture set-up wants). Lives on the UI thread.
class WorkerThreads {
  public:
    WorkerThreads() = default;
    // Waits for the threads still running.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Starts `body` on a new thread; first joins the threads that have ended.
    void start(std::function<void()> body);

  private:
    struct Running {
        std::thread thread;
        bool ended = false;  // under _mutex
    };

    std::mutex _mutex;
    std::list<Running> _running;
};

template <typename Work>
auto onWorker(WorkerThreads& threads, Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
    using T = std::invoke_result_t<Work&>;
    auto handover = std::make_shared<Handover<T>>();
    // The future is a named local: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<void> done = handover->future();
    threads.start([handover, work = std::move(work)]() mutable {
        handover->keep(work);
        handover->finish();
    });
    co_await done;
    co_return handover->take();
}

}  // namespace brimloft::host
