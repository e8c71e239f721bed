// The brimloft program as the desktop starts it, on the test display and a session bus of the
// test's own: a second launch hands over to the first and ends, and the command-line actions,
// bound to keys in a desktop's settings, drive a real take to its movie and sidecar.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/sidecar.h"
#include "desktop/app_identity.h"
#include "tests/host/host_fixture.h"
#include "tests/support/private_bus.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first file in `folder` whose name ends with `suffix`, once there is one.
std::optional<fs::path> fileEndingWith(const fs::path& folder, const std::string& suffix) {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.front() != '.') {
            return entry.path();
        }
    }
    return std::nullopt;
}

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(_bus.address().isEmpty()) << _bus.startError();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", _bus.address());
        environment.insert("XDG_SESSION_TYPE", "x11");
        environment.remove("WAYLAND_DISPLAY");
        _watching = QDBusConnection::connectToBus(_bus.address(), "watching");
        ASSERT_TRUE(_watching.isConnected());
    }
    void TearDown() override { QDBusConnection::disconnectFromBus("watching"); }

    // A start that stays: the first Brimloft.
    std::unique_ptr<test::Subprocess> startFirst(const QStringList& arguments) {
        return std::make_unique<test::Subprocess>(BRIMLOFT_PROGRAM, arguments,
                                                  test::Subprocess::Errors::passedOn, QString(),
                                                  environment);
    }
    // A start that ends: its exit code, what it printed and what it said on stderr.
    struct Ended {
        std::optional<int> code;
        std::string printed;
        std::string said;
    };
    Ended launch(const QStringList& arguments) {
        test::Subprocess later(BRIMLOFT_PROGRAM, arguments, test::Subprocess::Errors::kept,
                               QString(), environment);
        const std::optional<int> code = later.finish(60s);
        return {code, later.output().toStdString(), later.errors().toStdString()};
    }
    // Waits until a Brimloft owns the application id on the bus.
    bool waitForTheName() {
        QDBusServiceWatcher watcher(appId(), _watching,
                                    QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        return _watching.interface()->isServiceRegistered(appId()) || registered.wait(60000);
    }
    bool owned() { return _watching.interface()->isServiceRegistered(appId()); }

    // A take made with two `--toggle-recording` launches: the movie once recording has begun,
    // then its sidecar once it is saved.
    void toggleATake(bool firstToggleDone = false) {
        if (!firstToggleDone) {
            const Ended toggled = launch({"--toggle-recording"});
            ASSERT_EQ(toggled.code, 0) << toggled.said;
        }
        std::optional<fs::path> movie;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (movie = fileEndingWith(recordings, ".mp4")).has_value(); }, 60000))
            << "no take began in " << recordings;
        const Ended toggled = launch({"--toggle-recording"});
        ASSERT_EQ(toggled.code, 0) << toggled.said;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return fs::exists(sidecarPathFor(movie->string())); }, 60000))
            << "the take was not saved";
        const Sidecar sidecar = readSidecarFile(sidecarPathFor(movie->string()));
        EXPECT_EQ(sidecar.file, movie->filename().string());
        EXPECT_GT(sidecar.durationMs, 0);
        const test::MovieInfo info = test::probeMovie(movie->string());
        ASSERT_EQ(info.video.size(), 1u);
        EXPECT_GT(info.video[0].frames, 0);
        EXPECT_NEAR(info.video[0].end * 1000, static_cast<double>(sidecar.durationMs), 200);
    }

    test::TempHome home;
    const fs::path recordings = fs::path(home.path()) / "Videos/Brimloft";
    // The test's own session bus, and a session on X11 whatever the machine's is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

  private:
    // The machine's portals stay out of the test.
    test::PrivateBus _bus;
    QDBusConnection _watching{"none"};
};

std::string focusedWindowName() {
    return test::run("xdotool", {"getwindowfocus", "getwindowname"}).trimmed().toStdString();
}

TEST_F(LaunchTest, ASecondLaunchRaisesTheFirstAndActionsDriveATake) {
    const test::PeerWindow picture = test::showPeerWindow("moving picture", 0, 0, 960, 540);
    const auto first = startFirst({});
    ASSERT_TRUE(waitForTheName()) << "the first launch did not take the name";

    // With another window in front, a second launch brings Brimloft forward and ends.
    test::run("xdotool", {"windowfocus", "--sync", QString::number(picture.id)});
    ASSERT_EQ(focusedWindowName(), "moving picture");
    const Ended second = launch({});
    EXPECT_EQ(second.code, 0) << second.said;
    EXPECT_TRUE(QTest::qWaitFor([] { return focusedWindowName() == "Brimloft"; }, 10000))
        << "the focus is on " << focusedWindowName();
    EXPECT_TRUE(owned()) << "the first one still runs";

    toggleATake();

    // A logout's SIGTERM ends the first one cleanly, and with it the name.
    first->terminate();
    EXPECT_EQ(first->finish(60s), 0);
    EXPECT_FALSE(owned());
}

// Bound to a key, the action may be the one that starts Brimloft: it runs once the recorder is
// ready, and a later launch's toggle stops the take.
TEST_F(LaunchTest, AnActionStartsBrimloftWhenNoneRuns) {
    const test::PeerWindow picture = test::showPeerWindow("moving picture", 0, 0, 960, 540);
    ASSERT_FALSE(owned());
    const auto first = startFirst({"--toggle-recording"});
    ASSERT_TRUE(waitForTheName());
    toggleATake(true);
    first->terminate();
    EXPECT_EQ(first->finish(60s), 0);
}

TEST_F(LaunchTest, HelpAndVersionNeedNoDisplayAndMistakesSaySo) {
    environment.remove("DISPLAY");
    const Ended help = launch({"--help"});
    EXPECT_EQ(help.code, 0) << help.said;
    EXPECT_EQ(help.printed.rfind("Usage: brimloft [ACTION]\n", 0), 0u) << help.printed;
    const Ended version = launch({"--version"});
    EXPECT_EQ(version.code, 0) << version.said;
    EXPECT_EQ(version.printed, "Brimloft " + appVersion().toStdString() + "\n");
    const Ended mistake = launch({"--toggle-recording", "--scrap"});
    EXPECT_EQ(mistake.code, 2);
    EXPECT_EQ(mistake.said, "brimloft: one action at a time\nTry \"brimloft --help\".\n");
    EXPECT_FALSE(owned()) << "a mistake starts nothing";
}

}  // namespace
}  // namespace brimloft
