// Takes through the ScreenCast portal of a real Wayland desktop: headless sway, PipeWire, the
// wlroots portal backend and xdg-desktop-portal, started by scripts/test.sh. The backend's chooser
// is a script that counts its runs in the desktop's state folder, and picks nothing while the file
// "refuse" lies there, as a user who cancels the dialog would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/region_overlay.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

constexpr int kFps = 30;

std::filesystem::path desktopState() {
    const char* state = std::getenv("BRIMLOFT_WAYLAND_STATE");
    EXPECT_NE(state, nullptr) << "run through scripts/test.sh -L wayland";
    return state != nullptr ? state : "";
}

// How often the desktop's chooser has run.
int chooserRuns() {
    QFile runs(QString::fromStdString((desktopState() / "chooser-runs").string()));
    if (!runs.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return static_cast<int>(runs.readAll().count('\n'));
}

// While it lives, the chooser picks nothing: the desktop's dialog is cancelled.
class CancelledDialog {
  public:
    CancelledDialog() : _path(desktopState() / "refuse") {
        QFile file(QString::fromStdString(_path.string()));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ~CancelledDialog() { std::filesystem::remove(_path); }

  private:
    std::filesystem::path _path;
};

// The PipeWire node of the stream the portal backend shares, as `pw-cli ls Node` lists it: blocks
// that start with "id N, type …" and hold "node.name = …".
std::optional<int> portalStreamNode() {
    const QString nodes = QString::fromUtf8(run("pw-cli", {"ls", "Node"}));
    std::optional<int> id;
    for (const QString& line : nodes.split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith("id ")) {
            id = trimmed.mid(3, trimmed.indexOf(',') - 3).toInt();
        } else if (trimmed == "node.name = \"xdg-desktop-portal-wlr\"") {
            return id;
        }
    }
    return std::nullopt;
}

// The movie's pictures, shrunk to 64x36 grey, in order.
std::vector<QByteArray> greyPictures(const std::string& path) {
    const QByteArray raw =
        run("ffmpeg",
            {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-map", "0:v:0",
             "-fps_mode", "passthrough", "-vf", "scale=64:36,format=gray", "-f", "rawvideo", "-"});
    std::vector<QByteArray> pictures;
    constexpr int kSize = 64 * 36;
    for (qsizetype at = 0; at + kSize <= raw.size(); at += kSize) {
        pictures.push_back(raw.mid(at, kSize));
    }
    return pictures;
}

// Whether two grey pictures differ by more than encoding noise somewhere.
bool differ(const QByteArray& a, const QByteArray& b) {
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        if (std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) -
                     static_cast<unsigned char>(b[i])) > 24) {
            return true;
        }
    }
    return false;
}

// How many pictures in [from, to) differ from the one before them.
int changes(const std::vector<QByteArray>& pictures, std::size_t from, std::size_t to) {
    int count = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < pictures.size(); ++i) {
        count += differ(pictures[i - 1], pictures[i]) ? 1 : 0;
    }
    return count;
}

class WaylandTest : public HostTest {
  protected:
    // The display the desktop's dialog chooses, as "listSources" offers it.
    CaptureSource display() {
        for (const CaptureSource& source : runTask(capture.listSources())) {
            if (source.kind == "display") {
                return source;
            }
        }
        ADD_FAILURE() << "no display listed";
        return {};
    }
};

TEST_F(WaylandTest, SourcesAreChosenByTheDesktopAndWindowsAreNotOfferedOnWlroots) {
    const std::vector<CaptureSource> sources = runTask(capture.listSources());
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].kind, "display");
    EXPECT_TRUE(sources[0].desktopChooses);
    EXPECT_FALSE(sources[0].unavailable.has_value());
    EXPECT_EQ(sources[1].kind, "window");
    EXPECT_EQ(sources[1].unavailable, "This desktop shares whole displays only");

    const PermissionState rights = runTask(capture.permissions());
    EXPECT_TRUE(rights.wayland);
    EXPECT_TRUE(rights.screen);
    EXPECT_FALSE(rights.screenReason.has_value());
}

TEST_F(WaylandTest, DisplayTakeKeepsItsFrameRateWhenTheScreenStandsStill) {
    PeerWindow mover = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const std::string path = moviePath("display.mp4");
    const std::optional<std::string> token =
        runTask(capture.start(display(), path, false, false, 1920, kFps));
    runTask(delay(1500ms));
    // The mover goes: the desktop shows its bare background and sends no more pictures.
    mover.child->kill();
    mover.child->wait();
    runTask(delay(2000ms));
    const RecordingResult result = runTask(capture.stop());

    EXPECT_TRUE(token.has_value() && !token->empty()) << "the desktop remembers what it shared";
    EXPECT_EQ(result.width, 1920);
    EXPECT_EQ(result.height, 1080);
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    const StreamInfo& video = movie.video.front();
    EXPECT_EQ(video.width, 1920);
    EXPECT_EQ(video.height, 1080);
    EXPECT_NEAR(video.end, 3.5, 0.3);
    EXPECT_NEAR(video.end, result.durationMs / 1000.0, 1.0 / kFps);
    // A constant rate: every slot of the movie holds a picture, still screen or not.
    EXPECT_NEAR(static_cast<double>(video.frames), video.end * kFps, 2);

    const std::vector<QByteArray> pictures = greyPictures(path);
    ASSERT_GE(pictures.size(), 90u);
    // The desktop sends the moving picture at up to 30 pictures a second, fewer on a busy machine.
    EXPECT_GE(changes(pictures, 0, 40), 10) << "the moving picture changes";
    // The last second repeats the still screen.
    EXPECT_EQ(changes(pictures, pictures.size() - kFps, pictures.size()), 0);
}

TEST_F(WaylandTest, RestoreTokenSkipsTheDialogAndAnUnknownOneAsksAgain) {
    const PeerWindow mover = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const CaptureSource source = display();
    const auto take = [&](const std::string& name, std::optional<std::string> token) {
        const std::optional<std::string> next =
            runTask(capture.start(source, moviePath(name), false, false, 1280, kFps,
                                  {token, {}, {}, {}}));
        runTask(delay(300ms));
        const RecordingResult result = runTask(capture.stop());
        EXPECT_EQ(result.width, 1280);
        EXPECT_GT(probeMovie(moviePath(name)).video.front().frames, 0);
        return next;
    };

    const int before = chooserRuns();
    const std::optional<std::string> first = take("asked.mp4", std::nullopt);
    EXPECT_EQ(chooserRuns(), before + 1);
    ASSERT_TRUE(first.has_value());

    const std::optional<std::string> second = take("restored.mp4", first);
    EXPECT_EQ(chooserRuns(), before + 1) << "the token shares the same display unasked";
    ASSERT_TRUE(second.has_value());

    take("unknown token.mp4", "no-such-token");
    EXPECT_EQ(chooserRuns(), before + 2) << "a token the desktop does not know asks again";
}

TEST_F(WaylandTest, CancelledDialogStartsNothingAndTheNextStartWorks) {
    const CaptureSource source = display();
    const std::string path = moviePath("cancelled.mp4");
    {
        const CancelledDialog cancel;
        try {
            runTask(capture.start(source, path, false, false, 1920, kFps));
            ADD_FAILURE() << "the start went on";
        } catch (const std::exception& error) {
            EXPECT_TRUE(sharingCancelled(error)) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    runTask(capture.start(source, path, false, false, 1920, kFps));
    runTask(delay(300ms));
    EXPECT_GT(runTask(capture.stop()).durationMs, 0);
}

TEST_F(WaylandTest, DesktopThatStopsSharingEndsTheTakeAsAStopWould) {
    const PeerWindow mover = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    CaptureErrors errors(messenger);
    const std::string path = moviePath("ended.mp4");
    runTask(capture.start(display(), path, false, false, 1920, kFps));
    runTask(delay(1000ms));
    // The desktop's stream goes away under the take, as when the user stops sharing in the
    // desktop.
    const std::optional<int> node = portalStreamNode();
    ASSERT_TRUE(node.has_value());
    run("pw-cli", {"destroy", QString::number(*node)});
    const CaptureErrors::Report report = runTask(errors.next("video"));
    EXPECT_TRUE(report.fatal);
    EXPECT_EQ(report.message, "The desktop stopped sharing the screen. The recording ends here.");

    const RecordingResult result = runTask(capture.stop());
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_NEAR(movie.video.front().end, result.durationMs / 1000.0, 1.0 / kFps);
    EXPECT_GE(result.durationMs, 900);
}

QWidget* visibleOverlay() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<host::RegionOverlay*>(widget) != nullptr && widget->isVisible()) {
            return widget;
        }
    }
    return nullptr;
}

TEST_F(WaylandTest, RegionIsDraggedOnAStillOfTheSharedDisplayAndTheTakeCropsIt) {
    const PeerWindow mover = showPeerWindow("Moving picture", 0, 0, 1920, 1080);
    const int before = chooserRuns();
    auto selecting = capture.selectRegion();
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleOverlay() != nullptr; }, 20000));
    QWidget* overlay = visibleOverlay();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay));
    // The still is the shared display, not a see-through window: its pixels are the mover's.
    const QImage shown = overlay->grab().toImage();
    EXPECT_GT(shown.width(), 0);
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(100, 80));
    QTest::mouseMove(overlay, QPoint(400, 200));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(740, 440));
    const std::optional<CaptureSource> region = runTask(std::move(selecting));
    ASSERT_TRUE(region.has_value());
    EXPECT_EQ(chooserRuns(), before + 1);
    // A headless output has no scale: the still's pixels are the overlay's.
    EXPECT_EQ(region->rect, (CaptureRect{100, 80, 640, 360}));
    ASSERT_TRUE(region->restoreToken.has_value());

    const std::string path = moviePath("region.mp4");
    runTask(capture.start(*region, path, false, false, 1920, kFps,
                          {region->restoreToken, {}, {}, {}}));
    runTask(delay(1000ms));
    const RecordingResult result = runTask(capture.stop());
    EXPECT_EQ(chooserRuns(), before + 1) << "the take shares the display the region lies on";
    EXPECT_EQ(result.width, 640);
    EXPECT_EQ(result.height, 360);
    const MovieInfo movie = probeMovie(path);
    ASSERT_EQ(movie.video.size(), 1u);
    EXPECT_EQ(movie.video.front().width, 640);
    EXPECT_EQ(movie.video.front().height, 360);
    EXPECT_NEAR(static_cast<double>(movie.video.front().frames), movie.video.front().end * kFps, 2);
    const std::vector<QByteArray> pictures = greyPictures(path);
    EXPECT_GE(changes(pictures, 0, pictures.size()), 10);
}

}  // namespace
}  // namespace brimloft::test
