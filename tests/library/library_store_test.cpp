#include "library/library_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "base/time_text.h"
#include "core/sidecar.h"
#include "library/sqlite.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_task.h"
#include "tests/support/subprocess.h"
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

// Where the library reads from: the index, or every sidecar at every scan.
enum class Source { index, sidecars };

std::string nameOf(Source source) {
    return source == Source::index ? "index" : "sidecars";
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

    std::string indexPath() const { return cache.file("library.sqlite").string(); }
    std::shared_ptr<LibraryStore> store(Source source) const {
        return std::make_shared<LibraryStore>(folder.path(),
                                              source == Source::index ? indexPath() : "");
    }
    // The rows a store shows after one scan.
    std::shared_ptr<LibraryStore> scanned(Source source) const {
        auto opened = store(source);
        test::runTask(opened->scan());
        return opened;
    }

    test::TempFolder folder;
    test::TempFolder cache;
};

std::vector<std::string> titlesOf(const std::vector<LibraryEntry>& entries) {
    std::vector<std::string> titles;
    for (const LibraryEntry& entry : entries) {
        titles.push_back(entry.title);
    }
    return titles;
}

// Waits for the store's notifications until `done` holds; false when they stop coming first.
bool awaitChange(LibraryStore& store, const std::function<bool()>& done) {
    QSignalSpy changed(&store, &LibraryStore::changed);
    while (!done()) {
        if (!changed.wait(10000)) {
            return false;
        }
    }
    return true;
}

// Searches and waits for the rows of that query: at once without the index, from the searcher
// thread with it.
std::vector<std::string> searched(LibraryStore& store, const std::string& query) {
    QSignalSpy changed(&store, &LibraryStore::changed);
    store.search(query);
    if (changed.isEmpty()) {
        EXPECT_TRUE(changed.wait(10000)) << "no rows for \"" << query << '"';
    }
    EXPECT_EQ(changed.count(), 1) << "one notification per search";
    return titlesOf(store.entries());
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
    cut.extra["handoff"] = {
        {"publishes", ordered_json::array({{{"kind", "gdrive"},
                                            {"url", "https://drive.google.com/file/d/x/view"},
                                            {"publishedAt", "2025-02-03T10:00:00.000Z"}}})}};
    library.age(library.add("Cut", cut), 20);

    // Left out: an orphaned sidecar, one whose movie is a folder, bad JSON, JSON without "media",
    // odd "handoff" shapes, a movie without a sidecar, a folder named like a sidecar, and a
    // recording in a sub-folder.
    library.add("Orphan", {}, false);
    library.add("Folder movie", {}, false);
    fs::create_directory(library.folder.file("Folder movie.mp4"));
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
    fs::create_directory(library.folder.file("Shelf.showfile.json"));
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
    // Those it could not read are named; the orphans were read (their movies are gone), the
    // lonely movie has no sidecar, and the nested one was never looked at.
    std::vector<std::string> unreadable;
    for (const UnreadableSidecar& file : scan.unreadable) {
        unreadable.push_back(file.fileName);
    }
    EXPECT_EQ(unreadable,
              (std::vector<std::string>{"Bad.showfile.json", "Bare.showfile.json",
                                        "Odd exports.showfile.json", "Odd handoff.showfile.json"}));

    const LibraryEntry& review = rows[0];
    EXPECT_EQ(scan.searchWords[0], "quarterly review hello world");
    EXPECT_TRUE(review.published);
    EXPECT_EQ(review.videoPath, library.folder.file("Review.mp4").string());
    EXPECT_EQ(review.sidecarPath, library.folder.file("Review.showfile.json").string());
    // A sidecar that names no time of its making is dated by its last write.
    EXPECT_EQ(review.created, fs::last_write_time(review.sidecarPath));

    const LibraryEntry& cutRow = rows[1];
    EXPECT_EQ(cutRow.segmentCount, 3) << "the cut's segments, not every segment";
    EXPECT_EQ(cutRow.durationMs, 3000) << "the cut's length, not the take's";
    EXPECT_TRUE(cutRow.published) << "a Drive publish alone counts";

    EXPECT_EQ(scan.searchWords[2], "take 1");
    EXPECT_FALSE(rows[2].published);

    // The index lists and names exactly the same, the first time and from what it kept.
    for (int visit = 0; visit < 2; ++visit) {
        const auto store = library.scanned(Source::index);
        ASSERT_TRUE(store->holdsIndex());
        EXPECT_EQ(store->scanned(), rows) << "visit " << visit;
        EXPECT_EQ(store->unreadable(), scan.unreadable) << "visit " << visit;
    }
}

// The start-up recovery keeps a damaged sidecar aside when it rebuilds the recording's own: the
// recording is listed once, and the kept file is named, never read as a recording, by the scan
// and by the index alike.
TEST(LibraryScanTest, ADamagedSidecarKeptAsideIsNamedAndNeverListed) {
    LibraryFolder library;
    library.add("Kept", {});
    library.write("Kept.showfile.json.damaged-20250203T090507Z", "[[[");
    library.write("Kept.showfile.json.damaged-20250204T100000Z",
                  R"({"media": {"file": "Kept.mp4", "durationMs": 1}})");
    library.write("Bad.showfile.json", "{ not json");

    const LibraryScan scan = scanLibraryFolder(library.folder.path());
    EXPECT_EQ(titlesOf(scan.rows), std::vector<std::string>{"Kept"});
    ASSERT_EQ(scan.unreadable.size(), 3u);
    EXPECT_EQ(scan.unreadable[0].fileName, "Bad.showfile.json");
    EXPECT_FALSE(scan.unreadable[0].keptAside());
    EXPECT_EQ(scan.unreadable[1].fileName, "Kept.showfile.json.damaged-20250203T090507Z");
    for (std::size_t i = 1; i < scan.unreadable.size(); ++i) {
        const UnreadableSidecar& file = scan.unreadable[i];
        EXPECT_TRUE(file.keptAside()) << file.fileName;
        EXPECT_NE(file.reason.find("kept aside"), std::string::npos) << file.reason;
    }
    for (int visit = 0; visit < 2; ++visit) {
        const auto store = library.scanned(Source::index);
        ASSERT_TRUE(store->holdsIndex());
        EXPECT_EQ(titlesOf(store->scanned()), std::vector<std::string>{"Kept"}) << visit;
        EXPECT_EQ(store->unreadable(), scan.unreadable) << "visit " << visit;
    }
}

TEST(LibraryScanTest, RecordingsWithTheSameAgeAreListedByName) {
    LibraryFolder library;
    const auto now = fs::file_time_type::clock::now();
    for (const char* base : {"b", "c", "a"}) {
        fs::last_write_time(library.add(base, {}), now);
    }
    for (const Source source : {Source::sidecars, Source::index}) {
        EXPECT_EQ(titlesOf(library.scanned(source)->scanned()),
                  (std::vector<std::string>{"a", "b", "c"}))
            << nameOf(source);
    }
}

// Saving an edit rewrites the sidecar; the take keeps its place and its date, which are when it
// was made. The card's length is the cut's, whatever the take's, and follows the edit.
TEST(LibraryScanTest, TakesAreDatedAndOrderedByWhenTheyWereMadeNotByTheirLastSave) {
    LibraryFolder library;
    const auto now = std::chrono::system_clock::now();
    const auto made = [&](std::chrono::minutes ago) {
        return ordered_json{{"createdAt", isoUtc(now - ago)}};
    };
    Sidecar first{.durationMs = 9000,
                  .segments = {segment("seg_01", 0, 2500), segment("seg_02", 2500, 9000, false)},
                  .order = {"seg_01"},
                  .extra = made(std::chrono::minutes(180))};
    const fs::path firstPath = library.add("First", first);
    library.age(library.add("Second", {.extra = made(std::chrono::minutes(60))}), 30);
    // A sidecar whose time is not one we read is dated by its last write: 90 minutes ago.
    library.age(library.add("Odd time", {.extra = {{"createdAt", "yesterday"}}}), 90);
    library.age(library.add("Number time", {.extra = {{"createdAt", 12}}}), 120);
    const auto createdOf = [](const std::vector<LibraryEntry>& rows, const std::string& title) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const LibraryEntry& e) { return e.title == title; });
        return row == rows.end() ? fs::file_time_type{} : row->created;
    };

    // The index is made at the first visit and read from at the second; an edit saved between
    // them is read again.
    for (int visit = 0; visit < 2; ++visit) {
        if (visit == 1) {
            Sidecar edited = readSidecarFile(firstPath);
            edited.segments[1].state = "kept";
            edited.order = {"seg_01", "seg_02"};
            writeSidecarFile(firstPath, edited);
        }
        for (const Source source : {Source::sidecars, Source::index}) {
            const std::string where = nameOf(source) + ", visit " + std::to_string(visit);
            const std::vector<LibraryEntry> rows = library.scanned(source)->scanned();
            EXPECT_EQ(titlesOf(rows), (std::vector<std::string>{"Second", "Odd time",
                                                                "Number time", "First"}))
                << where;
            const auto expected = std::chrono::time_point_cast<fs::file_time_type::duration>(
                std::chrono::file_clock::from_sys(
                    std::chrono::floor<std::chrono::microseconds>(now - std::chrono::minutes(180))));
            EXPECT_EQ(createdOf(rows, "First"), expected) << where;
            EXPECT_EQ(createdOf(rows, "Odd time"),
                      fs::last_write_time(library.folder.file("Odd time.showfile.json")))
                << where;
            ASSERT_EQ(rows.size(), 4u) << where;
            EXPECT_EQ(rows[3].durationMs, visit == 0 ? 2500 : 9000) << where;
        }
    }
}

TEST(LibraryScanTest, AFolderWhereTheMovieShouldBeIsNoMovie) {
    for (const Source source : {Source::sidecars, Source::index}) {
        LibraryFolder library;
        library.add("Take 1", {});
        library.add("Take 2", {}, false);
        fs::create_directory(library.folder.file("Take 2.mp4"));
        auto store = library.scanned(source);
        EXPECT_EQ(titlesOf(store->scanned()), std::vector<std::string>{"Take 1"}) << nameOf(source);
        EXPECT_TRUE(store->unreadable().empty()) << "the sidecar itself was read";

        // The folder makes way for the movie: listed; the movie makes way for a folder: gone.
        fs::remove(library.folder.file("Take 2.mp4"));
        library.touch("Take 2.mp4");
        test::runTask(store->scan());
        EXPECT_EQ(store->scanned().size(), 2u) << nameOf(source);
        fs::remove(library.folder.file("Take 1.mp4"));
        fs::create_directory(library.folder.file("Take 1.mp4"));
        test::runTask(store->scan());
        EXPECT_EQ(titlesOf(store->scanned()), std::vector<std::string>{"Take 2"}) << nameOf(source);
    }
}

TEST(LibraryScanTest, TheStoreNamesWhatItCouldNotReadUntilItCan) {
    for (const Source source : {Source::sidecars, Source::index}) {
        LibraryFolder library;
        library.add("Take 1", {});
        library.touch("Broken.mp4");
        const fs::path broken = library.write("Broken.showfile.json", "{ not json");
        fs::create_symlink(library.folder.file("Gone.showfile.json.target"),
                           library.folder.file("Dangling.showfile.json"));
        auto store = library.store(source);
        QSignalSpy changed(store.get(), &LibraryStore::changed);
        test::runTask(store->scan());
        EXPECT_EQ(changed.count(), 1) << nameOf(source);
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

        // A scan that finds nothing new says nothing.
        test::runTask(store->scan());
        EXPECT_EQ(changed.count(), 1) << nameOf(source);

        // Mended and removed: the next scan lists the recording and names nothing.
        fs::remove(library.folder.file("Dangling.showfile.json"));
        writeSidecarFile(broken, Sidecar{.file = "Broken.mp4",
                                         .durationMs = 1000,
                                         .segments = {segment("seg_01", 0, 1000)},
                                         .order = {"seg_01"}});
        test::runTask(store->scan());
        EXPECT_EQ(store->entries().size(), 2u) << nameOf(source);
        EXPECT_TRUE(store->unreadable().empty());
        EXPECT_EQ(changed.count(), 2);
    }
}

TEST(LibraryScanTest, MissingFolderGivesAnEmptyLibraryWithOneNotification) {
    test::TempFolder cache;
    for (const std::string& index : {std::string(), cache.file("library.sqlite").string()}) {
        auto store = std::make_shared<LibraryStore>("/nonexistent/Videos/Brimloft", index);
        QSignalSpy changed(store.get(), &LibraryStore::changed);
        test::runTask(store->scan());
        EXPECT_TRUE(store->entries().empty());
        EXPECT_EQ(changed.count(), 1) << index;
    }
}

// Both sources cut text into words the same way and compare the query's words in order, the last
// one possibly unfinished, ignoring case and the accents of Latin letters.
TEST(LibrarySearchTest, TheIndexFindsWhatTheInMemorySearchFinds) {
    LibraryFolder library;
    const auto add = [&](const std::string& base, int minutesAgo, std::optional<std::string> title,
                         std::vector<std::string> cues) {
        Sidecar sidecar{.aiTitle = std::move(title)};
        for (std::string& cue : cues) {
            sidecar.cues.push_back({"seg_01", 0, 500, std::move(cue)});
        }
        library.age(library.add(base, sidecar), minutesAgo);
    };
    add("Review", 1, "Quarterly Review", {"Hello", "World"});
    add("Take 1", 5, std::nullopt, {});
    add("Cafe", 9, "Le Café de Flore", {"RÉSUMÉ of the naïve façade", "Ærø and Øresund, Łódź"});
    add("Numbers", 2, "Budget 2025", {"revenue grew 3.5% (year-over-year)", "don't panic"});
    add("Greek", 7, "Αθήνα", {"Кофе и йогурт", "straße"});
    add("Quotes", 8, "He said \"stop\"", {"reviews, reviewer; preview"});

    auto index = library.scanned(Source::index);
    auto memory = library.scanned(Source::sidecars);
    ASSERT_TRUE(index->holdsIndex());
    ASSERT_FALSE(memory->holdsIndex());

    const struct {
        std::string query;
        std::vector<std::string> titles;  // in the library's order, newest first
    } cases[] = {
        {"",
         {"Quarterly Review", "Budget 2025", "Take 1", "Αθήνα", "He said \"stop\"",
          "Le Café de Flore"}},
        {"   ",
         {"Quarterly Review", "Budget 2025", "Take 1", "Αθήνα", "He said \"stop\"",
          "Le Café de Flore"}},
        {"  REVIEW hello ", {"Quarterly Review"}},  // from the title into the first cue
        {"review  hello", {"Quarterly Review"}},    // spaces only separate words
        {"hello world", {"Quarterly Review"}},      // from one cue into the next
        {"world hello", {}},                        // in order
        {"rev", {"Quarterly Review", "Budget 2025", "He said \"stop\""}},  // may be unfinished
        {"review", {"Quarterly Review", "He said \"stop\""}},
        {"reviews", {"He said \"stop\""}},
        {"rev hello", {}},  // only the last word may be unfinished
        {"eview", {}},      // words are matched from their start
        {"o w", {}},        // nor from the end of one word into the next
        {"take 1 ", {"Take 1"}},
        {"1 hello", {}},
        {"resume", {"Le Café de Flore"}},  // accents and case of Latin letters do not matter
        {"CAFÉ DE", {"Le Café de Flore"}},
        {"naive facade", {"Le Café de Flore"}},
        {"ŁÓDŹ", {"Le Café de Flore"}},
        {"łodz", {"Le Café de Flore"}},
        {"lodz", {}},  // Ł is a letter of its own, not an accented L
        {"ærø", {"Le Café de Flore"}},
        {"aero", {}},
        {"3 5", {"Budget 2025"}},  // punctuation separates words
        {"year over", {"Budget 2025"}},
        {"don t", {"Budget 2025"}},
        {"2025", {"Budget 2025"}},
        {"αθήνα", {"Αθήνα"}},  // case, in other scripts too
        {"αθηνα", {}},         // but their marks are kept
        {"йогурт", {"Αθήνα"}},
        {"иогурт", {}},
        {"STRASSE", {}},
        {"straße", {"Αθήνα"}},
        {"\"stop\"", {"He said \"stop\""}},  // quotes are not query syntax
        {"stop\" OR \"hello", {}},
        {"!!!", {}},  // something typed, but no word in it
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(searched(*index, c.query), c.titles) << "index: \"" << c.query << '"';
        EXPECT_EQ(searched(*memory, c.query), c.titles) << "in memory: \"" << c.query << '"';
        EXPECT_EQ(index->query(), c.query) << "kept exactly as typed";
    }
}

TEST(LibrarySearchTest, AScanKeepsTheQueryAndFiltersTheNewRows) {
    for (const Source source : {Source::sidecars, Source::index}) {
        LibraryFolder library;
        library.add("Take 1", Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}});
        auto store = library.scanned(source);
        EXPECT_EQ(searched(*store, "budget"), std::vector<std::string>{"Take 1"});
        library.add("Take 2", Sidecar{.cues = {{"seg_01", 0, 500, "budget talk"}}});
        library.add("Take 3", Sidecar{.cues = {{"seg_01", 0, 500, "holiday"}}});
        test::runTask(store->scan());
        std::vector<std::string> titles = titlesOf(store->entries());
        std::sort(titles.begin(), titles.end());
        EXPECT_EQ(titles, (std::vector<std::string>{"Take 1", "Take 2"})) << nameOf(source);
        EXPECT_EQ(store->scanned().size(), 3u);
    }
}

// Overwrites a sidecar with garbage of the same size and gives it back its time: to the index it
// has not changed, so a row that is still listed was not read again.
void spoilUnnoticed(const fs::path& sidecar) {
    const auto time = fs::last_write_time(sidecar);
    const auto size = fs::file_size(sidecar);
    std::ofstream(sidecar) << std::string(size, 'x');
    fs::last_write_time(sidecar, time);
}

TEST(LibraryIndexTest, RowsFollowAddedRemovedAndChangedSidecarsAndMovies) {
    LibraryFolder library;
    library.age(library.add("Kept", {}), 50);
    const fs::path changing = library.add("Changing", {});
    library.age(changing, 40);
    library.age(library.add("Removed", {}), 30);
    library.age(library.add("Movie goes", {}), 20);
    library.age(library.add("Movie comes", {}, false), 10);
    auto store = library.scanned(Source::index);
    ASSERT_EQ(titlesOf(store->scanned()),
              (std::vector<std::string>{"Movie goes", "Removed", "Changing", "Kept"}));

    QSignalSpy changed(store.get(), &LibraryStore::changed);
    library.age(library.add("Added", {}), 1);
    fs::remove(library.folder.file("Removed.showfile.json"));
    Sidecar edited = readSidecarFile(changing);
    edited.aiTitle = "Changed";
    writeSidecarFile(changing, edited);
    fs::remove(library.folder.file("Movie goes.mp4"));
    library.touch("Movie comes.mp4");
    // Same size and time as when it was indexed: taken as unchanged, so not read again.
    spoilUnnoticed(library.folder.file("Kept.showfile.json"));

    test::runTask(store->scan());
    EXPECT_EQ(changed.count(), 1) << "one notification for every change";
    EXPECT_EQ(titlesOf(store->scanned()),
              (std::vector<std::string>{"Changed", "Added", "Movie comes", "Kept"}));
    EXPECT_TRUE(store->unreadable().empty()) << "the unchanged sidecar was not read";

    // The sidecars, read again, tell the rest alike.
    LibraryScan scan = scanLibraryFolder(library.folder.path());
    ASSERT_EQ(scan.unreadable.size(), 1u);
    EXPECT_EQ(scan.unreadable[0].fileName, "Kept.showfile.json");
    std::vector<LibraryEntry> indexed = store->scanned();
    indexed.erase(indexed.begin() + 3);
    EXPECT_EQ(indexed, scan.rows);

    // The next visit shows at once what the index holds, then finds nothing new.
    const std::vector<LibraryEntry> shown = store->scanned();
    store.reset();
    auto next = library.store(Source::index);
    QSignalSpy nextChanged(next.get(), &LibraryStore::changed);
    test::runTask(next->scan());
    EXPECT_EQ(nextChanged.count(), 1);
    EXPECT_EQ(next->scanned(), shown);
}

TEST(LibraryIndexTest, AFolderThatIsGoneForAWhileKeepsItsRowsInTheIndex) {
    LibraryFolder library;
    const fs::path sidecar = library.add("Take 1", {});
    auto store = library.scanned(Source::index);
    ASSERT_EQ(store->scanned().size(), 1u);

    // The drive is not mounted: nothing to list.
    const std::string folder = library.folder.path();
    fs::rename(folder, folder + ".away");
    test::runTask(store->scan());
    EXPECT_TRUE(store->scanned().empty());
    spoilUnnoticed(folder + ".away/" + sidecar.filename().string());
    fs::rename(folder + ".away", folder);

    // Back again, its recording is listed from the index, without reading its sidecar.
    test::runTask(store->scan());
    EXPECT_EQ(titlesOf(store->scanned()), std::vector<std::string>{"Take 1"});
    EXPECT_TRUE(store->unreadable().empty());
}

TEST(LibraryIndexTest, TheOpenLibraryFollowsSavesInItsFolder) {
    LibraryFolder library;
    const fs::path first = library.add("Take 1", {});
    library.age(first, 10);
    auto store = library.scanned(Source::index);
    EXPECT_TRUE(searched(*store, "interview").empty());

    // A take is saved: the movie, then its sidecar.
    library.add("Take 2", Sidecar{.cues = {{"seg_01", 0, 500, "the interview"}}});
    ASSERT_TRUE(awaitChange(*store, [&] { return store->scanned().size() == 2; }));
    EXPECT_EQ(titlesOf(store->entries()), std::vector<std::string>{"Take 2"})
        << "the new take's words are searched";

    // The editor saves a title.
    Sidecar edited = readSidecarFile(first);
    edited.aiTitle = "Interview prep";
    writeSidecarFile(first, edited);
    ASSERT_TRUE(awaitChange(*store, [&] { return store->scanned()[0].title == "Interview prep"; }));
    EXPECT_EQ(titlesOf(store->entries()), (std::vector<std::string>{"Interview prep", "Take 2"}));

    // Another program rewrites a sidecar in place, without a new name.
    edited.aiTitle = "Rewritten";
    const std::string text = edited.toText();
    std::ofstream(first) << text;
    ASSERT_TRUE(awaitChange(*store, [&] { return store->scanned()[0].title == "Rewritten"; }));
}

// The full-text table must take the words as the library cuts them, neither splitting nor folding
// them further: then the index finds what the in-memory search finds, for every Latin letter.
TEST(LibraryIndexTest, TheIndexKeepsTheWordsAsTheLibraryCutsThem) {
    LibraryFolder library;
    QString text;
    for (const auto& [first, last] :
         {std::pair<char32_t, char32_t>{0xc0, 0x24f}, {0x1e00, 0x1eff}}) {
        for (char32_t point = first; point <= last; ++point) {
            if (QChar::isLetter(point)) {
                text += QString::fromUcs4(&point, 1) + "x ";
            }
        }
    }
    text += QString::fromUtf8(
        "\u0391\u03b8\u03ae\u03bd\u03b1 \u041a\u043e\u0444\u0435 "
        "\u65e5\u672c\u8a9e \ufb01ne \u00bd \u00b2 \ue000");
    library.add("Letters", Sidecar{.cues = {{"seg_01", 0, 500, text.toStdString()}}});
    ASSERT_TRUE(library.scanned(Source::index)->holdsIndex());

    const LibraryScan scan = scanLibraryFolder(library.folder.path());
    ASSERT_EQ(scan.searchWords.size(), 1u);
    std::set<std::string> words;
    for (const QString& word : QString::fromStdString(scan.searchWords[0]).split(' ')) {
        words.insert(word.toStdString());
    }
    EXPECT_GT(words.size(), 100u);
    sqlite::Connection db(library.indexPath(), sqlite::Connection::Mode::openExisting);
    db.execute("CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main, recording_words, row)");
    std::set<std::string> terms;
    sqlite::Statement statement = db.prepare("SELECT term FROM temp.terms");
    while (statement.step()) {
        terms.insert(statement.text(0));
    }
    EXPECT_EQ(terms, words);
}

// Writes `bytes` of garbage at `offset`.
void scribble(const std::string& path, std::int64_t offset, std::int64_t bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file << std::string(static_cast<std::size_t>(bytes), '\xa5');
}

std::int64_t firstInteger(sqlite::Statement statement) {
    return statement.step() ? statement.integer(0) : -1;
}

TEST(LibraryIndexTest, AnIndexThatCannotBeTrustedIsMadeAgain) {
    const struct {
        std::string name;
        std::function<void(const std::string& path)> spoil;
        bool movedAside;
    } cases[] = {
        {"deleted",
         [](const std::string& path) {
             fs::remove(path);
             fs::remove(path + "-wal");
             fs::remove(path + "-shm");
         },
         false},
        {"not a database", [](const std::string& path) { scribble(path, 0, 8192); }, true},
        {"pages after the first damaged",
         [](const std::string& path) { scribble(path, 4096, fs::file_size(path) - 4096); }, true},
        {"truncated", [](const std::string& path) { fs::resize_file(path, 5000); }, true},
        {"another schema version",
         [](const std::string& path) {
             sqlite::Connection db(path, sqlite::Connection::Mode::openExisting);
             static_assert(LibraryIndex::kSchemaVersion != 99);
             db.execute("PRAGMA user_version = 99");
         },
         true},
        {"another schema under this version",
         [](const std::string& path) {
             sqlite::Connection db(path, sqlite::Connection::Mode::openExisting);
             db.execute("ALTER TABLE recordings DROP COLUMN title");
         },
         true},
        {"an empty file", [](const std::string& path) { fs::resize_file(path, 0); }, false},
    };
    for (const auto& c : cases) {
        LibraryFolder library;
        library.age(library.add("Take 1", Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}}), 5);
        library.add("Take 2", {});
        std::vector<LibraryEntry> rows = library.scanned(Source::index)->scanned();
        ASSERT_EQ(rows.size(), 2u);
        c.spoil(library.indexPath());

        auto store = library.scanned(Source::index);
        EXPECT_TRUE(store->holdsIndex()) << c.name;
        EXPECT_EQ(store->scanned(), rows) << c.name;
        EXPECT_EQ(searched(*store, "budget"), std::vector<std::string>{"Take 1"}) << c.name;
        EXPECT_EQ(fs::exists(library.indexPath() + ".broken"), c.movedAside) << c.name;
        sqlite::Connection db(library.indexPath(), sqlite::Connection::Mode::openExisting);
        EXPECT_EQ(firstInteger(db.prepare("PRAGMA user_version")), LibraryIndex::kSchemaVersion)
            << c.name;
    }
}

TEST(LibraryIndexTest, AnIndexLockedByAnotherProgramIsMadeAgain) {
    LibraryFolder library;
    library.add("Take 1", {});
    ASSERT_EQ(library.scanned(Source::index)->scanned().size(), 1u);
    sqlite::Connection other(library.indexPath(), sqlite::Connection::Mode::openExisting);
    other.execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");

    auto store = library.scanned(Source::index);
    EXPECT_TRUE(store->holdsIndex());
    EXPECT_EQ(titlesOf(store->scanned()), std::vector<std::string>{"Take 1"});
    EXPECT_TRUE(fs::exists(library.indexPath() + ".broken"));
}

TEST(LibraryIndexTest, ASearchThatFindsTheIndexDamagedHasItMadeAgain) {
    LibraryFolder library;
    library.add("Take 1", Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}});
    library.add("Take 2", {});
    ASSERT_EQ(library.scanned(Source::index)->scanned().size(), 2u);
    {
        // Only the blocks of the words, not the record saying where they are: the rows load and
        // check as ever.
        sqlite::Connection db(library.indexPath(), sqlite::Connection::Mode::openExisting);
        db.execute(
            "UPDATE recording_words_data SET block = CAST(hex(block) AS BLOB) WHERE id > 10");
    }

    auto store = library.scanned(Source::index);
    ASSERT_EQ(store->scanned().size(), 2u);
    ASSERT_FALSE(fs::exists(library.indexPath() + ".broken"));
    store->search("budget");
    ASSERT_TRUE(awaitChange(*store, [&] { return store->entries().size() == 1; }));
    EXPECT_EQ(titlesOf(store->entries()), std::vector<std::string>{"Take 1"});
    EXPECT_TRUE(fs::exists(library.indexPath() + ".broken"));
}

TEST(LibraryIndexTest, TwoStoresOnOneIndexNeverBothWriteIt) {
    LibraryFolder library;
    for (int i = 0; i < 20; ++i) {
        library.add("Take " + std::to_string(i),
                    Sidecar{.cues = {{"seg_01", 0, 500, i == 7 ? "budget" : "talk"}}});
    }
    auto holder = library.scanned(Source::index);
    auto other = library.scanned(Source::index);
    ASSERT_TRUE(holder->holdsIndex());
    EXPECT_FALSE(other->holdsIndex()) << "the second reads the sidecars";
    EXPECT_EQ(other->scanned(), holder->scanned());

    // Both follow the folder while they are open, and search alike.
    for (int i = 20; i < 30; ++i) {
        library.add("Take " + std::to_string(i), Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}});
    }
    fs::remove(library.folder.file("Take 3.showfile.json"));
    test::runTask(holder->scan());
    test::runTask(other->scan());
    EXPECT_EQ(other->scanned().size(), 29u);
    EXPECT_EQ(other->scanned(), holder->scanned());
    EXPECT_EQ(searched(*other, "budget"), searched(*holder, "budget"));
    EXPECT_EQ(other->entries().size(), 11u);

    {
        sqlite::Connection db(library.indexPath(), sqlite::Connection::Mode::openExisting);
        sqlite::Statement check = db.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
        EXPECT_EQ(firstInteger(db.prepare("SELECT count(*) FROM recordings")), 29);
    }
    EXPECT_FALSE(fs::exists(library.indexPath() + ".broken"));

    // When the holder goes, the next store holds the index.
    holder.reset();
    EXPECT_TRUE(library.scanned(Source::index)->holdsIndex());
}

// Another running instance: a process of its own holding the lock, ended the hard way.
TEST(LibraryIndexTest, AnInstanceThatIsKilledLeavesTheIndexToTheNext) {
    LibraryFolder library;
    library.add("Take 1", Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}});
    library.add("Take 2", {});
    test::Subprocess other("sh",
                           {"-c", "exec 9>\"$1\" && flock -x 9 && echo held && exec sleep 600",
                            "sh", QString::fromStdString(library.indexPath() + ".lock")},
                           test::Subprocess::Errors::passedOn);
    ASSERT_EQ(other.startError(), "");
    ASSERT_EQ(other.readLine(std::chrono::seconds(10)), "held");

    auto reading = library.scanned(Source::index);
    EXPECT_FALSE(reading->holdsIndex());
    EXPECT_EQ(reading->scanned().size(), 2u) << "read from the sidecars";
    EXPECT_EQ(searched(*reading, "budget"), std::vector<std::string>{"Take 1"});
    EXPECT_FALSE(fs::exists(library.indexPath())) << "never written by the one that reads";

    other.kill();
    other.wait();
    auto next = library.scanned(Source::index);
    EXPECT_TRUE(next->holdsIndex());
    EXPECT_EQ(next->scanned(), reading->scanned());
}

TEST(LibraryIndexTest, AnIndexThatCannotBeMadeLeavesTheLibraryReadingItsSidecars) {
    LibraryFolder library;
    library.add("Take 1", Sidecar{.cues = {{"seg_01", 0, 500, "budget"}}});
    library.add("Take 2", {});
    // The cache folder cannot be made: a file stands in its place.
    std::ofstream(library.cache.file("cache")) << "";
    const std::string index = library.cache.file("cache").string() + "/library.sqlite";
    test::LogCapture log;
    auto store = std::make_shared<LibraryStore>(library.folder.path(), index);
    QSignalSpy changed(store.get(), &LibraryStore::changed);
    test::runTask(store->scan());
    EXPECT_FALSE(store->holdsIndex());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->scanned(), scanLibraryFolder(library.folder.path()).rows);
    EXPECT_EQ(searched(*store, "budget"), std::vector<std::string>{"Take 1"});
    EXPECT_EQ(log.warningsWith("cannot be used").size(), 1u);
}

TEST(LibraryStoreLifetimeTest, StoreDroppedDuringAScanLivesUntilTheScanEnds) {
    for (const Source source : {Source::sidecars, Source::index}) {
        LibraryFolder library;
        library.add("Take 1", {});
        auto store = library.store(source);
        std::weak_ptr<LibraryStore> watched = store;
        QCoro::Task<void> scanning = store->scan();
        store.reset();
        EXPECT_FALSE(watched.expired()) << "the running scan holds the store";
        test::runTask(std::move(scanning));
        EXPECT_TRUE(watched.expired()) << "and lets it go when it ends";
    }
}

}  // namespace
}  // namespace brimloft
