/*
 * Tests the start-up pass that finds interrupted takes in a folder and writes each one a rebuilt
 * sidecar, over a scripted host that answers the movie probes. Each test lays out movies,
 * sidecars, journals and decoy entries with the helpers below. It runs recoverInterruptedTakes to
 * completion, then checks the returned paths, which files were probed and what is left on disk.
 * Most tests then run the pass a second time to show it leaves nothing to redo. The last two tests
 * check the kept-aside name and the reading of a take's time from its file name on their own.
 */
#include "recording/take_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "base/files.h"
#include "core/storyboard.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

class TakeRecoveryTest : public ::testing::Test {
  protected:
    // TZ is pinned to UTC before any test body runs, so the times these tests derive from names
    // and file dates come out as the UTC values they compare against on any machine.
    TakeRecoveryTest() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The scripted host knows which movies are ours by name, as the real one knows by the
        // mark in the file.
        host.on("probeMovie", [this](const ChannelValue& arguments) -> ChannelValue {
            const std::string path = arguments.asMap().find("path")->asString();
            const std::string name = fs::path(path).filename().string();
            // The probe answer is chosen by the file name's prefix. "unreadable" fails the call,
            // "empty" reports 0 ms and "stranger" reports a movie that is not ours. Every other
            // name is ours, at 65432 ms and 1280×720.
            if (name.starts_with("unreadable")) {
                throw MethodCallError("cannot read the movie");
            }
            return ChannelMap{{"durationMs", name.starts_with("empty") ? 0 : 65432},
                              {"width", 1280},
                              {"height", 720},
                              {"ours", !name.starts_with("stranger")}};
        });
    }
    fs::path file(const std::string& name) const { return folder.file(name); }
    // Every movie holds the bytes "movie", so a test can read a file back and see that it was left
    // untouched.
    void movie(const std::string& name) const { replaceFileAtomically(file(name), "movie"); }
    // Collects the file names of the "path" argument in every call the host recorded, in call
    // order. It expects each call to carry a "path", as the probes do.
    std::vector<std::string> probed() const {
        std::vector<std::string> names;
        for (const MethodCall& call : host.calls()) {
            names.push_back(
                fs::path(call.arguments.asMap().find("path")->asString()).filename().string());
        }
        return names;
    }

    test::TempFolder folder;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
};

// Only our readable, non-empty movies without a sidecar are expected back. The second run shows
// that movies left without a sidecar are probed again on every start.
TEST_F(TakeRecoveryTest, OurMoviesWithoutSidecarGetOneAndNothingElseIsTouched) {
    movie("Brimloft 2025-02-03 at 09.05.07.mp4");  // killed take: rebuilt, time from the name
    movie("Brimloft 2025-02-03 at 09.05.07 (2).mp4");
    movie("renamed take.mp4");                     // ours, time from the file
    movie("stranger.mp4");                         // someone else's movie
    movie("unreadable.mp4");                       // the host cannot read it
    movie("empty.mp4");                            // killed before a frame was kept
    movie("Brimloft 2025-02-04 at 10.00.00.mp4");  // a finished take
    const std::string finished =
        R"({"media": {"file": "Brimloft 2025-02-04 at 10.00.00.mp4", "durationMs": 4000}})";
    replaceFileAtomically(file("Brimloft 2025-02-04 at 10.00.00.showfile.json"), finished);
    movie(".hidden.mp4");
    movie("notes.txt");
    fs::create_symlink(file("renamed take.mp4"), file("link.mp4"));
    fs::create_directory(file("folder.mp4"));
    // The renamed take's name gives no time, so its file date is set to 2024-06-01 12:30 UTC and
    // read back as its createdAt further down.
    const auto renamedTime = sys_days{year{2024} / June / 1} + 12h + 30min;
    fs::last_write_time(file("renamed take.mp4"),
                        file_clock::from_sys(time_point_cast<seconds>(renamedTime)));

    const std::vector<std::string> recovered =
        test::runTask(recoverInterruptedTakes(capture, folder.path()));

    // Expected in byte order of the name. The space before "(2)" sorts below the "." of the plain
    // name, so the numbered copy comes first.
    EXPECT_EQ(recovered,
              (std::vector<std::string>{file("Brimloft 2025-02-03 at 09.05.07 (2).mp4").string(),
                                        file("Brimloft 2025-02-03 at 09.05.07.mp4").string(),
                                        file("renamed take.mp4").string()}));
    EXPECT_EQ(probed(),
              (std::vector<std::string>{"Brimloft 2025-02-03 at 09.05.07 (2).mp4",
                                        "Brimloft 2025-02-03 at 09.05.07.mp4", "empty.mp4",
                                        "renamed take.mp4", "stranger.mp4", "unreadable.mp4"}))
        << "takes with a sidecar, hidden files, links and folders are not even asked about";
    for (const char* untouched : {"stranger", "unreadable", "empty"}) {
        EXPECT_FALSE(fs::exists(file(std::string(untouched) + ".showfile.json"))) << untouched;
        EXPECT_EQ(readFile(file(std::string(untouched) + ".mp4")), "movie");
    }
    // The finished take's sidecar keeps its exact text and is not rewritten in another form.
    EXPECT_EQ(readFile(file("Brimloft 2025-02-04 at 10.00.00.showfile.json")), finished);

    // The rebuilt sidecar reads back, and the editor's model opens it.
    Sidecar sidecar = readSidecarFile(file("Brimloft 2025-02-03 at 09.05.07.showfile.json"));
    EXPECT_EQ(sidecar.file, "Brimloft 2025-02-03 at 09.05.07.mp4");
    EXPECT_EQ(sidecar.durationMs, 65432);
    // With the probe's 65432 ms, the single kept segment spans the whole movie from 0.
    ASSERT_EQ(sidecar.segments.size(), 1u);
    EXPECT_EQ(sidecar.segments[0].sourceInMs, 0);
    EXPECT_EQ(sidecar.segments[0].sourceOutMs, 65432);
    EXPECT_EQ(sidecar.segments[0].state, "kept");
    EXPECT_EQ(sidecar.order, std::vector<std::string>{sidecar.segments[0].id});
    // The time comes from the name's 09.05.07, written with milliseconds and a Z suffix.
    EXPECT_EQ(sidecar.extra["createdAt"], "2025-02-03T09:05:07.000Z");
    EXPECT_EQ(sidecar.extra["recording"]["video"],
              (nlohmann::ordered_json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(sidecar.extra["recording"]["recovered"], true);
    const Storyboard storyboard(sidecar);
    EXPECT_EQ(storyboard.kept().size(), 1u);

    EXPECT_EQ(readSidecarFile(file("renamed take.showfile.json")).extra["createdAt"],
              "2024-06-01T12:30:00.000Z");

    // A second start finds nothing left to do.
    host.clearCalls();
    EXPECT_TRUE(test::runTask(recoverInterruptedTakes(capture, folder.path())).empty());
    EXPECT_EQ(probed(), (std::vector<std::string>{"empty.mp4", "stranger.mp4", "unreadable.mp4"}));
    // A folder that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(test::runTask(recoverInterruptedTakes(capture, file("missing").string())).empty());
}

// A killed take with pauses and a scrap comes back with its pieces: the journal the host kept
// beside the movie (and the scraps the app added to it) cuts the rebuilt sidecar; the journal goes
// once the sidecar is written, as do journals that no take needs any more.
TEST_F(TakeRecoveryTest, TheJournalGivesAKilledTakeItsPiecesAndGoesWithTheSidecar) {
    const std::string killed = "Brimloft 2025-02-03 at 09.05.07.mp4";
    movie(killed);
    // The journal holds one JSON object per line: a header, then pause, resume and scrap entries.
    // The last line is cut mid-word, and the expected pieces show that it is dropped while the
    // lines before it still count.
    replaceFileAtomically(
        file(killed + ".journal"),
        R"({"journal":1,"fps":30,"width":1280,"height":720,"startedAt":"2025-02-03T09:05:07Z"})"
        "\n"
        R"({"pause":10000})"
        "\n"
        R"({"resume":10000})"
        "\n"
        R"({"scrap":{"fromMs":20000,"toMs":30000}})"
        "\n"
        R"({"pause":40000})"
        "\n"
        R"({"resume":40000})"
        "\n"
        R"({"pau)");  // cut short by the kill
    // A finished take whose journal outlived its sidecar (a stop the disk cut short), and a
    // journal whose movie is gone.
    movie("Brimloft 2025-02-04 at 10.00.00.mp4");
    // The finished take gets a valid sidecar built by rebuiltSidecar itself, dated at the epoch,
    // so the journal beside it is the only thing left to clean up.
    writeSidecarFile(file("Brimloft 2025-02-04 at 10.00.00.showfile.json"),
                     rebuiltSidecar("Brimloft 2025-02-04 at 10.00.00.mp4",
                                    MovieProbe{.durationMs = 4000, .ours = true}, WallTime{}));
    replaceFileAtomically(file("Brimloft 2025-02-04 at 10.00.00.mp4.journal"), "{\"pause\":1}\n");
    replaceFileAtomically(file("deleted.mp4.journal"), "{\"pause\":1}\n");

    EXPECT_EQ(test::runTask(recoverInterruptedTakes(capture, folder.path())),
              std::vector<std::string>{file(killed).string()});

    Sidecar sidecar = readSidecarFile(file("Brimloft 2025-02-03 at 09.05.07.showfile.json"));
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> pieces;
    for (const Segment& segment : sidecar.segments) {
        pieces.emplace_back(segment.sourceInMs, segment.sourceOutMs, segment.state);
    }
    // Cuts fall at 10000 and 40000, and each resume at the same time as its pause adds no second
    // cut. The scrap adds cuts at both its edges. The last piece runs to the probed 65432 ms, and
    // only 20000-30000 is deleted.
    EXPECT_EQ(pieces, (std::vector<std::tuple<std::int64_t, std::int64_t, std::string>>{
                          {0, 10000, "kept"},
                          {10000, 20000, "kept"},
                          {20000, 30000, "deleted"},
                          {30000, 40000, "kept"},
                          {40000, 65432, "kept"}}));
    // The order skips seg_03, the scrapped piece, while the other ids keep their numbers.
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_01", "seg_02", "seg_04", "seg_05"}));
    EXPECT_EQ(sidecar.extra["recording"]["pauses"],
              nlohmann::ordered_json::parse(R"([{"atMs": 10000}, {"atMs": 40000}])"));
    // The scrap is stored with the reason "scrap-last-10", though its journal line gives only its
    // range.
    EXPECT_EQ(sidecar.extra["recording"]["scraps"],
              nlohmann::ordered_json::parse(
                  R"([{"fromMs": 20000, "toMs": 30000, "reason": "scrap-last-10"}])"));
    EXPECT_EQ(Storyboard(sidecar).kept().size(), 4u);

    // All three journals go: the killed take's once its sidecar is written, the finished take's
    // because its sidecar already exists, and the one whose movie is deleted.
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"Brimloft 2025-02-03 at 09.05.07.mp4",
                                        "Brimloft 2025-02-03 at 09.05.07.showfile.json",
                                        "Brimloft 2025-02-04 at 10.00.00.mp4",
                                        "Brimloft 2025-02-04 at 10.00.00.showfile.json"}))
        << "no journal is left";
}

// A sidecar the reader refuses (one saved with a summary 300 levels deep, before the writer
// refused such records) is not a reason to skip the take: it is kept aside, never overwritten, and
// the movie gets a rebuilt sidecar. A stranger's movie keeps its sidecar as it is.
TEST_F(TakeRecoveryTest, ADamagedSidecarIsKeptAsideAndTheTakeRebuilt) {
    const std::string take = "Brimloft 2025-02-05 at 08.00.00";
    movie(take + ".mp4");
    // Three hundred nested arrays make a well-formed JSON text that the sidecar reader still
    // refuses.
    const std::string damaged =
        R"({"media": {"file": ")" + take + R"(.mp4", "durationMs": 65432}, "aiSummary": )" +
        std::string(300, '[') + std::string(300, ']') + "}";
    replaceFileAtomically(file(take + ".showfile.json"), damaged);
    movie("stranger.mp4");
    // The stranger's sidecar is not even valid JSON, yet it must survive as it is because the
    // movie is not ours.
    replaceFileAtomically(file("stranger.showfile.json"), "{");
    movie("Brimloft 2025-02-05 at 09.00.00.mp4");
    // A folder stands at this take's sidecar name, and the take is not among those recovered.
    fs::create_directory(file("Brimloft 2025-02-05 at 09.00.00.showfile.json"));

    // Taken before the run, so the kept-aside stamp is compared against a time the run cannot
    // precede.
    const WallTime before = std::chrono::system_clock::now();
    EXPECT_EQ(test::runTask(recoverInterruptedTakes(capture, folder.path())),
              std::vector<std::string>{file(take + ".mp4").string()});

    const Sidecar rebuilt = readSidecarFile(file(take + ".showfile.json"));
    EXPECT_EQ(rebuilt.durationMs, 65432);
    EXPECT_EQ(rebuilt.extra["recording"]["recovered"], true);
    std::vector<std::string> keptAside;
    for (const std::string& name : folder.names()) {
        if (name.find(".damaged-") != std::string::npos) {
            keptAside.push_back(name);
        }
    }
    ASSERT_EQ(keptAside.size(), 1u);
    // keptAsideName with an empty path gives ".damaged-" plus the stamp. The first nine characters
    // of the stamp are the date and the "T", so the check holds even if seconds pass during the
    // run.
    const std::string stamp = keptAsideName("", before).substr(std::string(".damaged-").size());
    EXPECT_TRUE(keptAside[0].starts_with(take + ".showfile.json.damaged-" + stamp.substr(0, 9)))
        << keptAside[0];
    // The damaged text is moved aside intact, not rewritten.
    EXPECT_EQ(readFile(file(keptAside[0])), damaged);
    EXPECT_EQ(readFile(file("stranger.showfile.json")), "{");

    // The next start has nothing left to do: the kept file is no sidecar of any movie.
    host.clearCalls();
    EXPECT_TRUE(test::runTask(recoverInterruptedTakes(capture, folder.path())).empty());
    // The rebuilt take now has a readable sidecar and the take whose sidecar name is a folder is
    // not probed. Only the stranger's movie is asked about again.
    EXPECT_EQ(probed(), std::vector<std::string>{"stranger.mp4"});
}

// The stamp keeps whole UTC seconds: 09:05:07.999 becomes 090507, cut rather than rounded.
TEST(KeptAsideNameTest, TheSidecarsNameTheMarkAndTheUtcTime) {
    EXPECT_EQ(keptAsideName("/m/Take.showfile.json",
                            sys_days{year{2025} / February / 3} + 9h + 5min + 7s + 999ms),
              "/m/Take.showfile.json.damaged-20250203T090507Z");
}

// As a plain test without the fixture, it pins TZ to UTC itself. Accepted are a numbered copy and
// a real leap day. Refused are 30 February, month 13, second 61, another extension, a missing
// "at", a character before the name's start and empty parentheses.
TEST(TakeTimeFromNameTest, OnlyOurNamesWithRealDatesGiveATime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        const char* name;
        std::optional<WallTime> time;
    };
    const WallTime feb3 = sys_days{year{2025} / February / 3} + 9h + 5min + 7s;
    const Case cases[] = {
        {"Brimloft 2025-02-03 at 09.05.07.mp4", feb3},
        {"Brimloft 2025-02-03 at 09.05.07 (12).mp4", feb3},
        {"Brimloft 2024-02-29 at 23.59.59.mp4",
         sys_days{year{2024} / February / 29} + 23h + 59min + 59s},
        {"Brimloft 2025-02-30 at 09.05.07.mp4", std::nullopt},
        {"Brimloft 2025-13-03 at 09.05.07.mp4", std::nullopt},
        {"Brimloft 2025-02-03 at 09.05.61.mp4", std::nullopt},
        {"Brimloft 2025-02-03 at 09.05.07.mov", std::nullopt},
        {"Brimloft 2025-02-03 09.05.07.mp4", std::nullopt},
        {"xBrimloft 2025-02-03 at 09.05.07.mp4", std::nullopt},
        {"Brimloft 2025-02-03 at 09.05.07 ().mp4", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(takeTimeFromName(c.name), c.time) << c.name;
    }
}

}  // namespace
}  // namespace brimloft
