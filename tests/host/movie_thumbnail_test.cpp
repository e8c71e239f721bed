#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

class MovieThumbnailTest : public HostTest {
  protected:
    // A 4 s test pattern at 25 fps with one keyframe only, so that every frame but the first
    // must be decoded from an earlier one.
    void SetUp() override {
        movie = moviePath("pattern.mp4");
        run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264", "-g", "250",
                       "-bf", "2", "-pix_fmt", "yuv420p", QString::fromStdString(movie)});
    }

    // Frame `n` of a movie as ffmpeg decodes it, counting frames rather than seeking.
    QImage referenceFrame(int n, int width) { return referenceFrameOf(movie, n, width); }
    QImage referenceFrameOf(const std::string& source, int n, int width) {
        const std::string png =
            moviePath("frame" + std::to_string(n) + "-" +
                      std::to_string(std::hash<std::string>{}(source)) + ".png");
        run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(source), "-vf",
                       QString("select=eq(n\\,%1),scale=%2:-1").arg(n).arg(width), "-frames:v", "1",
                       "-y", QString::fromStdString(png)});
        return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
    }

    std::string movie;
};

// Mean absolute difference per colour channel, 0 to 255.
double difference(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size()) {
        return 255;
    }
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            total += std::abs(qRed(rowA[x]) - qRed(rowB[x])) +
                     std::abs(qGreen(rowA[x]) - qGreen(rowB[x])) +
                     std::abs(qBlue(rowA[x]) - qBlue(rowB[x]));
        }
    }
    return total / (3.0 * a.width() * a.height());
}

TEST_F(MovieThumbnailTest, GivesTheExactFrameShownAtTheTime) {
    // 1234 ms lies inside frame 30 (1200 ms to 1240 ms); 2000 ms is the first instant of frame 50.
    // Frames 30 to 33 are a run of reference and unreferenced pictures in some order.
    struct Case {
        std::int64_t atMs;
        int frame;
    };
    for (const Case& c : {Case{1234, 30}, Case{1240, 31}, Case{1280, 32}, Case{1320, 33},
                          Case{2000, 50}, Case{0, 0}, Case{3999, 99}}) {
        SCOPED_TRACE(c.atMs);
        const QImage ours = decodePng(runTask(capture.thumbnail(movie, c.atMs, 320)));
        ASSERT_EQ(ours.size(), QSize(320, 240));
        EXPECT_LT(difference(ours, referenceFrame(c.frame, 320)), 2.0);
        // The neighbours differ clearly, so a frame off by one would have been caught.
        if (c.frame > 0) {
            EXPECT_GT(difference(ours, referenceFrame(c.frame - 1, 320)), 4.0);
        }
        if (c.frame < 99) {
            EXPECT_GT(difference(ours, referenceFrame(c.frame + 1, 320)), 4.0);
        }
    }
}

TEST_F(MovieThumbnailTest, IsNoWiderThanAskedAndKeepsTheAspectRatio) {
    const QImage small = decodePng(runTask(capture.thumbnail(movie, 1000, 160)));
    EXPECT_EQ(small.size(), QSize(160, 120));
    EXPECT_LT(difference(small, referenceFrame(25, 160)), 4.0);
    // A width beyond the movie's gives the movie's own size.
    EXPECT_EQ(decodePng(runTask(capture.thumbnail(movie, 1000))).size(), QSize(320, 240));
}

TEST_F(MovieThumbnailTest, DecodersKeptBetweenPicturesCarryNothingOver) {
    // A second movie made alike, so that the same kept decoder serves both; and one of another
    // size. Pictures asked for in turn must each come from their own movie and time.
    const std::string other = moviePath("bars.mp4");
    run("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
                   "-t", "4", "-c:v", "libx264", "-g", "250", "-bf", "2", "-pix_fmt", "yuv420p",
                   QString::fromStdString(other)});
    const std::string wide = moviePath("wide.mp4");
    run("ffmpeg",
        {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=480x240:rate=25", "-t", "2",
         "-c:v", "libx264", "-g", "250", "-pix_fmt", "yuv420p", QString::fromStdString(wide)});
    struct Case {
        std::string source;
        std::int64_t atMs;
        int frame;
        int width;
    };
    const std::vector<Case> cases = {
        {movie, 1234, 30, 320}, {other, 1234, 30, 320}, {wide, 600, 15, 320}, {movie, 0, 0, 320},
        {other, 3999, 99, 320}, {movie, 2000, 50, 320}, {wide, 0, 0, 320},    {other, 0, 0, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " at " + std::to_string(c.atMs));
        const QImage ours = decodePng(runTask(capture.thumbnail(c.source, c.atMs, c.width)));
        EXPECT_LT(difference(ours, referenceFrameOf(c.source, c.frame, c.width)), 2.0);
    }
}

TEST_F(MovieThumbnailTest, MovieWhosePictureStartsLateShowsItsFirstFrame) {
    // The picture starts 0.5 s into the movie: any time before it shows the first frame.
    const std::string late = moviePath("late.mp4");
    run("ffmpeg", {"-nostdin", "-v", "error", "-itsoffset", "0.5", "-i",
                   QString::fromStdString(movie), "-c", "copy", QString::fromStdString(late)});
    for (const std::int64_t atMs : {0, 200}) {
        SCOPED_TRACE(atMs);
        const QImage ours = decodePng(runTask(capture.thumbnail(late, atMs, 320)));
        EXPECT_LT(difference(ours, referenceFrame(0, 320)), 2.0);
    }
}

TEST_F(MovieThumbnailTest, MissingMovieIsAnError) {
    EXPECT_THROW(runTask(capture.thumbnail(moviePath("missing.mp4"), 0)), ChannelError);
}

}  // namespace
}  // namespace brimloft::test
