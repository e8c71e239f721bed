// The pointer and click rings in the picture of X11 takes: the pointer shows only when asked, and
// a click made with xdotool leaves a ring around the spot in the movie's frames.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

using namespace std::chrono_literals;

class PointerTest : public HostTest {};

// A plain grey window over the whole display, so that anything drawn over it shows.
std::unique_ptr<Child> greyWindow() {
    auto child =
        std::make_unique<Child>(peerProgram(), QStringList{"pattern", "1920", "1080", "still"});
    const std::string line = child->readLine();
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    return child;
}

constexpr int kSpotX = 640;
constexpr int kSpotY = 400;
constexpr int kCrop = 100;  // a square around the spot, the spot in its middle

// Every frame of the movie, cropped to the square around the spot, as RGB bytes.
std::vector<std::vector<unsigned char>> framesAroundSpot(const std::string& path) {
    const QByteArray raw =
        run("ffmpeg",
            {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-vf",
             QString("crop=%1:%1:%2:%3").arg(kCrop).arg(kSpotX - kCrop / 2).arg(kSpotY - kCrop / 2),
             "-pix_fmt", "rgb24", "-f", "rawvideo", "-"});
    const std::size_t frameBytes = kCrop * kCrop * 3;
    std::vector<std::vector<unsigned char>> frames;
    for (std::size_t at = 0; at + frameBytes <= static_cast<std::size_t>(raw.size());
         at += frameBytes) {
        frames.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at),
                            raw.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return frames;
}

// Pixels that differ clearly from the window's grey (more than the encoder's noise).
int notGrey(const std::vector<unsigned char>& frame) {
    int count = 0;
    for (std::size_t i = 0; i + 2 < frame.size(); i += 3) {
        const int most = std::max(
            {std::abs(frame[i] - 128), std::abs(frame[i + 1] - 128), std::abs(frame[i + 2] - 128)});
        count += most > 40 ? 1 : 0;
    }
    return count;
}

// Amber pixels (strong red, some green, little blue) in each quarter around the spot, within the
// rings' reach and outside the pointer's own few pixels: a ring centred on the spot has some in
// all four.
std::array<int, 4> amberByQuarter(const std::vector<unsigned char>& frame) {
    std::array<int, 4> quarters{};
    for (int y = 0; y < kCrop; ++y) {
        for (int x = 0; x < kCrop; ++x) {
            const unsigned char* p = &frame[static_cast<std::size_t>((y * kCrop + x) * 3)];
            const bool amber = p[0] > 200 && p[1] > 120 && p[1] < 230 && p[2] < 100;
            const double distance = std::hypot(x - kCrop / 2, y - kCrop / 2);
            if (amber && distance <= 36) {
                ++quarters[static_cast<std::size_t>((x >= kCrop / 2 ? 1 : 0) +
                                                    (y >= kCrop / 2 ? 2 : 0))];
            }
        }
    }
    return quarters;
}

QCoro::Task<void> pointerTake(MethodChannelCapture& capture, CaptureSource source, std::string path,
                              TakeOptions options, bool click) {
    co_await capture.start(source, path, false, false, 1920, 30, std::move(options));
    co_await delay(700ms);
    if (click) {
        run("xdotool", {"click", "1"});
    }
    co_await delay(700ms);
    co_await capture.stop();
}

TEST_F(PointerTest, ShowTheCursorDecidesWhetherThePointerIsInThePicture) {
    const auto window = greyWindow();
    run("xdotool", {"mousemove", QString::number(kSpotX), QString::number(kSpotY)});
    for (const bool show : {true, false}) {
        const std::string path = moviePath(show ? "with pointer.mp4" : "without pointer.mp4");
        TakeOptions options;
        options.showCursor = show;
        runTask(pointerTake(capture, firstDisplay(), path, std::move(options), false));
        const auto frames = framesAroundSpot(path);
        ASSERT_GT(frames.size(), 20u) << path;
        int least = kCrop * kCrop;
        int most = 0;
        for (const auto& frame : frames) {
            least = std::min(least, notGrey(frame));
            most = std::max(most, notGrey(frame));
        }
        if (show) {
            EXPECT_GE(least, 20) << "the pointer shows in every frame";
        } else {
            EXPECT_EQ(most, 0) << "no frame shows the pointer";
        }
    }
}

TEST_F(PointerTest, ClickLeavesARingAroundItsSpotOnlyWhenClicksAreHighlighted) {
    const auto window = greyWindow();
    run("xdotool", {"mousemove", QString::number(kSpotX), QString::number(kSpotY)});
    for (const bool highlight : {true, false}) {
        const std::string path = moviePath(highlight ? "ringed.mp4" : "plain.mp4");
        TakeOptions options;
        options.highlightClicks = highlight;
        runTask(pointerTake(capture, firstDisplay(), path, std::move(options), true));
        const auto frames = framesAroundSpot(path);
        ASSERT_GT(frames.size(), 20u) << path;
        int ringed = 0;
        int amber = 0;
        for (const auto& frame : frames) {
            const std::array<int, 4> quarters = amberByQuarter(frame);
            amber += quarters[0] + quarters[1] + quarters[2] + quarters[3];
            ringed += *std::min_element(quarters.begin(), quarters.end()) >= 10 ? 1 : 0;
        }
        if (highlight) {
            // The ring lasts half a second: about 15 frames at 30 fps.
            EXPECT_GE(ringed, 8) << "frames with a ring around the spot";
            EXPECT_LE(ringed, 17);
        } else {
            EXPECT_EQ(amber, 0) << "no ring without the setting";
        }
    }
}

}  // namespace
}  // namespace brimloft::test
