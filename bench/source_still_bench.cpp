// Times the recorder palette's still of the first display, as the palette asks for it every few
// seconds while idle: through the capture channel to the host, which reads the screen and scales
// it on a worker thread. Prints the median wall time and the process's CPU time per still, and
// the share of one core that a refresh every 3 s costs:
//   source_still_bench   (needs an X display)
#include <QApplication>
#include <QCoroTask>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "channel/method_channel.h"
#include "host/allocator.h"
#include "host/capture_host.h"
#include "host_client/capture_channel.h"

namespace {

using namespace brimloft;

double nowMs(clockid_t clock) {
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QCoro::Task<int> measure(MethodChannelCapture& capture) {
    const std::vector<CaptureSource> sources = co_await capture.listSources();
    const auto display = std::find_if(sources.begin(), sources.end(),
                                      [](const CaptureSource& s) { return s.kind == "display"; });
    if (display == sources.end()) {
        std::fprintf(stderr, "no display to take a still of\n");
        co_return 1;
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int run = 0; run < 15; ++run) {
        const double wallStart = nowMs(CLOCK_MONOTONIC);
        const double cpuStart = nowMs(CLOCK_PROCESS_CPUTIME_ID);
        co_await capture.sourceThumbnail(*display);
        wall.push_back(nowMs(CLOCK_MONOTONIC) - wallStart);
        cpu.push_back(nowMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart);
    }
    const double cpuMs = median(cpu);
    std::printf("display=%s\nstill_wall_ms=%.1f\nstill_cpu_ms=%.1f\ncore_share_every_3s=%.2f%%\n",
                display->label.c_str(), median(wall), cpuMs, cpuMs / 3000.0 * 100.0);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    brimloft::host::keepVideoBlocksOnHeap();  // as the app does: the host runs in its process
    QApplication app(argc, argv);
    QWidget window;
    ChannelMessenger messenger;
    host::CaptureHost host(messenger, window);
    MethodChannelCapture capture(messenger);
    int status = 0;
    QCoro::connect(measure(capture), &app, [&](int result) {
        status = result;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return status;
}
