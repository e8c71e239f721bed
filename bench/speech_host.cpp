// Runs our host's "transcribe" on one movie, through the capture channel as the application calls
// it, with the job pool the capture host uses; prints the words, one "startMs endMs text" a line,
// and the wall time on standard error as "seconds=…".
//
//   speech_host MOVIE [THREADS]    (threads default to the capture host's job pool size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "host/allocator.h"
#include "host/job_pool.h"
#include "host/method_registry.h"
#include "host/speech/speech_service.h"
#include "host_client/capture_channel.h"

namespace {

QCoro::Task<int> transcribe(brimloft::MethodChannelCapture& capture, std::string path) {
    QElapsedTimer clock;
    clock.start();
    try {
        const std::vector<brimloft::TranscribedWord> words =
            co_await capture.transcribeWords(std::move(path));
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        for (const brimloft::TranscribedWord& word : words) {
            std::cout << word.startMs << ' ' << word.endMs << ' ' << word.text << '\n';
        }
        std::cerr << "seconds=" << seconds << '\n';
        co_return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        co_return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    brimloft::host::keepVideoBlocksOnHeap();  // as the app does: the host runs in its process
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: speech_host MOVIE [THREADS]\n";
        return 2;
    }
    const int threads =
        argc > 2 ? std::atoi(argv[2]) : std::clamp(QThread::idealThreadCount() / 2, 1, 4);
    brimloft::ChannelMessenger messenger;
    brimloft::host::JobPool jobs(threads);
    brimloft::host::SpeechService speech(jobs, threads);
    brimloft::host::MethodRegistry registry(messenger, "brimloft/capture");
    speech.registerMethods(registry);
    brimloft::MethodChannelCapture capture(messenger);

    int status = 1;
    QTimer::singleShot(0, [&] {
        [](brimloft::MethodChannelCapture& client, std::string path,
           int& result) -> QCoro::Task<void> {
            result = co_await transcribe(client, std::move(path));
            QCoreApplication::quit();
        }(capture, argv[1], status);
    });
    application.exec();
    return status;
}
