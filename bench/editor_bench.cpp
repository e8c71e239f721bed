// The editor screen's refresh on long recordings: after a position report (playing; the store's
// placing of the playhead included) and after an edit, on storyboards of 10, 100 and 1,000
// segments with 20,000 transcript cues, over a scripted host under the offscreen platform; and
// find in that transcript: a key typed into the find field, and the search with its jump. Prints
// the median of each in microseconds, then the position-refresh ratio of 1,000 to 10 segments as
// the last line: refresh_scaling=…
//   editor_bench
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app_theme/theme.h"
#include "base/files.h"
#include "kiv_ui/theme_scope.h"
#include "storyboard/ui/storyboard_screen.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scripted_host/stills.h"

namespace brimloft {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kTalkMs = 3 * 3600 * 1000;  // a three-hour talk
constexpr int kCues = 20000;

Sidecar longTalk(int segments) {
    Sidecar sidecar{.generator = "brimloft/0.1.0", .file = "Talk.mp4", .durationMs = kTalkMs};
    const std::int64_t length = kTalkMs / segments;
    for (int i = 0; i < segments; ++i) {
        const std::string id = "seg_" + std::to_string(i + 1);
        sidecar.segments.push_back(
            Segment{.id = id,
                    .sourceInMs = i * length,
                    .sourceOutMs = i + 1 == segments ? kTalkMs : (i + 1) * length});
        sidecar.order.push_back(id);
    }
    const std::int64_t cueLength = kTalkMs / kCues;
    for (int i = 0; i < kCues; ++i) {
        const std::int64_t start = i * cueLength;
        const auto segment = static_cast<std::size_t>(start / length);
        sidecar.cues.push_back(TranscriptCue{
            .segId = sidecar.segments[std::min<std::size_t>(segment, segments - 1)].id,
            .startMs = start,
            .endMs = start + cueLength,
            .text = "and this is what the speaker said at that point of the talk"});
    }
    return sidecar;
}

double medianMicros(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <typename Work>
double timed(Work work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures {
    double positionMicros = 0;
    double editMicros = 0;
    double findKeyMicros = 0;
    double findSearchMicros = 0;
};

Figures measure(int segments, const QString& folder) {
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    test::ScriptedHost player{messenger, kPlayerChannel};
    for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
        player.answer(method, {});
    }
    host.answer("thumbnail", test::solidPng({160, 90}, QColor(90, 120, 160)));
    MethodChannelCapture capture{messenger};
    const std::string path =
        (folder + "/Talk" + QString::number(segments) + ".showfile.json").toStdString();
    writeSidecarFile(path, longTalk(segments));
    auto store =
        StoryboardStore::create(capture, path, std::make_unique<MethodChannelPlayer>(messenger));
    store->load();

    QWidget window;
    window.resize(1100, 740);
    kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* screen = new StoryboardScreen(store);
    layout->addWidget(screen);
    window.show();
    for (int turn = 0; turn < 200; ++turn) {
        QCoreApplication::processEvents();
    }

    Figures figures;
    // Position reports while playing: every 3.2 s of the cut, across segment boundaries. Five
    // rounds of 1,000 reports; the quietest round's median counts, so that other work on a shared
    // machine does not decide the figure.
    test::runTask(store->togglePlay());
    std::vector<double> rounds;
    std::int64_t at = 0;
    for (int round = 0; round < 5; ++round) {
        std::vector<double> samples;
        for (int i = 0; i < 1000; ++i) {
            at = (at + 33 * 97) % store->session().cut().totalMs();
            // The whole path of a report: the store places the playhead (the cut index finds its
            // segment) and the screen refreshes on the store's signal.
            samples.push_back(timed([&] { store->setPlayhead(at); }));
            // Reports arrive through the event loop, which paints between them.
            QCoreApplication::processEvents();
        }
        rounds.push_back(medianMicros(samples));
    }
    figures.positionMicros = *std::min_element(rounds.begin(), rounds.end());

    // Edits: a split in the middle of a segment, then undo, each followed by a refresh.
    std::vector<double> samples;
    const std::int64_t length = kTalkMs / segments;
    for (int i = 0; i < 15; ++i) {
        {
            const QSignalBlocker quiet(store.get());
            store->setPlayhead((i % segments) * length + length / 2 + i);
            store->splitHere();
        }
        samples.push_back(timed([&] { screen->refresh(); }));
        {
            const QSignalBlocker quiet(store.get());
            store->undo();
        }
        screen->refresh();
        QCoreApplication::processEvents();
    }
    figures.editMicros = medianMicros(samples);

    // Find: each key typed only edits the field (the search waits for a pause in the typing);
    // Enter runs the search still waiting and jumps to the first match.
    storyboard_views::TranscriptPanel* transcript = screen->transcript();
    std::vector<double> keys;
    std::vector<double> searches;
    for (int round = 0; round < 5; ++round) {
        transcript->openFind();
        for (const char letter : std::string("speaker said")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                            QString(QChar(letter)));
            keys.push_back(timed([&] { QApplication::sendEvent(transcript->findField(), &press); }));
        }
        searches.push_back(timed([&] { transcript->jumpToMatch(false); }));
        transcript->closeFind();
        QCoreApplication::processEvents();
    }
    figures.findKeyMicros = medianMicros(keys);
    figures.findSearchMicros = medianMicros(searches);
    return figures;
}

}  // namespace
}  // namespace brimloft

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QTemporaryDir folder;
    double position10 = 0;
    double position1000 = 0;
    for (const int segments : {10, 100, 1000}) {
        // BRIMLOFT_EDITOR_BENCH_ONLY=<segments> measures one size (for a profiler).
        const int only = qEnvironmentVariableIntValue("BRIMLOFT_EDITOR_BENCH_ONLY");
        if (only != 0 && only != segments) {
            continue;
        }
        const brimloft::Figures figures = brimloft::measure(segments, folder.path());
        std::printf(
            "segments=%d cues=%d position_refresh_us=%.1f edit_refresh_us=%.0f find_key_us=%.1f "
            "find_search_us=%.0f\n",
            segments, brimloft::kCues, figures.positionMicros, figures.editMicros,
            figures.findKeyMicros, figures.findSearchMicros);
        std::fflush(stdout);
        if (segments == 10) {
            position10 = figures.positionMicros;
        } else if (segments == 1000) {
            position1000 = figures.positionMicros;
        }
    }
    if (position10 > 0 && position1000 > 0) {
        std::printf("refresh_scaling=%.2f\n", position1000 / position10);
    }
    return 0;
}
