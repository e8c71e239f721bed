// What the benchmarks that run one of the capture host's services share: the service on the job
// pool the capture host uses, reached through the capture channel as the application reaches it.
#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host_client/capture_channel.h"

namespace brimloft::bench {

// The capture host's job pool size on this machine.
inline int captureJobThreads() {
    return std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

// Registers a `Service(JobPool&, threads)` on "brimloft/capture", runs `work(client)` (a
// QCoro::Task<int>) on the event loop of the QCoreApplication the caller made, and returns its
// status.
template <typename Service, typename Work>
int runThroughCaptureChannel(int threads, Work work) {
    ChannelMessenger messenger;
    host::JobPool jobs(threads);
    Service service(jobs, threads);
    host::MethodRegistry registry(messenger, "brimloft/capture");
    service.registerMethods(registry);
    MethodChannelCapture capture(messenger);

    int status = 1;
    QTimer::singleShot(0, [&] {
        [](MethodChannelCapture& client, Work& run, int& result) -> QCoro::Task<void> {
            result = co_await run(client);
            QCoreApplication::quit();
        }(capture, work, status);
    });
    QCoreApplication::exec();
    return status;
}

}  // namespace brimloft::bench
