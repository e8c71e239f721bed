// Times movie thumbnails through the capture channel, served by the host's movie service on its job
// pool: one card picture at 0 ms, one 45 frames after a keyframe, and the pictures of 100 cards
// asked for at once. Prints "name=milliseconds" lines for bench/library.sh.
#include <QCoreApplication>
#include <QCoroTask>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "channel/method_channel.h"
#include "host/allocator.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/movie_service.h"
#include "host_client/capture_channel.h"

namespace {

using namespace brimloft;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the system clock during a run cannot skew the times.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sends seven requests one after another, each awaited before the next is sent, so they never
// overlap; after sorting, index 7 / 2 = 3 is the median.
QCoro::Task<double> medianOf(MethodChannelCapture& capture, std::string movie, std::int64_t atMs) {
    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        const auto start = Clock::now();
        co_await capture.thumbnail(movie, atMs, 320);
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    co_return times[times.size() / 2];
}

// Sends every request before awaiting any, so they all queue on the job pool together; the result
// is the time until the last one is done, not a per-card time.
QCoro::Task<double> hundredCards(MethodChannelCapture& capture, std::vector<std::string> movies) {
    const auto start = Clock::now();
    std::vector<QCoro::Task<QByteArray>> asked;
    for (const std::string& movie : movies) {
        asked.push_back(capture.thumbnail(movie, 0, 320));
    }
    for (QCoro::Task<QByteArray>& picture : asked) {
        co_await std::move(picture);
    }
    co_return millisecondsSince(start);
}

// Every entry in the cards folder is requested, whatever its kind; an empty folder makes the
// hundred-cards time measure no work.
QCoro::Task<void> measure(MethodChannelCapture& capture, std::string movie, std::string cards) {
    const double first = co_await medianOf(capture, movie, 0);
    const double later = co_await medianOf(capture, movie, 3500);  // 45 frames past the 2 s key
    std::vector<std::string> movies;
    for (const auto& link : std::filesystem::directory_iterator(cards)) {
        movies.push_back(link.path().string());
    }
    const double hundred = co_await hundredCards(capture, std::move(movies));
    std::printf("ours_at_0_ms=%.1f\nours_at_45_frames_ms=%.1f\nours_hundred_ms=%.1f\n", first,
                later, hundred);
}

}  // namespace

int main(int argc, char** argv) {
    brimloft::host::keepVideoBlocksOnHeap();  // as the app does: the host runs in its process
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: thumbnail_bench MOVIE FOLDER_OF_100_MOVIES\n");
        return 2;
    }
    ChannelMessenger messenger;
    // Half the ideal thread count, kept between 1 and 4: 12 threads give 6, then 4; a single
    // thread gives 0, then 1.
    host::JobPool jobs(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    host::MethodRegistry registry(messenger, "brimloft/capture");
    host::MovieService movies(jobs);
    // The methods are registered before the measuring coroutine is made, because a QCoro task runs
    // at once up to its first suspension and so sends its first request inside the connect call.
    movies.registerMethods(registry);
    MethodChannelCapture capture(messenger);
    int status = 0;
    // An exception from the measurement is caught here and turned into exit status 1; quitting the
    // application when the task ends lets app.exec return.
    QCoro::connect(
        [](MethodChannelCapture& client, std::string movie, std::string cards,
           int& failed) -> QCoro::Task<void> {
            try {
                co_await measure(client, std::move(movie), std::move(cards));
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                failed = 1;
            }
        }(capture, argv[1], argv[2], status),
        &app, [] { QCoreApplication::quit(); });
    app.exec();
    return status;
}
