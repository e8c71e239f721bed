// The host's export in a real browser: cuts a source whose pictures carry their own number with
// the export engine, writes a bare page with the movie beside it, and runs
// export_playback.test.mjs, which drives Debian's Chromium through playwright-core.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "host/export/export_plan.h"
#include "tests/support/process_run.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

using test::ProcessRun;

TEST(ExportInBrowserTest, PlaysWithTheExpectedPictureAtEveryJoin) {
    const QString scriptDir = BRIMLOFT_BROWSER_TEST_DIR;
    ASSERT_TRUE(fs::exists(scriptDir.toStdString() + "/node_modules/playwright-core"))
        << "run `npm ci` in tests/browser first (scripts/test.sh does)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    // 20 s at 30 fps, a keyframe every 2 s, written as our capture host writes; bit b of the
    // picture number is a white or black band of 20 columns.
    const ProcessRun source = test::runProcess(
        "ffmpeg",
        {"-nostdin",
         "-v",
         "error",
         "-f",
         "lavfi",
         "-i",
         "nullsrc=size=320x240:rate=30,geq=lum='if(bitand(N\\,pow(2\\,floor(X/20)))\\,235\\,16)':"
         "cb=128:cr=128,format=yuv420p",
         "-f",
         "lavfi",
         "-i",
         "sine=f=1000:r=48000",
         "-t",
         "20",
         "-ac",
         "2",
         "-c:v",
         "libx264",
         "-preset",
         "veryfast",
         "-crf",
         "23",
         "-g",
         "60",
         "-keyint_min",
         "60",
         "-sc_threshold",
         "0",
         "-pix_fmt",
         "yuv420p",
         "-c:a",
         "aac",
         "-b:a",
         "160k",
         "-movflags",
         "+frag_keyframe+delay_moov+default_base_moof",
         "-frag_duration",
         "500000",
         QString::fromStdString((root / "take.mp4").string())});
    ASSERT_EQ(source.exitCode, 0) << source.output.toStdString();

    const std::vector<SourceRange> ranges{
        {2000, 6000}, {4500, 9100}, {13010, 13500}, {18500, 25000}, {1000, 3000}};
    host::exportMovie((root / "take.mp4").string(), ranges, (root / "cut.mp4").string(),
                      [] { return false; });
    QStringList frames;
    for (const SourceRange& range : ranges) {
        for (std::int64_t n = (range.inMs * 30 + 999) / 1000;
             n < std::min<std::int64_t>(600, (range.outMs * 30 + 999) / 1000); ++n) {
            frames << QString::number(n);
        }
    }
    std::ofstream(root / "index.html")
        << "<!doctype html><meta charset=utf-8><video id=v src=cut.mp4 muted playsinline "
           "preload=auto></video><canvas id=c width=320 height=240></canvas>";

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRIMLOFT_EXPORT_DIR", QString::fromStdString(root.string()));
    environment.insert("BRIMLOFT_EXPORT_FRAMES", frames.join(','));
    const ProcessRun node =
        test::runProcess("node", {"--test", "--test-reporter=tap", "export_playback.test.mjs"},
                         scriptDir, environment);
    EXPECT_EQ(node.exitCode, 0) << node.output.toStdString();
}

}  // namespace
}  // namespace brimloft
