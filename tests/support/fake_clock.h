// A wall clock and one-shot timers that move only when the test says so.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace brimloft::test {

class FakeClock {
  public:
    using Time = std::chrono::system_clock::time_point;

    explicit FakeClock(Time start = Time(std::chrono::hours(24 * 365 * 55))) : _now(start) {}

    Time now() const { return _now; }
    std::function<Time()> clock() {
        return [this] { return _now; };
    }
    // Timers in the form the code under test starts them: dropping the handle cancels the timer.
    std::function<std::shared_ptr<void>(std::chrono::milliseconds, std::function<void()>)>
    timers() {
        return [this](std::chrono::milliseconds delay, std::function<void()> expired) {
            auto timer = std::make_shared<Timer>(Timer{_now + delay, std::move(expired)});
            _timers.push_back(timer);
            return std::shared_ptr<void>(timer);
        };
    }

    // Moves the time on and fires, in order of their due times, the live timers that fall due.
    void advance(std::chrono::milliseconds by) {
        const Time target = _now + by;
        for (;;) {
            std::shared_ptr<Timer> next;
            for (const auto& weak : _timers) {
                if (auto timer = weak.lock(); timer && !timer->fired && timer->due <= target &&
                                              (!next || timer->due < next->due)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            _now = next->due;
            next->fired = true;
            next->expired();
        }
        _now = target;
    }

    // How many timers are started and neither fired nor cancelled.
    int liveTimers() const {
        return static_cast<int>(std::count_if(_timers.begin(), _timers.end(), [](const auto& w) {
            auto timer = w.lock();
            return timer && !timer->fired;
        }));
    }

  private:
    struct Timer {
        Time due;
        std::function<void()> expired;
        bool fired = false;
    };
    Time _now;
    std::vector<std::weak_ptr<Timer>> _timers;
};

}  // namespace brimloft::test
