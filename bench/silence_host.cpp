// Runs our host's "findSilences" on one movie, through the capture channel as the application
// calls it, with the job pool the capture host uses; prints the stretches, one "startMs endMs" a
// line, and on standard error "seconds=… floor_db=… threshold_db=…".
//
//   silence_host MOVIE [MIN_MS [THREADS]]   (threads default to the capture host's job pool size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <iostream>

#include "capture_service_run.h"
#include "host/silence/silence_service.h"

namespace {

QCoro::Task<int> findSilences(brimloft::MethodChannelCapture& capture, std::string path,
                              std::int64_t minMs) {
    QElapsedTimer clock;
    clock.start();
    try {
        const brimloft::SilenceReport report =
            co_await capture.findSilences(std::move(path), minMs);
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        for (const brimloft::SourceRange& stretch : report.stretches) {
            std::cout << stretch.inMs << ' ' << stretch.outMs << '\n';
        }
        std::cerr << "seconds=" << seconds << " floor_db=" << report.floorDb
                  << " threshold_db=" << report.thresholdDb << '\n';
        co_return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        co_return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: silence_host MOVIE [MIN_MS [THREADS]]\n";
        return 2;
    }
    const std::string movie = argv[1];
    const std::int64_t minMs = argc > 2 ? std::atoll(argv[2]) : 0;
    const int threads = argc > 3 ? std::atoi(argv[3]) : brimloft::bench::captureJobThreads();
    return brimloft::bench::runThroughCaptureChannel<brimloft::host::SilenceService>(
        threads,
        [&](brimloft::MethodChannelCapture& client) { return findSilences(client, movie, minMs); });
}
