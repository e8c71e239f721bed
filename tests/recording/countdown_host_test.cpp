// The countdown before a take, with the real capture host on the test's X display: Escape and the
// record hotkey cancel it and no take is made, and a countdown that runs out leaves its number out
// of the take.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app_core/prefs_store.h"
#include "recording/recorder_store.h"
#include "recording/ui/countdown_overlay.h"
#include "tests/host/host_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/settle.h"

namespace brimloft::test {
namespace {

class CountdownTest : public HostTest {
  protected:
    CountdownTest() { prefs.setCountdownSeconds(3); }

    std::vector<std::filesystem::path> takes() const {
        std::vector<std::filesystem::path> found;
        if (std::filesystem::exists(prefs.recordingsFolder())) {
            for (const auto& entry :
                 std::filesystem::directory_iterator(prefs.recordingsFolder())) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    PrefsStore prefs;
    RecorderStore store{capture, prefs, {}};
    CountdownOverlay overlay{store};
};

TEST_F(CountdownTest, EscapeOrTheRecordHotkeyCancelsItAndNoTakeIsMade) {
    runTask(store.init());
    ASSERT_EQ(store.phase(), RecorderPhase::idle);
    // The overlay sits at the middle of the display; the key goes where the pointer is.
    const QStringList cancels[] = {{"key", "Escape"}, {"key", "--clearmodifiers", "alt+super+r"}};
    for (const QStringList& cancel : cancels) {
        SCOPED_TRACE(cancel.join(' ').toStdString());
        runTask(store.startRecording());
        ASSERT_EQ(store.countdown(), 3);
        ASSERT_TRUE(settle([&] { return overlay.isVisible(); }));
        run("xdotool", {"mousemove", "960", "540"});
        run("xdotool", cancel);
        ASSERT_TRUE(settle([&] { return !store.countdown(); }));
        EXPECT_FALSE(overlay.isVisible());
        // Past the moment the take would have started, none has.
        QTest::qWait(3500);
        EXPECT_EQ(store.phase(), RecorderPhase::idle);
        EXPECT_TRUE(takes().empty());
    }
}

TEST_F(CountdownTest, ItsNumberIsNotRecorded) {
    auto window =
        std::make_unique<Child>(peerProgram(), QStringList{"pattern", "1920", "1080", "still"});
    ASSERT_EQ(window->readLine().rfind("ready ", 0), 0u);
    run("xdotool", {"mousemove", "5", "5"});
    runTask(store.init());
    runTask(store.startRecording());
    ASSERT_TRUE(settle([&] { return overlay.isVisible(); }));
    ASSERT_TRUE(settle([&] { return store.phase() == RecorderPhase::recording; }));
    QTest::qWait(1000);
    runTask(store.stopRecording());
    ASSERT_TRUE(store.savedPath().has_value());

    // The disc is drawn at the middle; the take's first frames there are the window's grey.
    const int side = CountdownOverlay::kDiameter;
    const QByteArray raw = run(
        "ffmpeg",
        {"-nostdin", "-v", "error", "-i", QString::fromStdString(*store.savedPath()), "-frames:v",
         "5", "-vf", QString("crop=%1:%1:%2:%3").arg(side).arg(960 - side / 2).arg(540 - side / 2),
         "-pix_fmt", "gray", "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.size(), 5 * side * side);
    const auto most = std::max_element(raw.begin(), raw.end(), [](char a, char b) {
        return std::abs(static_cast<unsigned char>(a) - 128) <
               std::abs(static_cast<unsigned char>(b) - 128);
    });
    EXPECT_LE(std::abs(static_cast<unsigned char>(*most) - 128), 20)
        << "the first frames show something other than the grey window";
}

}  // namespace
}  // namespace brimloft::test
