// The share page in a real browser: makes a small movie with ffmpeg, writes our generated pages
// beside it, and runs share_page.test.mjs, which drives Debian's Chromium through playwright-core.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>

#include "base/files.h"
#include "core/player_page.h"
#include "core/sidecar.h"
#include "core/storyboard.h"
#include "tests/support/process_run.h"
#include "tests/support/test_movie.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

using test::ProcessRun;

// The same title is set as aiTitle and passed to the browser script in BRIMLOFT_SHARE_TITLE, so
// the script can compare what the page shows with the exact text given here, quotes, ampersands
// and markup included.
const std::string title = "Q&A <script>window.pwned = 3</script> \"Live\" 'now'";

// A recording of three segments with the middle one deleted, so the page's times are cut times.
Sidecar talk() {
    // seg_02 is marked deleted and left out of order, yet it still holds a cue ("Cut words"), so
    // the page is built from a sidecar whose cue list covers a part that the cut no longer
    // contains.
    return Sidecar{
        .generator = "brimloft/0.1.0",
        .file = "Take.mov",
        .durationMs = 3500,
        .segments =
            {Segment{.id = "seg_01", .sourceInMs = 0, .sourceOutMs = 1000},
             Segment{.id = "seg_02", .sourceInMs = 1000, .sourceOutMs = 1500, .state = "deleted"},
             Segment{.id = "seg_03", .sourceInMs = 1500, .sourceOutMs = 3500}},
        .order = {"seg_01", "seg_03"},
        .cues =
            {{.segId = "seg_01",
              .startMs = 200,
              .endMs = 900,
              .text = "<script>window.pwned = 1</script> \"quoted\" & 'single' &amp;"},
             {.segId = "seg_02", .startMs = 1100, .endMs = 1400, .text = "Cut words"},
             {.segId = "seg_03", .startMs = 1600, .endMs = 2400, .text = "Second line"},
             {.segId = "seg_03", .startMs = 2600, .endMs = 3400, .text = "Third line about cats"}},
        .chapters = {{.atMs = 0, .title = "Intro"},
                     {.atMs = 1500, .title = "\"><img src=x onerror=\"window.pwned = 2\"> Q&A"}},
        .aiTitle = title,
    };
}

// Makes the share folder first, because copy_file and the page write need it to exist. With
// default options copy_file throws if video.mp4 is already there, so each call needs a new folder.
// The Storyboard is built from the same sidecar that the page is generated from.
void writePage(const fs::path& folder, Sidecar sidecar, const fs::path& movie) {
    createFolders(folder);
    fs::copy_file(movie, folder / "video.mp4");
    const Storyboard storyboard(sidecar);
    // The page is written as index.html next to video.mp4, the name under which the movie was
    // copied.
    replaceFileAtomically(folder / "index.html", PlayerPage::generate(sidecar, storyboard));
}

TEST(SharePageInBrowserTest, PlaysSeeksSearchesHighlightsAndStaysOffline) {
    // The script folder comes from a macro set at build time; node is run inside it so its tests
    // and node_modules resolve.
    const QString scriptDir = BRIMLOFT_BROWSER_TEST_DIR;
    ASSERT_TRUE(fs::exists(scriptDir.toStdString() + "/node_modules/playwright-core"))
        << "run `npm ci` in tests/browser first (scripts/test.sh does)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path root = dir.path().toStdString();
    // ASSERT_NO_FATAL_FAILURE stops this test when the helper has failed an assertion of its own,
    // since nothing below works without the movie.
    ASSERT_NO_FATAL_FAILURE(test::makeTestMovie(root / "cut.mp4"));

    writePage(root / "Take share", talk(), root / "cut.mp4");
    // The bare copy has no chapters, cues or AI title, so the same movie gets a second page built
    // with all three empty.
    Sidecar bare = talk();
    bare.chapters.clear();
    bare.cues.clear();
    bare.aiTitle.reset();
    writePage(root / "Bare share", bare, root / "cut.mp4");

    // The system environment is kept so node can find its usual programs, and the three BRIMLOFT_
    // variables tell the script where the two pages are and what title to expect.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("BRIMLOFT_SHARE_DIR",
                       QString::fromStdString((root / "Take share").string()));
    environment.insert("BRIMLOFT_EMPTY_SHARE_DIR",
                       QString::fromStdString((root / "Bare share").string()));
    environment.insert("BRIMLOFT_SHARE_TITLE", QString::fromStdString(title));
    const ProcessRun node = test::runProcess(
        "node", {"--test", "--test-reporter=tap", "share_page.test.mjs"}, scriptDir, environment);
    // The node test runner exits non-zero when any of its tests fail; its TAP output is shown so
    // the failing browser step can be seen.
    EXPECT_EQ(node.exitCode, 0) << node.output.toStdString();
}

}  // namespace
}  // namespace brimloft
