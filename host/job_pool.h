// Long jobs of the host (encoding a take's work, exports, speech, many thumbnails) on a small pool
// of threads below normal priority, so that a running capture keeps its frame rate. Jobs that share
// an id can be cancelled together, e.g. when the page that asked for them closes.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "base/errors.h"

namespace brimloft::host {

// What a job polls to learn that it was cancelled. Cheap to copy; a default one never is.
class CancelToken {
  public:
    CancelToken() = default;
    explicit CancelToken(std::shared_ptr<const std::atomic<bool>> flag) : _flag(std::move(flag)) {}

    bool cancelled() const noexcept { return _flag && _flag->load(); }
    // Throws JobCancelled once cancelled: for jobs that simply give up.
    void throwIfCancelled() const;

  private:
    std::shared_ptr<const std::atomic<bool>> _flag;
};

// A cancelled job's outcome.
class JobCancelled : public Error {
  public:
    JobCancelled() : Error("the job was cancelled") {}
};

class JobPool {
  public:
    // At most `maxThreads` jobs run at once; the others wait their turn.
    explicit JobPool(int maxThreads);
    // Cancels every job and waits for the running ones to return.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Runs work(const CancelToken&) on a pool thread and resumes the caller on its own thread with
    // the result or the work's exception. Jobs that share `jobId` are cancelled together; "" is
    // not cancellable by id. The pool may be destroyed while a caller awaits: the caller then
    // resumes with the job's outcome (JobCancelled when it never started).
    template <typename Work>
    auto run(std::string jobId, Work work)
        -> QCoro::Task<std::invoke_result_t<Work&, const CancelToken&>>;

    // Running jobs with this id see cancelled(); queued ones fail with JobCancelled.
    void cancel(const std::string& jobId);

  private:
    struct Job {
        std::string id;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Shared with the jobs, which outlive neither it nor the pool's threads but remove themselves.
    struct Jobs {
        std::mutex mutex;
        std::list<Job> list;
    };

    std::list<Job>::iterator enlist(std::string jobId);
    static void delist(Jobs& jobs, std::list<Job>::iterator job);

    std::shared_ptr<Jobs> _jobs = std::make_shared<Jobs>();
    std::unique_ptr<QThreadPool> _threads;
};

template <typename Work>
auto JobPool::run(std::string jobId, Work work)
    -> QCoro::Task<std::invoke_result_t<Work&, const CancelToken&>> {
    using T = std::invoke_result_t<Work&, const CancelToken&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto job = enlist(std::move(jobId));
    const CancelToken token(job->cancelled);
    // The future is a named local: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<void> done = QtConcurrent::run(
        _threads.get(), [outcome, token, job, jobs = _jobs, work = std::move(work)]() mutable {
            try {
                token.throwIfCancelled();  // cancelled while it waited in the queue
                if constexpr (std::is_void_v<T>) {
                    work(token);
                } else {
                    outcome->value.emplace(work(token));
                }
            } catch (...) {
                outcome->error = std::current_exception();
            }
            delist(*jobs, job);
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
