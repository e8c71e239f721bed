// The host's player timed the way the editor uses it: from "load" of a cut to the first "position"
// (load, seek to the start and play, as the editor sends them), then exact seeks to given points
// of the paused cut until the view has drawn the frame. Prints "play <ms>" and "seek <ms>" for each
// sample and a summary line; bench/player.sh sets them beside the mpv command line.
//
//   player_bench <movie> <plan file: "inMs outMs" per line> <rounds> <seek targets, ms,
//   comma-separated> player_bench --edl <movie> <plan file>      prints the cut's EDL address and
//   exits
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/player/edl.h"
#include "host/player/player_host.h"
#include "host/player/player_view.h"

using namespace brimloft;

namespace {

std::vector<SourceRange> readPlan(const char* path) {
    std::ifstream file(path);
    std::vector<SourceRange> plan;
    SourceRange range;
    while (file >> range.inMs >> range.outMs) {
        plan.push_back(range);
    }
    return plan;
}

// Runs the event loop until `done` holds or 20 s pass.
template <typename Done>
bool spinUntil(Done done) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Sends a call and runs the event loop until its answer; false when it failed.
bool call(const MethodChannel& channel, std::string method, ChannelValue arguments = {}) {
    bool finished = false;
    bool failed = false;
    auto task = [](const MethodChannel& to, std::string name, ChannelValue args, bool& end,
                   bool& error) -> QCoro::Task<void> {
        try {
            QCoro::Task<ChannelValue> sent = to.invokeMethod(std::move(name), std::move(args));
            co_await std::move(sent);
        } catch (const std::exception& reason) {
            std::fprintf(stderr, "%s\n", reason.what());
            error = true;
        }
        end = true;
    }(channel, std::move(method), std::move(arguments), finished, failed);
    spinUntil([&] { return finished; });
    return finished && !failed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--edl") {
        std::printf("%s\n", host::edlAddress(argv[2], readPlan(argv[3])).c_str());
        return 0;
    }
    if (argc != 5) {
        std::fprintf(stderr, "usage: player_bench <movie> <plan> <rounds> <targets>\n");
        return 2;
    }
    QApplication app(argc, argv);
    // As the app's main does: the player needs numbers the C way, set before any thread.
    std::setlocale(LC_NUMERIC, "C");
    const std::string movie = argv[1];
    const std::vector<SourceRange> plan = readPlan(argv[2]);
    const int rounds = std::stoi(argv[3]);
    std::vector<std::int64_t> targets;
    for (const QString& target : QString(argv[4]).split(',', Qt::SkipEmptyParts)) {
        targets.push_back(target.toLongLong());
    }

    ChannelMessenger messenger;
    host::PlayerHost player(messenger);
    MethodChannel editor(messenger, "brimloft/player", ChannelEnd::app);
    int positions = 0;
    editor.setMethodCallHandler([&](MethodCall incoming) -> QCoro::Task<ChannelValue> {
        if (incoming.method == "position") {
            ++positions;
        }
        co_return ChannelValue();
    });
    host::PlayerView view(player.player(), QColor(0x1c, 0x1b, 0x1f));
    view.resize(960, 540);
    view.show();
    // When the view last drew a new picture, on the clock of the seek being timed.
    QElapsedTimer* seekClock = nullptr;
    double drawnAt = -1;
    QObject::connect(&view, &host::PlayerView::frameDrawn, [&] {
        if (seekClock != nullptr) {
            drawnAt = static_cast<double>(seekClock->nsecsElapsed()) / 1e6;
        }
    });
    spinUntil([&] { return view.isVisible(); });

    ChannelList segments;
    for (const SourceRange& range : plan) {
        segments.emplace_back(ChannelMap{{"inMs", range.inMs}, {"outMs", range.outMs}});
    }
    const ChannelValue load = ChannelMap{{"path", movie}, {"segments", segments}};

    std::vector<double> toPlay;
    std::vector<double> seeks;
    for (int round = 0; round < rounds; ++round) {
        // Each round starts from a stopped player, as an editor that has just opened.
        if (!call(editor, "stop")) {
            return 1;
        }
        positions = 0;
        QElapsedTimer clock;
        clock.start();
        if (!call(editor, "load", load)) {
            return 1;
        }
        const double loaded = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!call(editor, "seek", ChannelMap{{"ms", 0}})) {
            return 1;
        }
        const double sought = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!call(editor, "play")) {
            return 1;
        }
        const double playing = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (!spinUntil([&] { return positions > 0; })) {
            return 1;
        }
        std::fprintf(stderr, "round %d: loaded %.1f, sought %.1f, playing %.1f ms\n", round, loaded,
                     sought, playing);
        toPlay.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        std::printf("play %.1f\n", toPlay.back());
        if (!call(editor, "pause")) {
            return 1;
        }
        seekClock = &clock;
        for (const std::int64_t target : targets) {
            // Pictures still on their way from before the seek are drawn first.
            QCoreApplication::processEvents();
            drawnAt = -1;
            clock.restart();
            if (!call(editor, "seek", ChannelMap{{"ms", target}})) {
                return 1;
            }
            // An exact seek hands mpv's view only the frame it lands on, so the new picture drawn
            // since the seek began is that frame; when none was drawn yet, the next one is.
            if (drawnAt < 0 && !spinUntil([&] { return drawnAt >= 0; })) {
                std::fprintf(stderr, "the view drew nothing after a seek\n");
                return 1;
            }
            seeks.push_back(drawnAt);
            std::printf("seek %.1f\n", drawnAt);
        }
    }
    seekClock = nullptr;
    call(editor, "stop");
    std::printf(
        "ours load_to_first_position_ms=%.1f (median of %d) exact_seek_ms=%.1f (median of "
        "%zu) renderer=%s\n",
        median(toPlay), rounds, median(seeks), seeks.size(),
        view.renderer() == host::PlayerView::Renderer::openGl ? "opengl" : "software");
    return 0;
}
