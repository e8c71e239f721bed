// A real SIGTERM sent to a process that is recording: the take ends as a stop ends it, with its
// sidecar, and the process then quits on its own. The test runs this executable again as the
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

// The recording process: starts a take, says so, and waits for its end.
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
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    RecorderStore store{capture, prefs, [] {}};
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &termination,
                     [&](int) { finishAndQuit(store); });
    test::runTask(store.init());
    test::runTask(store.startRecording());
    if (store.phase() != RecorderPhase::recording) {
        return 3;
    }
    std::cout << "recording" << std::endl;
    return QCoreApplication::exec();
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
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childMarker, QString::fromLocal8Bit(std::getenv("HOME")));
        child.setProcessEnvironment(environment);
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({"--gtest_filter=TerminationTest.*"});
        child.start();
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray said;
        while (!said.contains("recording\n") && child.waitForReadyRead(30000)) {
            said += child.readAllStandardOutput();
        }
        ASSERT_TRUE(said.contains("recording\n")) << said.toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), signalNumber), 0);
        ASSERT_TRUE(child.waitForFinished(30000));
        said += child.readAllStandardOutput();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "not killed by the signal";
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_TRUE(said.contains("finished\n")) << said.toStdString();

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
        fs::remove_all(movies);
    }
}

}  // namespace
}  // namespace brimloft
