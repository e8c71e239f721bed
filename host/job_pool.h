// Long jobs of the host (exports, speech, movie thumbnails and probes) on a small pool of threads
// below normal priority, so that a running capture keeps its frame rate: a job runs at its own
// nice value, kJobNice unless it asks for a higher one, and gives its thread's previous value back
// when it ends. Running jobs, and the threads they start beside their own, hold slots of one
// ThreadBudget. Jobs that share an id can be cancelled together, e.g. when the page that asked for
// them closes. host/README.md maps the pool's threads.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "base/errors.h"
#include "host/threads.h"
#include "host/worker.h"

namespace brimloft::host {

// A job's nice value unless it asks for another: below the UI and a take's capture threads,
// which run at the process's own value (0 unless the user started Brimloft with `nice`).
inline constexpr int kJobNice = 5;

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
    // At most `maxThreads` jobs run at once, and no more than `budget` allows together with
    // what other users of the budget hold; the others wait their turn.
    JobPool(int maxThreads, ThreadBudget& budget);
    // With a budget of its own of `maxThreads` slots.
    explicit JobPool(int maxThreads);
    // Cancels every job and waits for the running ones to return.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    // Runs work(const CancelToken&) on a pool thread at nice value `nice` and resumes the caller
    // on its own thread with the result or the work's exception. Jobs that share `jobId` are
    // cancelled together; "" is not cancellable by id. The pool may be destroyed while a caller
    // awaits: the caller then resumes with the job's outcome (JobCancelled when it never started).
    template <typename Work>
    auto run(std::string jobId, Work work, int nice = kJobNice)
        -> QCoro::Task<std::invoke_result_t<Work&, const CancelToken&>>;

    // Running jobs with this id see cancelled(); queued ones fail with JobCancelled.
    void cancel(const std::string& jobId);

    // The budget the jobs run on; a job hands it to the threads it starts beside its own.
    ThreadBudget& budget() { return *_budget; }

  private:
    struct Job {
        std::string id;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    // Shared with the jobs, which remove themselves when they end.
    struct Jobs {
        std::mutex mutex;
        std::list<Job> list;
    };
    // A job waiting for a thread. Its body runs it, or with an error instead fails it unrun.
    struct Queued {
        std::function<void(std::exception_ptr refusal)> body;
        int nice = kJobNice;
    };
    struct Thread {
        std::thread thread;
        bool ended = false;  // under _mutex
    };

    std::list<Job>::iterator enlist(std::string jobId);
    static void delist(Jobs& jobs, std::list<Job>::iterator job);
    void submit(std::function<void(std::exception_ptr)> body, int nice);
    bool threadWanted() const;  // under _mutex
    void serve(Thread& self);
    void launch();

    std::shared_ptr<Jobs> _jobs = std::make_shared<Jobs>();
    std::unique_ptr<ThreadBudget> _ownBudget;
    ThreadBudget* _budget;
    int _maxThreads;  // under _mutex

    std::mutex _mutex;
    std::condition_variable _queuedOrClosing;  // pool threads wait on it for work
    std::condition_variable _launcherWanted;   // the launcher waits on it
    std::deque<Queued> _queue;
    std::list<Thread> _threads;
    int _live = 0;   // pool threads that have not ended
    int _idle = 0;   // of which waiting for work, or starting to
    int _ended = 0;  // ended threads not yet joined
    bool _closing = false;
    // Starts the pool's threads, so that each starts at the nice value the pool was made at,
    // whatever the job that asked for it runs at.
    std::thread _launcher;
};

template <typename Work>
auto JobPool::run(std::string jobId, Work work, int nice)
    -> QCoro::Task<std::invoke_result_t<Work&, const CancelToken&>> {
    using T = std::invoke_result_t<Work&, const CancelToken&>;
    auto handover = std::make_shared<Handover<T>>();
    // The future is a named local: GCC 12 mishandles temporaries that live across a co_await.
    QFuture<void> done = handover->future();
    const auto job = enlist(std::move(jobId));
    const CancelToken token(job->cancelled);
    submit(
        [handover, token, job, jobs = _jobs,
         work = std::move(work)](std::exception_ptr refusal) mutable {
            auto attempt = [&]() -> T {
                if (refusal) {
                    std::rethrow_exception(refusal);
                }
                token.throwIfCancelled();  // cancelled while it waited in the queue
                return work(token);
            };
            handover->keep(attempt);
            delist(*jobs, job);
            handover->finish();
        },
        nice);
    co_await done;
    co_return handover->take();
}

}  // namespace brimloft::host
