// The store's renders of the cut: names beside the recording, the handoff records, the share
// folder's files, the preview's private file and the clean-up of old previews by name, and what a
// failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/errors.h"
#include "core/player_page.h"
#include "store_ops_fixture.h"
#include "tests/support/run_task.h"

namespace brimloft::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class StoreExportTest : public StoreOpsFixture<::testing::Test> {
  protected:
    std::int64_t nowMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch())
            .count();
    }
};

TEST_F(StoreExportTest, PlainFileAndShareFolderAreNamedAfterTheRecordingAndRecordedInOrder) {
    Sidecar sidecar = twoPieces();
    sidecar.aiTitle = "Team Sync";
    open(sidecar);
    const std::string folder = recordings.path();

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    const std::optional<std::string> file = runTask(store->exportFile());
    const std::string firstStamp = isoUtc(clock.now());
    ASSERT_EQ(file, folder + "/Take 1 — cut.mp4");
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(store->exporting());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(readFile(*file), movieBytes);

    // The host got the movie, the cut's pieces in order, the target and this store's job id.
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].path, folder + "/Take 1.mp4");
    EXPECT_EQ(exports[0].segments, (std::vector<SourceRange>{{0, 4000}, {10000, 12000}}));
    EXPECT_EQ(exports[0].outPath, *file);
    EXPECT_EQ(exports[0].jobId, store->jobId());
    EXPECT_FALSE(store->jobId().empty());

    // A new record goes after the existing extension records and holds only "exports".
    Json expected = {
        {"exports",
         Json::array({Json{{"kind", "file"}, {"path", *file}, {"renderedAt", firstStamp}}})}};
    Json written = fileJson();
    EXPECT_EQ(written["handoff"].dump(), expected.dump());
    const Json& top = written;
    EXPECT_LT(std::distance(top.begin(), top.find("createdAt")),
              std::distance(top.begin(), top.find("handoff")));

    // Again: the same name, a second entry with its own time.
    clock.advance(1500ms);
    ASSERT_EQ(runTask(store->exportFile()), *file);
    clock.advance(2s);
    const std::optional<std::string> share = runTask(store->exportShareFolder());
    ASSERT_EQ(share, folder + "/Take 1 — share");
    EXPECT_EQ(exports.back().outPath, *share + "/video.mp4");
    EXPECT_EQ(exports.back().jobId, store->jobId());

    written = fileJson();
    const Json& list = written["handoff"]["exports"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1]["kind"], "file");
    EXPECT_EQ(list[1]["path"], *file);
    EXPECT_NE(list[1]["renderedAt"], list[0]["renderedAt"]);
    EXPECT_EQ(list[2].dump(),
              (Json{{"kind", "own-cloud"}, {"path", *share}, {"renderedAt", isoUtc(clock.now())}})
                  .dump());
    EXPECT_EQ(written["handoff"].size(), 1u);
    // Exports are no undo steps, and the store's sidecar is what the file holds.
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), store->session().sidecar().toText());
}

TEST_F(StoreExportTest, ShareFolderHoldsTheMovieAndThePageOfTheCut) {
    Sidecar sidecar = twoPieces();
    sidecar.cues = {{"A", 500, 1500, "hello"}, {"B", 10500, 11500, "world"}};
    sidecar.chapters = {{0, "Start"}, {4000, "Later"}};
    sidecar.aiTitle = "Team <Sync>";
    open(sidecar);
    // An earlier build: the folder is reused, a stale page is replaced.
    const fs::path folder = recordings.file("Take 1 — share");
    fs::create_directories(folder);
    replaceFileAtomically(folder / "index.html", "stale");
    replaceFileAtomically(folder / "notes.txt", "mine");

    ASSERT_EQ(runTask(store->exportShareFolder()), folder.string());
    EXPECT_EQ(readFile(folder / "video.mp4"), movieBytes);
    EXPECT_EQ(readFile(folder / "index.html"),
              PlayerPage::generate(store->session().sidecar(), store->session().storyboard()));
    EXPECT_NE(readFile(folder / "index.html").find("video.mp4"), std::string::npos);
    EXPECT_EQ(readFile(folder / "notes.txt"), "mine");
    // Nothing but the three files: no temporary file of the page's write is left.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"index.html", "notes.txt", "video.mp4"}));
}

TEST_F(StoreExportTest, PreviewIsAPrivateNewFileAndOnlyOldPreviewsGoByName) {
    open(twoPieces());
    const std::string before = fileText();
    // The temporary folder's own path holds the prefix: matching on paths would take everything.
    const fs::path shared = temp.file("brimloft-preview-shared");
    fs::create_directories(shared);
    store->setTempFolder(shared);
    const fs::path elsewhere = recordings.file("elsewhere.mp4");
    replaceFileAtomically(elsewhere, "not ours to delete");
    replaceFileAtomically(shared / "brimloft-preview-1700000000000.mp4", "old preview");
    replaceFileAtomically(shared / "brimloft-preview-x.mp4", "old preview of another take");
    replaceFileAtomically(shared / "notes.txt", "keep");
    replaceFileAtomically(shared / "my-brimloft-preview-2.mp4", "keep");
    replaceFileAtomically(shared / "brimloft-preview-3.mov", "keep");
    fs::create_directories(shared / "brimloft-preview-folder.mp4");
    fs::create_symlink(elsewhere, shared / "brimloft-preview-link.mp4");

    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    const std::optional<std::string> preview = runTask(store->previewCut());
    const fs::path expected = shared / ("brimloft-preview-" + std::to_string(nowMs()) + ".mp4");
    ASSERT_EQ(preview, expected.string());
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(changed.count(), 2);

    // The host got a fresh, empty, owner-only regular file of ours to write into.
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_TRUE(exports[0].existed);
    EXPECT_TRUE(exports[0].regular);
    EXPECT_EQ(exports[0].mode, 0600u);
    EXPECT_EQ(exports[0].size, 0);
    EXPECT_EQ(exports[0].segments, (std::vector<SourceRange>{{0, 4000}, {10000, 12000}}));
    EXPECT_EQ(readFile(expected), movieBytes);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shared)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "brimloft-preview-" + std::to_string(nowMs()) + ".mp4",
                         "brimloft-preview-3.mov", "brimloft-preview-folder.mp4",
                         "brimloft-preview-link.mp4", "my-brimloft-preview-2.mp4", "notes.txt"}));
    EXPECT_EQ(readFile(elsewhere), "not ours to delete");
    // A preview records nothing.
    EXPECT_EQ(fileText(), before);

    // The next preview removes this one: one preview at most stays.
    clock.advance(1s);
    const std::optional<std::string> next = runTask(store->previewCut());
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_TRUE(fs::exists(*next));
}

TEST_F(StoreExportTest, AFailedRenderLeavesNothingBehindAndNotifiesTwice) {
    open(twoPieces());
    const std::string before = fileText();
    host.fail("export", "disk full");
    struct Case {
        const char* what;
        std::function<QCoro::Task<std::optional<std::string>>()> run;
    };
    const std::vector<Case> cases = {
        {"plain file", [this] { return store->exportFile(); }},
        {"share folder", [this] { return store->exportShareFolder(); }},
        {"preview", [this] { return store->previewCut(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSignalSpy changed(store.get(), &StoryboardStore::changed);
        EXPECT_EQ(runTask(c.run()), std::nullopt);
        EXPECT_EQ(store->errorText(), "The export did not finish: disk full.");
        EXPECT_FALSE(store->exporting());
        EXPECT_EQ(changed.count(), 2);
        EXPECT_EQ(fileText(), before);
        // The recording folder holds only the sidecar; the temporary folder nothing at all.
        EXPECT_EQ(recordings.names(), std::vector<std::string>{"Take 1.showfile.json"});
        EXPECT_TRUE(temp.names().empty());
    }
    // The next operation clears the message.
    host.answer("export", recordings.file("Take 1 — cut.mp4").string());
    ASSERT_TRUE(runTask(store->exportFile()));
    EXPECT_EQ(store->errorText(), std::nullopt);
}

TEST_F(StoreExportTest, ARecordThatCannotBeWrittenFailsAfterTheMovieWhichStays) {
    const std::string cut = "Take 1 — cut.mp4";
    struct Case {
        const char* what;
        Json handoff;  // null: none
        bool breakSave;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"record is not an object", Json("published"), false,
         "The sidecar's \"handoff\" record is not an object."},
        {"exports is not a list", Json{{"exports", 3}}, false,
         "The \"exports\" of the sidecar's \"handoff\" record is not a list."},
        {"publishes is not a list", Json{{"exports", Json::array()}, {"publishes", "x"}}, false,
         "The \"publishes\" of the sidecar's \"handoff\" record is not a list."},
        {"the save fails", nullptr, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sidecar sidecar = twoPieces();
        if (!c.handoff.is_null()) {
            sidecar.extra["handoff"] = c.handoff;
        }
        fs::remove(recordings.file(cut));
        open(sidecar);
        const std::string before = fileText();
        if (c.breakSave) {
            breakSaving();
        }
        EXPECT_EQ(runTask(store->exportFile()), std::nullopt);
        ASSERT_TRUE(store->errorText());
        if (!c.failure.empty()) {
            EXPECT_EQ(*store->errorText(), c.failure);
        } else {
            EXPECT_NE(store->errorText()->find(path.string()), std::string::npos)
                << *store->errorText();
        }
        EXPECT_FALSE(store->exporting());
        EXPECT_EQ(readFile(recordings.file(cut)), movieBytes);
        if (c.breakSave) {
            repairSaving();
        } else {
            EXPECT_EQ(fileText(), before);
        }
    }
}

TEST_F(StoreExportTest, AnExportOutlivesItsPageAndClosingThePageCancelsTheHostJob) {
    open(twoPieces());
    ReplyGate& gate = host.hold("export");
    startDetached(store->exportFile());
    EXPECT_TRUE(store->exporting());
    const std::string jobId = store->jobId();
    // An edit while the host renders: the render keeps the cut it was given, the record is saved
    // with the sidecar as it then stands.
    store->deleteSegment("B");
    ASSERT_EQ(store->errorText(), std::nullopt);

    // The page closes: the host is asked to cancel this store's jobs, and the store is let go.
    store->closePage();
    ASSERT_TRUE(settle([&] { return host.count("cancelJobs") == 1; }));
    EXPECT_EQ(host.lastArguments("cancelJobs").asMap().find("jobId")->asString(), jobId);
    const std::weak_ptr<StoryboardStore> weak = store;
    store.reset();
    EXPECT_FALSE(weak.expired());

    // The host finishes anyway (it was too late to cancel): the record is still written.
    gate.release();
    ASSERT_TRUE(settle([&] { return weak.expired(); }));
    const Json list = fileJson()["handoff"]["exports"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["path"], recordings.file("Take 1 — cut.mp4").string());
    EXPECT_EQ(Sidecar::parse(fileText()).order, std::vector<std::string>{"A"});
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].segments, (std::vector<SourceRange>{{0, 4000}, {10000, 12000}}));
}

TEST_F(StoreExportTest, ASecondRenderWhileOneRunsIsRefusedByTheStore) {
    // Every render shares one kind: while the export waits on the host, each other one is refused
    // at once with a message and nothing reaches the host; the running export is not disturbed.
    const std::vector<std::pair<const char*, std::function<std::optional<std::string>()>>>
        seconds = {
            {"export", [&] { return runTask(store->exportFile()); }},
            {"share folder", [&] { return runTask(store->exportShareFolder()); }},
            {"preview", [&] { return runTask(store->previewCut()); }},
        };
    open(twoPieces());
    ReplyGate& gate = host.hold("export");
    startDetached(store->exportFile());
    ASSERT_TRUE(settle([&] { return host.count("export") == 1; }));
    for (const auto& [name, second] : seconds) {
        SCOPED_TRACE(name);
        EXPECT_EQ(second(), std::nullopt);
        EXPECT_EQ(store->errorText(),
                  "An export is already running; try again when it has finished.");
        EXPECT_TRUE(store->exporting());
    }
    EXPECT_EQ(host.count("export"), 1);

    gate.release();
    ASSERT_TRUE(settle([&] { return !store->exporting(); }));
    EXPECT_EQ(store->errorText(), std::nullopt) << "the first export ends as it would have";
    EXPECT_EQ(fileJson()["handoff"]["exports"].size(), 1u);
    // Free again: the next render runs.
    EXPECT_TRUE(runTask(store->previewCut()));
}

TEST_F(StoreExportTest, EachStoreHasItsOwnJobId) {
    open(twoPieces());
    const std::string first = store->jobId();
    open(twoPieces(), "Take 2");
    EXPECT_NE(store->jobId(), first);
}

TEST_F(StoreExportTest, TheSameCutOfTheSameMovieIsRenderedOnceForFileAndFolder) {
    // What happens between a plain export and a share folder, and whether the folder's movie is
    // a new render.
    struct Case {
        const char* name;
        std::function<void()> between;
        bool rendersAgain;
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"an edit", [this] { store->deleteSegment("B"); }, true},
        {"an edit taken back",
         [this] {
             store->deleteSegment("B");
             store->undo();
         },
         false},
        {"the movie rewritten at the same size",
         [this] {
             const fs::path movie = recordings.file("Take 1.mp4");
             replaceFileAtomically(movie, std::string(1000, 'n'));
             fs::last_write_time(movie, fs::last_write_time(movie) + 5s);
         },
         true},
        {"the exported file replaced",
         [this] {
             const fs::path file = recordings.file("Take 1 — cut.mp4");
             replaceFileAtomically(file, "someone else's movie");
         },
         true},
        {"the exported file deleted",
         [this] { fs::remove(recordings.file("Take 1 — cut.mp4")); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        replaceFileAtomically(recordings.file("Take 1.mp4"), std::string(1000, 'm'));
        open(twoPieces());
        exports.clear();
        movieBytes = std::string("render of ") + c.name;

        const std::optional<std::string> file = runTask(store->exportFile());
        ASSERT_TRUE(file);
        ASSERT_EQ(exports.size(), 1u);
        c.between();
        const std::optional<std::string> folder = runTask(store->exportShareFolder());
        ASSERT_TRUE(folder) << store->errorText().value_or("");
        EXPECT_EQ(store->errorText(), std::nullopt);

        const fs::path video = fs::path(*folder) / "video.mp4";
        EXPECT_EQ(exports.size(), c.rendersAgain ? 2u : 1u);
        EXPECT_EQ(readFile(video), movieBytes);
        EXPECT_EQ(exports.back().segments, store->session().storyboard().renderPlan());
        EXPECT_TRUE(fs::exists(fs::path(*folder) / "index.html"));
        // Both exports are in the record, reused or not.
        const Json written = fileJson();
        const Json& list = written["handoff"]["exports"];
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1]["kind"], "own-cloud");

        // The folder's movie is reused the other way round too, and a repeat of the plain
        // export leaves its file as it is.
        const std::size_t before = exports.size();
        fs::remove(*file);
        ASSERT_EQ(runTask(store->exportFile()), file);
        EXPECT_EQ(exports.size(), before);
        EXPECT_EQ(readFile(*file), movieBytes);
        fs::remove_all(*folder);
    }
}

}  // namespace
}  // namespace brimloft::test
