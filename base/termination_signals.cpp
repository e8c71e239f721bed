#include "base/termination_signals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "base/errors.h"

namespace brimloft {
namespace {

constexpr std::array<int, 3> handled = {SIGTERM, SIGINT, SIGHUP};

// Read and written from the signal handler: plain ints and lock-free atomics of static storage.
int pipeEnds[2] = {-1, -1};
std::atomic<int> signalsSeen{0};
std::atomic<std::int64_t> firstSignalNs{0};
std::atomic<std::int64_t> patienceNs{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "only lock-free atomics may be touched in a signal handler");

std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handled) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void onSignal(int signalNumber) {
    const int savedErrno = errno;
    const std::int64_t now = monotonicNs();
    const int seen = ++signalsSeen;
    if (seen == 1) {
        firstSignalNs = now;
    } else if (seen >= 3 && now - firstSignalNs.load() >= patienceNs.load()) {
        // The user insists long after the first request: end as the signal would without us. The
        // signal is blocked while its handler runs, so it lands as soon as this returns.
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
        ::raise(signalNumber);
    }
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds signals that have not been read: the first is among them.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::chrono::milliseconds patience, QObject* parent)
    : QObject(parent) {
    if (pipeEnds[0] >= 0) {
        throw Error("termination signals are already handled in this process");
    }
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error("cannot make the pipe for termination signals");
    }
    signalsSeen = 0;
    patienceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(patience).count();
    _notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::_readSignals);
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals() {
    setHandler(SIG_DFL);
    _notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::_readSignals() {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) {
        if (!_delivered) {
            _delivered = true;
            emit received(byte);
        } else {
            emit repeated(byte);
        }
    }
}

}  // namespace brimloft
