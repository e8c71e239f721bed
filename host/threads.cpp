/*
 * Sets per-thread nice values, names threads, counts a budget of slots and starts helper threads
 * that each hold one. ThreadNice records the previous nice value, only ever raises it and puts it
 * back once. A Slot is a move-only token whose destruction calls `give`, which wakes one thread
 * waiting in `take`. HelperThreads moves a slot into each new thread's callable, so the slot goes
 * back to the budget when that thread's work returns.
 */
#include "host/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace brimloft::host {
namespace {

id_t thisThread() {
    // The kernel thread id makes getpriority and setpriority act on this thread alone rather than
    // on the whole process.
    return static_cast<id_t>(gettid());
}

}  // namespace

int threadNice() {
    // -1 is a valid nice value: only errno tells a failure apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thisThread());
    return errno == 0 ? nice : 0;
}

void nameThisThread(const char* name) {
    pthread_setname_np(pthread_self(), name);  // only fails for names over 15 characters
}

ThreadNice::ThreadNice(int nice) : _previous(threadNice()) {
    // A refusal (a seccomp filter, say) leaves the thread where it was: it only costs speed.
    if (nice > _previous && setpriority(PRIO_PROCESS, thisThread(), nice) == 0) {
        _changed = true;
    }
}

ThreadNice::~ThreadNice() {
    restore();
}

bool ThreadNice::restore() {
    if (!_restored) {
        // The outcome is cached: a failed restore is not retried, and the destructor's call gives
        // the same answer as an earlier explicit one.
        _restored = !_changed || setpriority(PRIO_PROCESS, thisThread(), _previous) == 0;
    }
    return *_restored;
}

ThreadBudget::Slot::~Slot() {
    if (_budget != nullptr) {
        _budget->give();
    }
}

ThreadBudget::Slot::Slot(Slot&& other) noexcept : _budget(std::exchange(other._budget, nullptr)) {}

ThreadBudget::Slot& ThreadBudget::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (_budget != nullptr) {
            _budget->give();
        }
        _budget = std::exchange(other._budget, nullptr);
    }
    return *this;
}

ThreadBudget::ThreadBudget(int size) : _size(std::max(1, size)) {}

ThreadBudget::Slot ThreadBudget::take() {
    std::unique_lock lock(_mutex);
    // The predicate guards against spurious wake-ups and against another taker winning the freed
    // slot first.
    _freed.wait(lock, [this] { return _taken < _size; });
    ++_taken;
    return Slot(*this);
}

ThreadBudget::Slot ThreadBudget::tryTake() {
    const std::lock_guard lock(_mutex);
    if (_taken >= _size) {
        return Slot();
    }
    ++_taken;
    return Slot(*this);
}

int ThreadBudget::taken() const {
    const std::lock_guard lock(_mutex);
    return _taken;
}

void ThreadBudget::give() {
    {
        const std::lock_guard lock(_mutex);
        --_taken;
    }
    // Notified after unlocking, so the woken taker can take the mutex at once.
    _freed.notify_one();
}

HelperThreads::HelperThreads(ThreadBudget* budget, const char* name, std::function<void()> work)
    : _budget(budget), _name(name), _work(std::move(work)) {}

HelperThreads::~HelperThreads() {
    join();
}

int HelperThreads::grow(int most) {
    while (count() < most) {
        ThreadBudget::Slot slot;
        // With no budget the slot stays empty, so helpers are bounded only by `most` and nothing
        // is given back.
        if (_budget != nullptr) {
            slot = _budget->tryTake();
            if (!slot) {
                break;
            }
        }
        // The slot lives in the thread's callable and is given back when that callable is
        // destroyed after `_work` returns.
        _threads.emplace_back([this, slot = std::move(slot)] {
            nameThisThread(_name);
            _work();
        });
    }
    return count();
}

void HelperThreads::join() {
    for (std::thread& thread : _threads) {
        // The joinable check makes a second join, for example the destructor's after an explicit
        // one, do nothing.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

}  // namespace brimloft::host
