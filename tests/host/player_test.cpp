// The host's player against real movies: a lavfi movie whose frames carry their own number as ten
// black or white bars (the lowest bit at the left), a keyframe every 2 s, and a cut of three
// ranges: one starting between keyframes, one shorter than a keyframe interval, one on a keyframe.
#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "host/player/edl.h"
#include "host/player/player_host.h"
#include "host/player/player_view.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_folder.h"

namespace brimloft::test {
namespace {

using host::PlayerView;

// Matches r= in the generated movie and the arithmetic in sourceFrameAt. With -g 60 it puts a
// keyframe every 2 s.
constexpr int fps = 30;
// Ten bits hold frame numbers up to 1023. An 11 s movie at 30 fps has 330 frames, so every frame
// fits.
constexpr int bars = 10;
// Every view is made with this colour. The empty view and the bars beside a letterboxed picture
// are checked against it within 3 per channel.
const QColor surface(0x31, 0x2e, 0x4a);

// Source times in ms. The ranges play back to back, so output time runs through each length in
// turn.
struct Range {
    std::int64_t inMs;
    std::int64_t outMs;
};
// Output 0–2500 ms: source 1000–3500 (starts 1 s after a keyframe); 2500–3300: source 5100–5900
// (0.8 s, inside one keyframe interval); 3300–5300: source 8000–10000 (starts on a keyframe).
const std::vector<Range> threeRanges = {{1000, 3500}, {5100, 5900}, {8000, 10000}};

// Builds the load arguments: the path plus one inMs/outMs map per range, in the order given. No
// ranges give an empty segment list, which the "empty cut" case uses.
ChannelValue loadArguments(const std::string& path, const std::vector<Range>& ranges) {
    ChannelList segments;
    for (const Range& range : ranges) {
        segments.emplace_back(ChannelMap{{"inMs", range.inMs}, {"outMs", range.outMs}});
    }
    return ChannelMap{{"path", path}, {"segments", std::move(segments)}};
}

// The source frame on screen at output time `ms` of the cut: the last one to start at or before
// that point of its range, and at least the range's first whole frame (the cut drops the frame
// that straddles a range's start).
int sourceFrameAt(const std::vector<Range>& ranges, std::int64_t ms) {
    // Subtracts each range's length from `ms` until the time falls inside one. The time at or past
    // the cut's end returns -1, which frameNumber never gives.
    for (const Range& range : ranges) {
        if (ms < range.outMs - range.inMs) {
            // Integer division floors. For example, output 2900 is 400 ms into the second range,
            // so (5100 + 400) * 30 / 1000 = 165.
            const auto shown = static_cast<int>((range.inMs + ms) * fps / 1000);
            // Rounds inMs up to a whole frame. For example, 1000 gives 30 exactly, and 1234 gives
            // (37020 + 999) / 1000 = 38.
            const auto first = static_cast<int>((range.inMs * fps + 999) / 1000);
            return std::max(shown, first);
        }
        ms -= range.outMs - range.inMs;
    }
    return -1;
}

// Reads the bars of a picture that shows the whole movie edge to edge.
int frameNumber(const QImage& picture) {
    int number = 0;
    // Reads the middle row. Each x is the centre of one bar: at width 320, bit 0 is at 16 and bit
    // 9 at 304.
    const int y = picture.height() / 2;
    for (int bit = 0; bit < bars; ++bit) {
        const int x = (2 * bit + 1) * picture.width() / (2 * bars);
        // The bars are luma 235 or 16 in the source, so 128 splits them with wide room for
        // compression error.
        if (qGray(picture.pixel(x, y)) > 128) {
            number |= 1 << bit;
        }
    }
    return number;
}

// Allows 3 per channel either way, since rendering and scaling may shift the colour slightly.
bool near(QRgb pixel, const QColor& colour) {
    return std::abs(qRed(pixel) - colour.red()) <= 3 &&
           std::abs(qGreen(pixel) - colour.green()) <= 3 &&
           std::abs(qBlue(pixel) - colour.blue()) <= 3;
}

// What the application's end of the channel received.
class Reports : public QObject {
    Q_OBJECT

  public:
    // The app end of "brimloft/player". It records the "position" reports and counts the "ended"
    // ones that arrive on it.
    explicit Reports(ChannelMessenger& messenger)
        : channel(messenger, "brimloft/player", ChannelEnd::app) {
        channel.setMethodCallHandler([this](MethodCall call) -> QCoro::Task<ChannelValue> {
            if (call.method == "position") {
                positions.push_back(call.arguments.asMap().find("ms")->asInt());
            } else if (call.method == "ended") {
                ++ended;
            }
            // Every incoming call emits arrived, whatever its method, so waitUntil re-checks its
            // condition on each one.
            emit arrived();
            co_return ChannelValue();
        });
    }

    // Waits for reports until `done` holds; false when `timeout` passed first.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // A local loop quits either when the single-shot timer fires or when an arrival makes
        // `done` hold.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &Reports::arrived, &loop, [&] {
            if (done()) {
                loop.quit();
            }
        });
        timer.start(timeout);
        // The condition is checked before running the loop, so a condition already met does not
        // wait out the timeout. It is checked once more for the result.
        if (!done()) {
            loop.exec();
        }
        return done();
    }

    // Invokes from the app end and runs the call to its answer. A refused call throws ChannelError
    // out of here.
    ChannelValue call(std::string method, ChannelValue arguments = {}) {
        return runTask(channel.invokeMethod(std::move(method), std::move(arguments)));
    }

    MethodChannel channel;
    std::vector<std::int64_t> positions;
    int ended = 0;

  signals:
    void arrived();
};

class PlayerTest : public ::testing::Test {
  protected:
    // Builds one movie for the whole suite: 11 s of grey 320x180 at fps frames a second, plus a
    // 440 Hz tone. Keyint_min 60 with sc_threshold 0 keeps keyframes exactly every 60 frames, with
    // no extra ones at scene cuts, and it has two B-frames.
    static void SetUpTestSuite() {
        folder = new TempFolder;
        movie = folder->file("numbered.mp4").string();
        // Sets each pixel's luma to 235 when bit floor(X * bars / W) of the frame number N is set,
        // otherwise 16. Band k across the width shows bit k, lowest at the left.
        const QString bits =
            QString("geq=lum='if(mod(floor(N/pow(2\\,floor(X*%1/W)))\\,2)\\,235\\,16)'").arg(bars);
        run("ffmpeg", {"-nostdin",
                       "-v",
                       "error",
                       "-f",
                       "lavfi",
                       "-i",
                       QString("color=c=black:s=320x180:r=%1:d=11,format=gray,").arg(fps) + bits,
                       "-f",
                       "lavfi",
                       "-i",
                       "sine=frequency=440:duration=11",
                       "-c:v",
                       "libx264",
                       "-g",
                       "60",
                       "-keyint_min",
                       "60",
                       "-sc_threshold",
                       "0",
                       "-bf",
                       "2",
                       "-pix_fmt",
                       "yuv420p",
                       "-c:a",
                       "aac",
                       "-shortest",
                       QString::fromStdString(movie)});
    }
    // Paired with SetUpTestSuite, so the folder and the movie path last across all tests in the
    // suite.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    // The player's second argument collects mpv's error messages. They are guarded by logMutex,
    // which TearDown and the refusal test also take.
    PlayerTest()
        : player(messenger, [this](const std::string& module, const std::string& text) {
              const std::lock_guard lock(logMutex);
              mpvErrors.push_back(module + ": " + text);
          }) {}

    // Any mpv error a test did not clear fails that test.
    void TearDown() override {
        const std::lock_guard lock(logMutex);
        for (const std::string& line : mpvErrors) {
            ADD_FAILURE() << "mpv logged an error: " << line;
        }
    }

    std::unique_ptr<PlayerView> showView(
        int width, int height, PlayerView::Renderer renderer = PlayerView::Renderer::openGl) {
        auto view = std::make_unique<PlayerView>(player.player(), surface, renderer);
        view->resize(width, height);
        view->show();
        return view;
    }

    // Load and seek return only once the host has answered, so a picture grabbed next follows the
    // call.
    void load(const std::vector<Range>& ranges, const std::string& path = movie) {
        reports.call("load", loadArguments(path, ranges));
    }
    void seek(std::int64_t ms) { reports.call("seek", ChannelMap{{"ms", ms}}); }

    static TempFolder* folder;
    static std::string movie;

    // Members are built in declaration order and destroyed in reverse. The log the player's
    // callback writes is built before the player, and reports and the player go before the
    // messenger.
    std::mutex logMutex;
    std::vector<std::string> mpvErrors;
    ChannelMessenger messenger;
    host::PlayerHost player;
    Reports reports{messenger};
};

TempFolder* PlayerTest::folder = nullptr;
std::string PlayerTest::movie;

// Checks the fixture itself: keyframes at 0, 2, 4 s and onward, each within 1 ms.
TEST_F(PlayerTest, TheTestMovieHasAKeyframeEveryTwoSeconds) {
    const std::vector<double> keyframes = keyframeTimes(movie);
    ASSERT_GE(keyframes.size(), 5u);
    for (std::size_t n = 0; n < keyframes.size(); ++n) {
        EXPECT_NEAR(keyframes[n], 2.0 * static_cast<double>(n), 0.001);
    }
}

TEST_F(PlayerTest, PlaysTheCutToItsEndWithSteadyPositionsAndEndsOnce) {
    const auto view = showView(320, 180);
    load(threeRanges);
    seek(0);
    QElapsedTimer wall;
    wall.start();
    reports.call("play");
    ASSERT_TRUE(reports.waitUntil([&] { return reports.ended > 0; }));
    const double seconds = static_cast<double>(wall.elapsed()) / 1000;
    // Anything late would show up here.
    runTask(delay(std::chrono::milliseconds(400)));
    EXPECT_EQ(reports.ended, 1);

    const std::vector<std::int64_t>& positions = reports.positions;
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_GE(positions.front(), 0);
    // The cut lasts 2500 + 800 + 2000 = 5300 ms, which sets the bounds for the first and last
    // positions.
    EXPECT_LT(positions.front(), 200);
    EXPECT_GE(positions.back(), 5300 - 100);
    EXPECT_LE(positions.back(), 5300);
    // No jump where one range meets the next: steps stay near the report interval.
    for (std::size_t n = 1; n < positions.size(); ++n) {
        // A step over 250 ms would show a jump at a join between ranges.
        EXPECT_LE(positions[n] - positions[n - 1], 250) << "after " << positions[n - 1] << " ms";
    }
    // Reports per second of wall time from play to end must fall between 10 and 61.
    const double rate = static_cast<double>(positions.size()) / seconds;
    EXPECT_GE(rate, 10.0);
    EXPECT_LE(rate, 61.0);

    // The cut stays loaded at its end: it seeks and plays again without a new load.
    seek(2900);
    // At 2900 ms the expected source frame is 165, taken from the second range.
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 2900));
    seek(5000);
    reports.call("play");
    ASSERT_TRUE(reports.waitUntil([&] { return reports.ended == 2; }));
    // After a seek to 5000 the cut plays to its end again without a reload, and "ended" reaches 2.
    EXPECT_GE(reports.positions.back(), 5000);
}

TEST_F(PlayerTest, ExactSeeksShowTheSourceFrameOfTheCut) {
    for (const PlayerView::Renderer renderer :
         {PlayerView::Renderer::openGl, PlayerView::Renderer::software}) {
        SCOPED_TRACE(renderer == PlayerView::Renderer::openGl ? "OpenGL" : "software");
        const auto view = showView(320, 180, renderer);
        load(threeRanges);
        // Joins, the middle of ranges, both ends, and seeks backwards.
        for (const std::int64_t ms : {2500, 2900, 0, 3300, 1234, 5299, 2499, 3299, 10, 4100}) {
            seek(ms);
            EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, ms))
                << "at output " << ms << " ms";
        }
        // The view still uses the renderer it was asked for.
        EXPECT_EQ(view->renderer(), renderer);
    }
}

TEST_F(PlayerTest, KeepsTheMovieShapeWithBarsInTheSurfaceColour) {
    for (const PlayerView::Renderer renderer :
         {PlayerView::Renderer::openGl, PlayerView::Renderer::software}) {
        SCOPED_TRACE(renderer == PlayerView::Renderer::openGl ? "OpenGL" : "software");
        const auto view = showView(320, 320, renderer);
        // Before anything is loaded the view is all surface colour.
        QImage picture = view->grabPicture();
        ASSERT_EQ(picture.size(), QSize(320, 320));
        // Checks the centre pixel before any load.
        EXPECT_TRUE(near(picture.pixel(160, 160), surface)) << std::hex << picture.pixel(160, 160);
        load(threeRanges);
        seek(2900);
        picture = view->grabPicture();
        // A 16:9 movie in a square: 180 rows of picture in the middle, 70 rows of bar above and
        // below.
        EXPECT_TRUE(near(picture.pixel(160, 30), surface)) << std::hex << picture.pixel(160, 30);
        // A 16:9 picture in a 320-pixel square is 180 rows tall, leaving 70 rows of bar above and
        // below.
        EXPECT_TRUE(near(picture.pixel(160, 290), surface));
        // Only the middle 180 rows are passed on, because frameNumber needs the movie edge to
        // edge.
        EXPECT_EQ(frameNumber(picture.copy(0, 70, 320, 180)), sourceFrameAt(threeRanges, 2900));
        // Stops, so the next renderer's view starts from a player with nothing loaded.
        reports.call("stop");
    }
}

TEST_F(PlayerTest, ASecondLoadReplacesTheFirst) {
    const auto view = showView(320, 180);
    load(threeRanges);
    seek(2900);
    // A single 700 ms range. Seeking to 100 ms gives (6000 + 100) * 30 / 1000 = 183.
    const std::vector<Range> other = {{6000, 6700}};
    load(other);
    seek(100);
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(other, 100));
    reports.call("play");
    ASSERT_TRUE(reports.waitUntil([&] { return reports.ended > 0; }));
    ASSERT_FALSE(reports.positions.empty());
    // No position passes 700 ms, the new cut's length, so the first cut is gone.
    EXPECT_LE(reports.positions.back(), 700);
}

TEST_F(PlayerTest, PlaysAMovieWhosePathHasACommaASemicolonAQuoteAndAnAccent) {
    // The path has a comma, a semicolon, an apostrophe, double quotes and accented letters.
    const std::string awkward = folder->file("take, one; l'été \"final\".mp4").string();
    std::filesystem::copy_file(movie, awkward, std::filesystem::copy_options::overwrite_existing);
    const auto view = showView(320, 180);
    const std::vector<Range> ranges = {{2000, 2400}, {7000, 7300}};
    load(ranges, awkward);
    seek(500);
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(ranges, 500));
    seek(0);
    reports.call("play");
    ASSERT_TRUE(reports.waitUntil([&] { return reports.ended > 0; }));
    // This cut lasts 400 + 300 = 700 ms, so the last report lands at 600 or later.
    EXPECT_GE(reports.positions.back(), 600);
}

TEST_F(PlayerTest, RefusesWhatItCannotPlay) {
    const std::string garbage = folder->file("not a movie.mp4").string();
    {
        QFile file(QString::fromStdString(garbage));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    struct Case {
        const char* what;
        std::string method;
        ChannelValue arguments;
    };
    // Each case must fail with ChannelError instead of leaving the player broken.
    const std::vector<Case> cases = {
        {"missing movie", "load", loadArguments(folder->file("gone.mp4").string(), threeRanges)},
        {"not a movie", "load", loadArguments(garbage, threeRanges)},
        {"empty cut", "load", loadArguments(movie, {})},
        {"backwards range", "load", loadArguments(movie, {{3000, 2000}})},
        {"seek before a load", "seek", ChannelMap{{"ms", 0}}},
        {"play before a load", "play", {}},
        {"seek with a fraction", "seek", ChannelMap{{"ms", 1.5}}},
    };
    for (const Case& refused : cases) {
        EXPECT_THROW(reports.call(refused.method, refused.arguments), ChannelError) << refused.what;
    }
    // mpv says why it could not read the garbage; that was expected here.
    {
        const std::lock_guard lock(logMutex);
        // Clears the errors mpv logged about the garbage file, so TearDown does not report them.
        mpvErrors.clear();
    }
    // A failed load leaves a player that loads the next cut.
    const auto view = showView(320, 180);
    load(threeRanges);
    seek(1234);
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 1234));
}

TEST_F(PlayerTest, TakesCallsInTheOrderSentAndReportsNothingAfterPause) {
    const auto view = showView(320, 180);
    // The editor does not wait for each call; they must still be done one after another.
    std::vector<QCoro::Task<ChannelValue>> calls;
    // All three calls are sent before any is run. The host must still do the seek after the load
    // and the play after the seek.
    calls.push_back(reports.channel.invokeMethod("load", loadArguments(movie, threeRanges)));
    calls.push_back(reports.channel.invokeMethod("seek", ChannelMap{{"ms", 2000}}));
    calls.push_back(reports.channel.invokeMethod("play"));
    for (QCoro::Task<ChannelValue>& call : calls) {
        runTask(std::move(call));
    }
    ASSERT_TRUE(reports.waitUntil([&] { return reports.positions.size() >= 3; }));
    EXPECT_GE(reports.positions.front(), 2000);

    calls.clear();
    calls.push_back(reports.channel.invokeMethod("pause"));
    calls.push_back(reports.channel.invokeMethod("seek", ChannelMap{{"ms", 2900}}));
    runTask(std::move(calls[0]));
    // The count is taken once pause is answered. After the seek and a 300 ms wait it must be
    // unchanged.
    const std::size_t afterPause = reports.positions.size();
    runTask(std::move(calls[1]));
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 2900));
    runTask(delay(std::chrono::milliseconds(300)));
    EXPECT_EQ(reports.positions.size(), afterPause);
    EXPECT_EQ(reports.ended, 0);
}

TEST_F(PlayerTest, AViewMadeAfterTheLoadShowsTheCut) {
    // The editor shows the view only once the player holds the cut.
    load(threeRanges);
    seek(2900);
    for (const PlayerView::Renderer renderer :
         {PlayerView::Renderer::openGl, PlayerView::Renderer::software}) {
        SCOPED_TRACE(renderer == PlayerView::Renderer::openGl ? "OpenGL" : "software");
        auto view = std::make_unique<PlayerView>(player.player(), surface, renderer);
        // The spy exists before show(), so the first frameDrawn is not missed.
        QSignalSpy drawn(view.get(), &PlayerView::frameDrawn);
        view->resize(320, 180);
        view->show();
        ASSERT_TRUE(drawn.wait(10000));
        EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 2900));
        seek(1234);
        EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 1234));
        // Seeks back to 2900, so the next renderer's view starts from the same frame.
        seek(2900);
    }
}

TEST_F(PlayerTest, KeysAndClicksOnTheViewChangeNothing) {
    const auto view = showView(320, 180);
    load(threeRanges);
    seek(2900);
    // Keys mpv would bind by default: play/pause, seek, frame step, quit.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Period, Qt::Key_Q}) {
        // These keys and the clicks below go straight to the view widget.
        QTest::keyClick(view.get(), key);
    }
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(160, 90));
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, QPoint(160, 90));
    runTask(delay(std::chrono::milliseconds(300)));
    // No positions means none of the keys or clicks started playback.
    EXPECT_TRUE(reports.positions.empty());
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 2900));
    // Still loaded and answering.
    seek(1234);
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 1234));
}

TEST_F(PlayerTest, StopFreesThePlayerAndTheNextLoadStartsAgain) {
    const auto view = showView(320, 180);
    load(threeRanges);
    seek(0);
    reports.call("play");
    ASSERT_TRUE(reports.waitUntil([&] { return !reports.positions.empty(); }));
    reports.call("stop");
    const std::size_t afterStop = reports.positions.size();
    // After stop the player has no core, and the view shows only the surface colour.
    EXPECT_EQ(player.player().core(), nullptr);
    EXPECT_TRUE(near(view->grabPicture().pixel(160, 90), surface));
    // Play after stop is refused, the same as play before any load.
    EXPECT_THROW(reports.call("play"), ChannelError);
    runTask(delay(std::chrono::milliseconds(300)));
    EXPECT_EQ(reports.positions.size(), afterStop);

    load(threeRanges);
    seek(4100);
    EXPECT_EQ(frameNumber(view->grabPicture()), sourceFrameAt(threeRanges, 4100));
}

TEST_F(PlayerTest, APlayerDroppedWhilePlayingEndsWithoutReportingAgain) {
    // A second host on the same messenger, made without an error logger.
    auto dropped = std::make_unique<host::PlayerHost>(messenger);
    {
        const auto view = std::make_unique<PlayerView>(dropped->player(), surface);
        view->resize(320, 180);
        view->show();
        load(threeRanges);
        reports.call("play");
        ASSERT_TRUE(reports.waitUntil([&] { return !reports.positions.empty(); }));
    }
    // The view is already gone when its scope ends, and the host is dropped while playing. No
    // report may follow.
    dropped.reset();
    const std::size_t afterDrop = reports.positions.size();
    runTask(delay(std::chrono::milliseconds(300)));
    EXPECT_EQ(reports.positions.size(), afterDrop);
}

}  // namespace
}  // namespace brimloft::test

#include "player_test.moc"
