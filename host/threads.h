// The host's own threads: the nice value a piece of work runs at, the names threads carry, and
// the budget that bounds how many threads the host's long work keeps busy at once. host/README.md
// maps every thread the host starts.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brimloft::host {

// The calling thread's nice value; on Linux each thread has its own, and a new thread starts
// with the value of the thread that created it.
int threadNice();

// Names the calling thread for `top -H`, debuggers and sanitizer reports (15 characters at most).
void nameThisThread(const char* name);

// Runs the calling thread at `nice` from construction until restore() (or destruction), then
// gives it its previous value back. A thread already at a higher nice value keeps it: work never
// raises a thread's priority. Lowering a nice value needs CAP_SYS_NICE or an RLIMIT_NICE that
// allows it, which an ordinary session lacks; the thread then keeps `nice`, and restore() says
// so, so that its owner can retire it rather than run later work at the wrong priority.
class ThreadNice {
  public:
    explicit ThreadNice(int nice);
    ~ThreadNice();
    ThreadNice(const ThreadNice&) = delete;
    ThreadNice& operator=(const ThreadNice&) = delete;

    // True when the thread is back at its previous value (or never left it).
    bool restore();

  private:
    int _previous = 0;
    bool _changed = false;
    std::optional<bool> _restored;
};

// How many threads the host's long work may keep busy at once. A running job of the pool holds
// one slot, and so does each thread a job starts beside its own (an export's encoders): however
// many jobs run, together they never use more than the budget. Thread-safe.
class ThreadBudget {
  public:
    // One slot, given back when it is destroyed. Move-only.
    class Slot {
      public:
        Slot() = default;
        ~Slot();
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        explicit operator bool() const { return _budget != nullptr; }

      private:
        friend class ThreadBudget;
        explicit Slot(ThreadBudget& budget) : _budget(&budget) {}
        ThreadBudget* _budget = nullptr;
    };

    explicit ThreadBudget(int size);
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    // Waits until a slot is free.
    Slot take();
    // A free slot, or an empty one when all are taken.
    Slot tryTake();

    int size() const { return _size; }
    // How many slots are taken now.
    int taken() const;

  private:
    void give();

    const int _size;
    mutable std::mutex _mutex;
    std::condition_variable _freed;
    int _taken = 0;
};

// Threads a piece of work starts beside its own to share its load. Each runs `work` while holding
// a slot of the budget (no budget: no bound), so only as many start as there are free slots; each
// runs at the nice value of the thread that started it, as Linux threads inherit it. `work`
// returns when the owner's state says there is nothing left; destruction joins the threads.
class HelperThreads {
  public:
    HelperThreads(ThreadBudget* budget, const char* name, std::function<void()> work);
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // Starts helpers until `most` have been started or no slot is free; gives how many there are.
    int grow(int most);
    int count() const { return static_cast<int>(_threads.size()); }
    // Waits for every helper to return.
    void join();

  private:
    ThreadBudget* _budget;
    const char* _name;
    std::function<void()> _work;
    std::vector<std::thread> _threads;
};

// Runs `work` with `lock` released, as threads that claim work under a lock and do it outside do;
// gives back the exception it threw, if any, with the lock held again.
template <typename Work>
std::exception_ptr runUnlocked(std::unique_lock<std::mutex>& lock, Work&& work) {
    lock.unlock();
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    lock.lock();
    return failure;
}

}  // namespace brimloft::host
