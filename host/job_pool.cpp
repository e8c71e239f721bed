#include "host/job_pool.h"

#include <iterator>
#include <optional>
#include <string>
#include <system_error>

namespace brimloft::host {

void CancelToken::throwIfCancelled() const {
    if (cancelled()) {
        throw JobCancelled();
    }
}

JobPool::JobPool(int maxThreads, ThreadBudget& budget)
    : _budget(&budget), _maxThreads(std::max(1, maxThreads)) {
    _launcher = std::thread([this] { launch(); });
}

JobPool::JobPool(int maxThreads)
    : _ownBudget(std::make_unique<ThreadBudget>(maxThreads)),
      _budget(_ownBudget.get()),
      _maxThreads(std::max(1, maxThreads)) {
    _launcher = std::thread([this] { launch(); });
}

JobPool::~JobPool() {
    std::deque<Queued> unrun;
    {
        const std::lock_guard lock(_mutex);
        _closing = true;
        unrun.swap(_queue);
    }
    {
        const std::lock_guard lock(_jobs->mutex);
        for (Job& job : _jobs->list) {
            *job.cancelled = true;
        }
    }
    _queuedOrClosing.notify_all();
    _launcherWanted.notify_all();
    for (Queued& queued : unrun) {
        queued.body(std::make_exception_ptr(JobCancelled()));
    }
    _launcher.join();
    // Only the launcher added threads: the list no longer changes.
    for (Thread& thread : _threads) {
        thread.thread.join();
    }
}

std::list<JobPool::Job>::iterator JobPool::enlist(std::string jobId) {
    const std::lock_guard lock(_jobs->mutex);
    _jobs->list.push_back(Job{std::move(jobId), std::make_shared<std::atomic<bool>>(false)});
    return std::prev(_jobs->list.end());
}

void JobPool::delist(Jobs& jobs, std::list<Job>::iterator job) {
    const std::lock_guard lock(jobs.mutex);
    jobs.list.erase(job);
}

void JobPool::cancel(const std::string& jobId) {
    if (jobId.empty()) {
        return;
    }
    const std::lock_guard lock(_jobs->mutex);
    for (Job& job : _jobs->list) {
        if (job.id == jobId) {
            *job.cancelled = true;
        }
    }
}

void JobPool::submit(std::function<void(std::exception_ptr)> body, int nice) {
    bool wanted = false;
    {
        const std::lock_guard lock(_mutex);
        _queue.push_back(Queued{std::move(body), nice});
        wanted = threadWanted();
    }
    _queuedOrClosing.notify_one();
    if (wanted) {
        _launcherWanted.notify_one();
    }
}

bool JobPool::threadWanted() const {
    return static_cast<int>(_queue.size()) > _idle && _live < _maxThreads;
}

void JobPool::serve(Thread& self) {
    nameThisThread("host job");
    std::unique_lock lock(_mutex);
    // Counted idle from its start by the launcher, so that the launcher starts no second thread
    // for the job this one is about to take.
    for (;;) {
        _queuedOrClosing.wait(lock, [this] { return _closing || !_queue.empty(); });
        --_idle;
        if (_queue.empty()) {
            break;  // closing
        }
        Queued next = std::move(_queue.front());
        _queue.pop_front();
        lock.unlock();
        bool restored = false;
        {
            const ThreadBudget::Slot slot = _budget->take();
            ThreadNice nice(next.nice);
            next.body(nullptr);
            next.body = nullptr;  // the job's captures go before the thread serves another
            restored = nice.restore();
        }
        lock.lock();
        // A thread that cannot get its priority back ends, and the launcher starts a fresh one
        // for the next job: a later job never inherits an earlier job's nice value.
        if (!restored) {
            break;
        }
        ++_idle;
    }
    --_live;
    ++_ended;
    self.ended = true;
    _launcherWanted.notify_one();
}

void JobPool::launch() {
    nameThisThread("host job start");
    std::unique_lock lock(_mutex);
    for (;;) {
        _launcherWanted.wait(lock, [this] { return _closing || _ended > 0 || threadWanted(); });
        if (_closing) {
            return;
        }
        std::list<Thread> ended;
        for (auto it = _threads.begin(); it != _threads.end();) {
            const auto next = std::next(it);
            if (it->ended) {
                ended.splice(ended.end(), _threads, it);
            }
            it = next;
        }
        _ended = 0;
        std::optional<std::string> refused;
        if (threadWanted()) {
            Thread& thread = _threads.emplace_back();
            try {
                thread.thread = std::thread([this, &thread] { serve(thread); });
                ++_live;
                ++_idle;
            } catch (const std::system_error& error) {
                _threads.pop_back();
                refused = error.what();
            }
        }
        // The system refuses another thread: the pool goes on with the threads it has, and
        // without any, the waiting jobs fail with the reason.
        std::deque<Queued> unrun;
        if (refused) {
            _maxThreads = std::max(1, _live);
            if (_live == 0) {
                unrun.swap(_queue);
            }
        }
        lock.unlock();
        for (Thread& thread : ended) {
            thread.thread.join();
        }
        for (Queued& queued : unrun) {
            // An exception of each job's own, which ends with its caller on the caller's thread.
            queued.body(std::make_exception_ptr(Error("cannot start a thread: " + *refused)));
        }
        lock.lock();
    }
}

}  // namespace brimloft::host
