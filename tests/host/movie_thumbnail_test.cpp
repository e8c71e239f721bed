#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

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

    // Frame `n` of the movie as ffmpeg decodes it, counting frames rather than seeking.
    QImage referenceFrame(int n, int width) {
        const std::string png = moviePath("frame" + std::to_string(n) + ".png");
        run("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(movie), "-vf",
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

QImage decodePng(const QByteArray& bytes) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes, "PNG"));
    return image.convertToFormat(QImage::Format_RGB32);
}

TEST_F(MovieThumbnailTest, GivesTheExactFrameShownAtTheTime) {
    // 1234 ms lies inside frame 30 (1200 ms to 1240 ms); 2000 ms is the first instant of frame 50.
    struct Case {
        std::int64_t atMs;
        int frame;
    };
    for (const Case& c : {Case{1234, 30}, Case{2000, 50}, Case{0, 0}, Case{3999, 99}}) {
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

TEST_F(MovieThumbnailTest, MissingMovieIsAnError) {
    EXPECT_THROW(runTask(capture.thumbnail(moviePath("missing.mp4"), 0)), ChannelError);
}

}  // namespace
}  // namespace brimloft::test
