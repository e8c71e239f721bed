// Runs our host's "transcribe" on one movie, through the capture channel as the application calls
// it, with the job pool the capture host uses; prints the words, one "startMs endMs text" a line,
// and the wall time on standard error as "seconds=…".
//
//   speech_host MOVIE [THREADS]    (threads default to the capture host's job pool size)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <iostream>

#include "capture_service_run.h"
#include "host/allocator.h"
#include "host/speech/speech_service.h"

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
    const std::string movie = argv[1];
    const int threads = argc > 2 ? std::atoi(argv[2]) : brimloft::bench::captureJobThreads();
    return brimloft::bench::runThroughCaptureChannel<brimloft::host::SpeechService>(
        threads, [&](brimloft::MethodChannelCapture& client) { return transcribe(client, movie); });
}
