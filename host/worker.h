// Runs blocking work (capture set-up, encoding, decoding, X and sound-server round trips) on Qt's
// thread pool and resumes the awaiting coroutine on its own (UI) thread with the result, or with
// the work's exception.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace brimloft::host {

template <typename Work>
auto onWorker(Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
    using T = std::invoke_result_t<Work&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    // The future is a named local: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<void> done = QtConcurrent::run([outcome, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
            } else {
                outcome->value.emplace(work());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await done;
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
}

}  // namespace brimloft::host
