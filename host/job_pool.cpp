#include "host/job_pool.h"

#include <QThread>

namespace brimloft::host {

void CancelToken::throwIfCancelled() const {
    if (cancelled()) {
        throw JobCancelled();
    }
}

JobPool::JobPool(int maxThreads) : _threads(std::make_unique<QThreadPool>()) {
    _threads->setMaxThreadCount(std::max(1, maxThreads));
    _threads->setThreadPriority(QThread::LowPriority);
}

JobPool::~JobPool() {
    {
        const std::lock_guard lock(_jobs->mutex);
        for (Job& job : _jobs->list) {
            *job.cancelled = true;
        }
    }
    _threads->waitForDone();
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

}  // namespace brimloft::host
