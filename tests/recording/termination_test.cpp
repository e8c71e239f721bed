// A real SIGTERM sent to a process that is recording: the take ends as a stop ends it, with its
// sidecar, and the process then quits on its own; a second signal during the save waits for it. The test runs this executable again as the
// recording process, against the scripted host.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app_core/prefs_store.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "base/termination_signals.h"
#include "core/sidecar.h"
#include "recording/recorder_store.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

// Set for the recording process: the HOME it records under (its test main made a fresh one).
constexpr const char* childMarker = "BRIMLOFT_TERMINATION_CHILD_HOME";

QCoro::Task<void> finishAndQuit(RecorderStore& store) {
    co_await store.finishTake();
    std::cout << "finished" << std::endl;
    QCoreApplication::exit(0);
}

// Set for a recording process whose save waits until it has noted a second signal.
constexpr const char* holdMarker = "BRIMLOFT_TERMINATION_CHILD_HOLDS_THE_SAVE";

// The recording process: starts a take, says so, and waits for its end. It says "saving" when the
// take is being saved and "noted" for every further signal.
int recordUntilSignalled() {
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    host.answer("listSources",
                ChannelList{ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "D"}}});
    host.answer("start", {});
    host.on("stop", [&](const ChannelValue&) -> ChannelValue {
        const std::string path = host.lastArguments("start").asMap().find("path")->asString();
        replaceFileAtomically(path, "movie");
        return ChannelMap{{"path", path}, {"durationMs", 2500}, {"width", 2}, {"height", 2}};
    });
    test::ReplyGate* held = std::getenv(holdMarker) != nullptr ? &host.hold("stop") : nullptr;
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}};
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &termination,
                     [&](int) { finishAndQuit(store); });
    QObject::connect(&termination, &TerminationSignals::repeated, &termination, [&](int) {
        std::cout << "noted" << std::endl;
        if (held != nullptr) {
            held->release();
        }
    });
    bool saving = false;
    QObject::connect(&store, &RecorderStore::changed, &store, [&] {
        if (!saving && store.phase() == RecorderPhase::saving) {
            saving = true;
            std::cout << "saving" << std::endl;
        }
    });
    test::runTask(store.init());
    test::runTask(store.startRecording());
    if (store.phase() != RecorderPhase::recording) {
        return 3;
    }
    std::cout << "recording" << std::endl;
    return QCoreApplication::exec();
}

// This executable again, as the recording process, saying "recording" once its take runs.
class RecordingChild {
  public:
    explicit RecordingChild(bool holdTheSave) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childMarker, QString::fromLocal8Bit(std::getenv("HOME")));
        if (holdTheSave) {
            environment.insert(holdMarker, "1");
        }
        _process.setProcessEnvironment(environment);
        _process.setProgram(QCoreApplication::applicationFilePath());
        _process.setArguments({"--gtest_filter=TerminationTest.SigtermFinishes*"});
        _process.start();
        EXPECT_TRUE(_process.waitForStarted(10000));
        EXPECT_TRUE(waitFor("recording\n")) << _said.toStdString();
    }
    // Reads what the child says until `line` is among it or the child is gone.
    bool waitFor(const QByteArray& line) {
        while (!_said.contains(line) && _process.waitForReadyRead(30000)) {
            _said += _process.readAllStandardOutput();
        }
        return _said.contains(line);
    }
    void signal(int signalNumber) {
        ASSERT_EQ(::kill(static_cast<pid_t>(_process.processId()), signalNumber), 0);
    }
    // What it said up to its end; fails the test unless it quit on its own with status 0.
    QByteArray finished() {
        EXPECT_TRUE(_process.waitForFinished(30000));
        _said += _process.readAllStandardOutput();
        EXPECT_EQ(_process.exitStatus(), QProcess::NormalExit) << "killed by a signal";
        EXPECT_EQ(_process.exitCode(), 0);
        return _said;
    }

  private:
    QProcess _process;
    QByteArray _said;
};

// The one sidecar in `movies`, read, with its movie beside it.
void expectOneSavedTake(const fs::path& movies) {
    std::vector<fs::path> sidecars;
    for (const auto& entry : fs::directory_iterator(movies)) {
        if (entry.path().string().ends_with(sidecarSuffix)) {
            sidecars.push_back(entry.path());
        }
    }
    ASSERT_EQ(sidecars.size(), 1u);
    const Sidecar sidecar = readSidecarFile(sidecars[0]);
    EXPECT_EQ(sidecar.durationMs, 2500);
    EXPECT_TRUE(fs::exists(moviePathFor(sidecars[0], sidecar)));
}

TEST(TerminationTest, SigtermFinishesTheTakeWithItsSidecarThenQuits) {
    if (const char* home = std::getenv(childMarker)) {
        ::setenv("HOME", home, 1);
        std::_Exit(recordUntilSignalled());
    }
    const fs::path movies = defaultRecordingsDir();
    fs::remove_all(movies);

    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        RecordingChild child(false);
        child.signal(signalNumber);
        EXPECT_TRUE(child.finished().contains("finished\n"));
        expectOneSavedTake(movies);
        fs::remove_all(movies);
    }
}

// A logout sends SIGHUP and SIGTERM right after it: the second signal arrives while the take is
// being saved, and must wait for the save instead of ending the program without a sidecar.
TEST(TerminationTest, ASecondSignalDuringTheSaveWaitsForTheSidecar) {
    const fs::path movies = defaultRecordingsDir();
    fs::remove_all(movies);
    RecordingChild child(true);
    child.signal(SIGHUP);
    ASSERT_TRUE(child.waitFor("saving\n"));
    child.signal(SIGTERM);  // the save goes on once the child has noted it
    const QByteArray said = child.finished();
    EXPECT_TRUE(said.contains("noted\n")) << said.toStdString();
    EXPECT_TRUE(said.contains("finished\n")) << said.toStdString();
    expectOneSavedTake(movies);
    fs::remove_all(movies);
}

}  // namespace
}  // namespace brimloft
