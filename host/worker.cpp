/*
 * Keeps one std::thread per piece of work in a list. Each thread marks itself ended under the
 * mutex, and the next start() joins those threads. Finished threads are reaped this way without
 * ever waiting on running ones.
 */
#include "host/worker.h"

#include "host/threads.h"

namespace brimloft::host {

WorkerThreads::~WorkerThreads() {
    // No thread starts any more, so the list no longer changes.
    for (Running& running : _running) {
        running.thread.join();
    }
}

void WorkerThreads::start(std::function<void()> body) {
    std::list<Running> ended;
    {
        const std::lock_guard lock(_mutex);
        for (auto it = _running.begin(); it != _running.end();) {
            const auto next = std::next(it);
            if (it->ended) {
                // Ended entries are moved out under the lock but joined below, after the lock is
                // released.
                ended.splice(ended.end(), _running, it);
            }
            it = next;
        }
        Running& running = _running.emplace_back();
        try {
            // The reference to running stays valid because std::list nodes never move, and this
            // node leaves the list only after its thread has set ended.
            running.thread = std::thread([this, &running, body = std::move(body)] {
                nameThisThread("host worker");
                body();
                const std::lock_guard threadLock(_mutex);
                running.ended = true;
            });
        } catch (...) {
            // No thread was created, so the empty entry is removed before rethrowing.
            _running.pop_back();
            throw;
        }
    }
    for (Running& done : ended) {
        done.thread.join();
    }
}

}  // namespace brimloft::host
