#include "library/library_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <fstream>

#include "core/sidecar.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

Segment segment(std::string id, std::int64_t in, std::int64_t out, bool kept = true) {
    return Segment{.id = std::move(id),
                   .sourceInMs = in,
                   .sourceOutMs = out,
                   .state = kept ? "kept" : "deleted"};
}

class LibraryFolder {
  public:
    // A recording: the movie (an empty file is enough for the library) and its sidecar.
    fs::path add(const std::string& base, Sidecar sidecar, bool withMovie = true) {
        sidecar.file = base + ".mp4";
        if (sidecar.segments.empty()) {
            sidecar.durationMs = 4000;
            sidecar.segments = {segment("seg_01", 0, 4000)};
            sidecar.order = {"seg_01"};
        }
        if (withMovie) {
            touch(base + ".mp4");
        }
        const fs::path path = folder.file(base + ".showfile.json");
        writeSidecarFile(path, sidecar);
        return path;
    }
    fs::path write(const std::string& name, const std::string& text) {
        const fs::path path = folder.file(name);
        std::ofstream(path) << text;
        return path;
    }
    void touch(const std::string& name) { write(name, ""); }
    void age(const fs::path& path, int minutesAgo) {
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    }

    test::TempFolder folder;
};

std::vector<std::string> titlesOf(const std::vector<LibraryEntry>& entries) {
    std::vector<std::string> titles;
    for (const LibraryEntry& entry : entries) {
        titles.push_back(entry.title);
    }
    return titles;
}

TEST(LibraryScanTest, ListsOnlyReadableRecordingsWithTheirMoviesNewestFirst) {
    LibraryFolder library;
    library.age(library.add("Take 1", {}), 30);
    Sidecar titled{.cues = {{"seg_01", 0, 500, "Hello"}, {"seg_01", 500, 900, "World"}},
                   .aiTitle = "Quarterly Review"};
    titled.extra["handoff"] = {{"exports", ordered_json::array({{{"kind", "file"}}})}};
    library.age(library.add("Review", titled), 10);
    Sidecar cut{.durationMs = 5000,
                .segments = {segment("seg_01", 0, 1000), segment("seg_02", 1000, 2000, false),
                             segment("seg_03", 2000, 3000), segment("seg_04", 3000, 4000, false),
                             segment("seg_05", 4000, 5000)},
                .order = {"seg_01", "seg_03", "seg_05"}};
    cut.extra["handoff"] = {{"publishes", ordered_json::array({{{"kind", "drive"}}})}};
    library.age(library.add("Cut", cut), 20);

    // Left out: an orphaned sidecar, bad JSON, JSON without "media", odd "handoff" shapes, a
    // movie without a sidecar, and a recording in a sub-folder.
    library.add("Orphan", {}, false);
    library.touch("Bad.mp4");
    library.write("Bad.showfile.json", "{ not json");
    library.touch("Bare.mp4");
    library.write("Bare.showfile.json", R"({"specVersion": "0.1"})");
    Sidecar oddHandoff;
    oddHandoff.extra["handoff"] = "exported";
    library.add("Odd handoff", oddHandoff);
    Sidecar oddExports;
    oddExports.extra["handoff"] = {{"exports", "file"}};
    library.add("Odd exports", oddExports);
    library.touch("Lonely movie.mp4");
    fs::create_directory(library.folder.file("Nested"));
    writeSidecarFile(library.folder.file("Nested/Deep.showfile.json"),
                     Sidecar{.file = "Deep.mp4",
                             .durationMs = 1000,
                             .segments = {segment("seg_01", 0, 1000)},
                             .order = {"seg_01"}});
    library.touch("Nested/Deep.mp4");

    const LibraryScan scan = scanLibraryFolder(library.folder.path());
    const std::vector<LibraryEntry>& rows = scan.rows;
    ASSERT_EQ(titlesOf(rows), (std::vector<std::string>{"Quarterly Review", "Cut", "Take 1"}));
    // Those it could not read are named; the orphan was read (its movie is gone), the lonely
    // movie has no sidecar, and the nested one was never looked at.
    std::vector<std::string> unreadable;
    for (const UnreadableSidecar& file : scan.unreadable) {
        unreadable.push_back(file.fileName);
    }
    EXPECT_EQ(unreadable,
              (std::vector<std::string>{"Bad.showfile.json", "Bare.showfile.json",
                                        "Odd exports.showfile.json", "Odd handoff.showfile.json"}));

    const LibraryEntry& review = rows[0];
    EXPECT_EQ(review.searchText, "quarterly review hello world");
    EXPECT_TRUE(review.published);
    EXPECT_EQ(review.videoPath, library.folder.file("Review.mp4").string());
    EXPECT_EQ(review.sidecarPath, library.folder.file("Review.showfile.json").string());

    const LibraryEntry& cutRow = rows[1];
    EXPECT_EQ(cutRow.segmentCount, 3) << "the cut's segments, not every segment";
    EXPECT_EQ(cutRow.durationMs, 5000);
    EXPECT_FALSE(cutRow.published) << "a Drive publication alone is not an export";

    EXPECT_EQ(rows[2].searchText, "take 1 ");
    EXPECT_FALSE(rows[2].published);
}

// The start-up recovery keeps a damaged sidecar aside when it rebuilds the recording's own: the
// recording is listed once, and the kept file is named, never listed as a recording.
TEST(LibraryScanTest, ADamagedSidecarKeptAsideIsNamedAndNeverListed) {
    LibraryFolder library;
    library.add("Kept", {});
    library.write("Kept.showfile.json.damaged-20250203T090507Z", "[[[");
    library.write("Kept.showfile.json.damaged-20250204T100000Z",
                  R"({"media": {"file": "Kept.mp4", "durationMs": 1}})");

    const LibraryScan scan = scanLibraryFolder(library.folder.path());
    EXPECT_EQ(titlesOf(scan.rows), std::vector<std::string>{"Kept"});
    ASSERT_EQ(scan.unreadable.size(), 2u);
    for (const UnreadableSidecar& file : scan.unreadable) {
        EXPECT_TRUE(file.keptAside) << file.fileName;
        EXPECT_NE(file.reason.find("kept aside"), std::string::npos) << file.reason;
    }
    EXPECT_EQ(scan.unreadable[0].fileName, "Kept.showfile.json.damaged-20250203T090507Z");
}

TEST(LibraryScanTest, TheStoreNamesWhatItCouldNotReadUntilItCan) {
    LibraryFolder library;
    library.add("Take 1", {});
    library.touch("Broken.mp4");
    const fs::path broken = library.write("Broken.showfile.json", "{ not json");
    fs::create_symlink(library.folder.file("Gone.showfile.json.target"),
                       library.folder.file("Dangling.showfile.json"));
    auto store = std::make_shared<LibraryStore>(library.folder.path());
    QSignalSpy changed(store.get(), &LibraryStore::changed);
    test::runTask(store->scan());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(titlesOf(store->entries()), std::vector<std::string>{"Take 1"});
    ASSERT_EQ(store->unreadable().size(), 2u);
    const UnreadableSidecar& dangling = store->unreadable()[1];
    EXPECT_EQ(dangling.fileName, "Dangling.showfile.json");
    EXPECT_EQ(dangling.reason, "No such file or directory");
    const UnreadableSidecar& bad = store->unreadable()[0];
    EXPECT_EQ(bad.fileName, "Broken.showfile.json");
    // The reader's own words: which file, and what is wrong with it.
    EXPECT_NE(bad.reason.find(broken.string()), std::string::npos) << bad.reason;
    EXPECT_GT(bad.reason.size(), broken.string().size() + 4) << bad.reason;

    // Mended and removed: the next scan lists the recording and names nothing.
    fs::remove(library.folder.file("Dangling.showfile.json"));
    writeSidecarFile(broken, Sidecar{.file = "Broken.mp4",
                                     .durationMs = 1000,
                                     .segments = {segment("seg_01", 0, 1000)},
                                     .order = {"seg_01"}});
    test::runTask(store->scan());
    EXPECT_EQ(store->entries().size(), 2u);
    EXPECT_TRUE(store->unreadable().empty());
}

TEST(LibraryScanTest, MissingFolderGivesAnEmptyLibraryWithOneNotification) {
    auto store = std::make_shared<LibraryStore>("/nonexistent/Movies/Brimloft");
    QSignalSpy changed(store.get(), &LibraryStore::changed);
    test::runTask(store->scan());
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(changed.count(), 1);
}

TEST(LibrarySearchTest, QueryIsTrimmedAndLowerCasedButOtherwiseMatchedAsTyped) {
    LibraryFolder library;
    library.age(library.add("Take 1", {}), 5);
    library.add("Review",
                Sidecar{.cues = {{"seg_01", 0, 500, "Hello"}, {"seg_01", 500, 900, "World"}},
                        .aiTitle = "Quarterly Review"});
    auto store = std::make_shared<LibraryStore>(library.folder.path());
    test::runTask(store->scan());

    const struct {
        std::string query;
        std::vector<std::string> titles;
    } cases[] = {
        {"", {"Quarterly Review", "Take 1"}},
        {"   ", {"Quarterly Review", "Take 1"}},
        {"  REVIEW hello ", {"Quarterly Review"}},
        {"review  hello", {}},          // two spaces never occur in the text
        {"o w", {"Quarterly Review"}},  // across the space between two cues
        {"take 1 ", {"Take 1"}},        // trimmed to "take 1"
        {"1 hello", {}},
    };
    for (const auto& c : cases) {
        QSignalSpy changed(store.get(), &LibraryStore::changed);
        store->search(c.query);
        EXPECT_EQ(store->query(), c.query) << "kept exactly as typed";
        EXPECT_EQ(titlesOf(store->entries()), c.titles) << '"' << c.query << '"';
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(LibraryStoreLifetimeTest, StoreDroppedDuringAScanLivesUntilTheScanEnds) {
    LibraryFolder library;
    library.add("Take 1", {});
    auto store = std::make_shared<LibraryStore>(library.folder.path());
    std::weak_ptr<LibraryStore> watched = store;
    QCoro::Task<void> scanning = store->scan();
    store.reset();
    EXPECT_FALSE(watched.expired()) << "the running scan holds the store";
    test::runTask(std::move(scanning));
    EXPECT_TRUE(watched.expired()) << "and lets it go when it ends";
}

}  // namespace
}  // namespace brimloft
