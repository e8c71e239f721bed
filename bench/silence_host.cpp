// Runs our host's "findSilences" on one movie, through the capture channel as the application
// calls it, with the job pool the capture host uses; prints the stretches, one "startMs endMs" a
// line, and on standard error "seconds=… floor_db=… threshold_db=…".
//
//   silence_host MOVIE [MIN_MS [THREADS]]   (threads default to the capture host's job pool size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/silence/silence_service.h"
#include "host_client/capture_channel.h"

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
    const std::int64_t minMs = argc > 2 ? std::atoll(argv[2]) : 0;
    const int threads =
        argc > 3 ? std::atoi(argv[3]) : std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    brimloft::ChannelMessenger messenger;
    brimloft::host::JobPool jobs(threads);
    brimloft::host::SilenceService silences(jobs, threads);
    brimloft::host::MethodRegistry registry(messenger, "brimloft/capture");
    silences.registerMethods(registry);
    brimloft::MethodChannelCapture capture(messenger);

    int status = 1;
    QTimer::singleShot(0, [&] {
        [](brimloft::MethodChannelCapture& client, std::string path, std::int64_t least,
           int& result) -> QCoro::Task<void> {
            result = co_await findSilences(client, std::move(path), least);
            QCoreApplication::quit();
        }(capture, argv[1], minMs, status);
    });
    application.exec();
    return status;
}
