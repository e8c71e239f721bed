/*
 * Tests StoryboardStore end to end against a real sidecar file in a temporary folder: loading,
 * edits at the playhead, snips, reorders, undo and redo, failed saves, output-to-source lookups,
 * playback over the player channel, store lifetimes and the thumbnail frame cache. The fixture
 * writes a Sidecar, creates a store wired to a shared ChannelMessenger through a
 * MethodChannelCapture and a MethodChannelPlayer, and loads it. Two ScriptedHost objects answer
 * the capture and player channels, and tests can hold, fail or script their replies. Most tests
 * end with expectConsistent, which checks that the file on disk is exactly the store's sidecar
 * text and that the edit model's rules still hold.
 */
#include "storyboard/storyboard_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <filesystem>
#include <set>

#include "base/files.h"
#include "storyboard/frame_slot.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/sidecars.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test::freshTake;
using test::seg;
using test::settle;

// Kept A (0 to 4000) and B (10000 to 12000), a scrapped piece between them, cues, chapters, a
// title and extension records, so that undo has everything to restore.
Sidecar twoPieces() {
    // The output cut is 4000 ms of A followed by 2000 ms of B, 6000 ms in all. Tests below rely on
    // that: 4000 is B's output start, and 5999 is the last playhead position.
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = "Take.mp4",
                    .durationMs = 14000,
                    .segments = {seg("A", 0, 4000), seg("S", 4000, 10000, "deleted"),
                                 seg("B", 10000, 12000), seg("C", 12000, 14000, "deleted")},
                    .order = {"A", "B"},
                    .extra = Json{{"createdAt", "2025-02-03T09:05:07.000Z"}}};
    // Cues carry a segment id and source times. B's cue runs to 13000, past B's end into the
    // scrapped C.
    sidecar.cues = {{"A", 500, 1500, "hello"}, {"B", 10500, 13000, "world"}};
    sidecar.chapters = {{0, "Intro"}};
    sidecar.aiTitle = "A talk";
    sidecar.segments[0].extra = Json{{"note", "first"}};
    return sidecar;
}

// Keeps the order it is given, so a comparison also checks cut order or segment-list order.
std::vector<std::string> idsOf(const std::vector<const Segment*>& segments) {
    std::vector<std::string> ids;
    for (const Segment* segment : segments) {
        ids.push_back(segment->id);
    }
    return ids;
}

// "id in-out" for each kept segment, in cut order.
std::vector<std::string> cutOf(const StoryboardStore& store) {
    std::vector<std::string> cut;
    for (const Segment* segment : store.session().storyboard().kept()) {
        cut.push_back(segment->id + " " + std::to_string(segment->sourceInMs) + "-" +
                      std::to_string(segment->sourceOutMs));
    }
    return cut;
}

// Returns 0 when stat fails. A save that renames a new file over the path gives the path a new
// inode, so an unchanged inode shows that the file was not rewritten.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Members are built in declaration order. The path needs the folder, and the hosts and capture
// take the messenger, so that order matters. The store is declared last, so it is destroyed before
// the messenger it listens on.
class StoryboardStoreTest : public ::testing::Test {
  protected:
    // Every playback method answers with an empty value, so awaited player calls complete unless a
    // test fails or holds one.
    StoryboardStoreTest() {
        for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
            player.answer(method, {});
        }
    }

    // Replaces the shared store. The previous store is destroyed unless a test holds another
    // reference to it, as TheStoreMadeLastHearsThePlayer does.
    void open(const Sidecar& sidecar) {
        writeSidecarFile(path, sidecar);
        store = StoryboardStore::create(capture, path.string(),
                                        std::make_unique<MethodChannelPlayer>(messenger));
        store->load();
    }
    std::string fileText() const { return readFile(path); }

    // The file is exactly the store's sidecar, and the sidecar keeps the edit model's rules.
    void expectConsistent(const std::string& where) {
        // The ASSERT_EQ below returns from this helper only, so the caller's test goes on, but the
        // failure is still recorded with this trace.
        SCOPED_TRACE(where);
        ASSERT_EQ(fileText(), store->session().sidecar().toText());
        const Sidecar& sidecar = store->session().sidecar();
        std::set<std::string> ids;
        for (const Segment& segment : sidecar.segments) {
            EXPECT_TRUE(ids.insert(segment.id).second) << "duplicate id " << segment.id;
            EXPECT_LT(segment.sourceInMs, segment.sourceOutMs) << segment.id;
            EXPECT_GE(segment.sourceInMs, 0) << segment.id;
            EXPECT_LE(segment.sourceOutMs, sidecar.durationMs) << segment.id;
            // The count is converted to bool. Order ids are checked as unique below, so each
            // segment appears in the order exactly when its state is "kept".
            const bool inCut = std::count(sidecar.order.begin(), sidecar.order.end(), segment.id);
            EXPECT_EQ(inCut, segment.state == "kept") << segment.id;
        }
        // Order must not name a segment twice; converting it to a set would drop a duplicate and
        // change the size.
        EXPECT_EQ(std::set<std::string>(sidecar.order.begin(), sidecar.order.end()).size(),
                  sidecar.order.size());
        EXPECT_GE(store->session().playheadMs(), 0);
    }

    // Makes every later save fail: a folder stands where the file would be renamed to.
    void breakSaving() {
        // The path becomes a non-empty directory, so renaming a finished file onto it fails. That
        // failure is what every later save runs into.
        fs::remove(path);
        fs::create_directories(path / "in the way");
    }
    // Removes the directory; the next successful save creates the file again.
    void repairSaving() { fs::remove_all(path); }

    test::TempFolder folder;
    fs::path path = folder.file("Take.showfile.json");
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    // The player host answers the player channel. The host on the default channel serves capture
    // calls such as thumbnail, transcribe and export.
    test::ScriptedHost player{messenger, kPlayerChannel};
    MethodChannelCapture capture{messenger};
    std::shared_ptr<StoryboardStore> store;
};

// ---- Loading ----

TEST_F(StoryboardStoreTest, LoadSelectsTheFirstKeptSegment) {
    // Order B, A: the first kept segment in cut order is B, although A comes first in the segments
    // list.
    Sidecar sidecar = twoPieces();
    sidecar.order = {"B", "A"};
    open(sidecar);
    EXPECT_EQ(store->session().selectedId(), "B");
    EXPECT_EQ(store->session().playheadMs(), 0);
    // 2000 ms of B plus 4000 ms of A. Deleted segments are listed in segments-list order: S, then
    // C.
    EXPECT_EQ(store->session().cut().totalMs(), 6000);
    EXPECT_EQ(idsOf(store->session().storyboard().deleted()), (std::vector<std::string>{"S", "C"}));
    EXPECT_EQ(store->session().mediaPath(), folder.path() + "/Take.mp4");
    EXPECT_FALSE(store->session().history().canUndo());
    // No play has happened yet, so nothing is loaded and the plan is marked dirty; the first play
    // must send a load.
    EXPECT_TRUE(store->playback().planDirty());
    EXPECT_FALSE(store->playback().loaded());
}

TEST_F(StoryboardStoreTest, LoadRefusesAnOrderNamingAMissingSegment) {
    // seg_09 is named in the order but has no segment, so load throws an ArgumentError. The store
    // is left with no segments and no selection rather than a partial sidecar.
    Sidecar sidecar = freshTake();
    sidecar.order.push_back("seg_09");
    writeSidecarFile(path, sidecar);
    store = StoryboardStore::create(capture, path.string(),
                                    std::make_unique<MethodChannelPlayer>(messenger));
    try {
        store->load();
        FAIL() << "the load must fail";
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "Invalid argument(s): unknown segment seg_09");
    }
    EXPECT_TRUE(store->session().sidecar().segments.empty());
    EXPECT_EQ(store->session().selectedId(), std::nullopt);
}

// ---- Edits at the playhead ----

TEST_F(StoryboardStoreTest, SplitAtTheFirstMillisecondIsRefusedAndTouchesNothing) {
    // freshTake holds one kept segment, seg_01, covering 0 to 8000. Splits need a point strictly
    // inside the open range (0, 8000), so the playhead at 0 is refused.
    open(freshTake());
    const std::string before = fileText();
    const ino_t inode = inodeOf(path);
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    store->splitHere();
    EXPECT_EQ(store->errorText(), "Invalid argument(s): split point 0 outside (0, 8000)");
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(inodeOf(path), inode) << "a refused edit must not rewrite the file";
    // The refused edit still notifies once, so a view can show the error text.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(StoryboardStoreTest, SplitHereWritesBothPiecesAsOneStep) {
    open(freshTake());
    // A split at output 2500 keeps the id for the left piece and gives the right piece a derived
    // id, seg_01b. Both are written in one save and one undo step.
    store->setPlayhead(2500);
    store->splitHere();
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(cutOf(*store), (std::vector<std::string>{"seg_01 0-2500", "seg_01b 2500-8000"}));
    EXPECT_EQ(store->session().history().undoSteps(), 1u);
    expectConsistent("after the split");
    EXPECT_EQ(readSidecarFile(path).segments.size(), 2u);
    store->undo();
    EXPECT_EQ(readSidecarFile(path), freshTake());
}

TEST_F(StoryboardStoreTest, TrimsAtThePlayhead) {
    // Each case reopens freshTake and calls a member-function pointer. Trimming the end keeps the
    // millisecond under the playhead: at 2500 the end becomes 2501. Trims at the first or last
    // millisecond leave 0-8000 unchanged but are still recorded as a step.
    struct Case {
        const char* name;
        std::int64_t playheadMs;
        void (StoryboardStore::*edit)();
        std::string piece;
    };
    const std::vector<Case> cases = {
        {"trim end at 2500 keeps the millisecond under the playhead", 2500,
         &StoryboardStore::trimEndHere, "seg_01 0-2501"},
        {"trim start at 2500", 2500, &StoryboardStore::trimStartHere, "seg_01 2500-8000"},
        {"trim start at the first millisecond", 0, &StoryboardStore::trimStartHere,
         "seg_01 0-8000"},
        {"trim end at the last millisecond", 7999, &StoryboardStore::trimEndHere, "seg_01 0-8000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(freshTake());
        store->setPlayhead(c.playheadMs);
        (store.get()->*c.edit)();
        EXPECT_EQ(store->errorText(), std::nullopt);
        EXPECT_EQ(cutOf(*store), std::vector<std::string>{c.piece});
        EXPECT_EQ(store->session().history().undoSteps(), 1u)
            << "even an edit that changes nothing is a step";
        expectConsistent(c.name);
        // After a trim the playhead lies inside the new, shorter cut.
        EXPECT_LT(store->session().playheadMs(), store->session().cut().totalMs());
    }
}

TEST_F(StoryboardStoreTest, EditsOnAnEmptyCutDoNothing) {
    // With no kept segment the cut is empty. Edits and play do nothing: no notification, no file
    // write and no player call.
    Sidecar sidecar = freshTake();
    sidecar.segments[0].state = "deleted";
    sidecar.order.clear();
    open(sidecar);
    const std::string before = fileText();
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    store->splitHere();
    store->trimStartHere();
    store->trimEndHere();
    test::runTask(store->togglePlay());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(player.calls().empty());
    // locate has no piece to answer with, and setPlayhead clamps any request to 0.
    EXPECT_EQ(store->session().cut().locate(0), std::nullopt);
    store->setPlayhead(500);
    EXPECT_EQ(store->session().playheadMs(), 0);
}

// ---- The history ----

TEST_F(StoryboardStoreTest, AHundredAndOneEditsKeepTheLastHundredSteps) {
    // One segment spans 0 to 200000, so the splits at 1000, 2000, ... 101000 each fall strictly
    // inside the last piece.
    Sidecar sidecar = freshTake();
    sidecar.durationMs = 200000;
    sidecar.segments[0].sourceOutMs = 200000;
    open(sidecar);
    std::string afterFirst;
    for (int step = 1; step <= 101; ++step) {
        store->setPlayhead(step * 1000);
        store->splitHere();
        ASSERT_EQ(store->errorText(), std::nullopt) << step;
        if (step == 1) {
            afterFirst = fileText();
        }
    }
    // 101 splits make 102 segments, but the history keeps only the newest 100 steps. Undoing all
    // of them stops at the state after the first split.
    EXPECT_EQ(store->session().history().undoSteps(), 100u);
    EXPECT_EQ(store->session().sidecar().segments.size(), 102u);
    for (int step = 0; step < 100; ++step) {
        store->undo();
    }
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), afterFirst);
    EXPECT_EQ(store->session().sidecar(), Sidecar::parse(afterFirst));
    const std::string last = fileText();
    store->undo();  // nothing left: changes nothing
    EXPECT_EQ(fileText(), last);
}

TEST_F(StoryboardStoreTest, AFullHistoryLosesNoStepToARefusedOrUnsavedEdit) {
    // Fills the history to exactly 100 steps, then makes one refused edit and one edit whose save
    // fails. Neither may push out the oldest step, so 100 undos still reach the untouched original
    // file.
    Sidecar sidecar = freshTake();
    sidecar.durationMs = 200000;
    sidecar.segments[0].sourceOutMs = 200000;
    open(sidecar);
    const std::string original = fileText();
    for (int step = 1; step <= 100; ++step) {
        store->setPlayhead(step * 1000);
        store->splitHere();
    }
    ASSERT_EQ(store->session().history().undoSteps(), 100u);

    // After the splits the pieces are 0-1000, 1000-2000 and so on, so output 1000 is the start of
    // the second piece.
    store->setPlayhead(1000);  // the first millisecond of a piece: the split is refused
    store->splitHere();
    EXPECT_EQ(store->errorText(), "Invalid argument(s): split point 1000 outside (1000, 2000)");
    EXPECT_EQ(store->session().history().undoSteps(), 100u);

    breakSaving();
    // 1500 is a valid split point; only the save fails.
    store->setPlayhead(1500);
    store->splitHere();
    EXPECT_NE(store->errorText(), std::nullopt);
    repairSaving();
    for (int step = 0; step < 100; ++step) {
        store->undo();
    }
    EXPECT_EQ(fileText(), original) << "the oldest step goes only once a step succeeded";
}

TEST_F(StoryboardStoreTest, AFailedSavePutsTheCutBackWithoutAStep) {
    // After a failed save the in-memory cut is rolled back to the saved split, no step is added,
    // and the error text names the sidecar path.
    open(freshTake());
    store->setPlayhead(2500);
    store->splitHere();
    const std::string afterSplit = fileText();
    breakSaving();
    store->setPlayhead(5000);
    store->splitHere();
    ASSERT_NE(store->errorText(), std::nullopt);
    EXPECT_NE(store->errorText()->find(path.string()), std::string::npos) << *store->errorText();
    EXPECT_EQ(cutOf(*store), (std::vector<std::string>{"seg_01 0-2500", "seg_01b 2500-8000"}))
        << "what the editor shows stays what the file holds";
    EXPECT_EQ(store->session().history().undoSteps(), 1u);
    // The path is still the directory left by breakSaving.
    EXPECT_TRUE(fs::is_directory(path)) << "nothing was written";

    // The next step saves; undo then goes back through the steps that were saved.
    repairSaving();
    // Repeats the split that failed; this time it saves and becomes the second step.
    store->setPlayhead(5000);
    store->splitHere();
    EXPECT_EQ(store->errorText(), std::nullopt);
    expectConsistent("after the next step");
    EXPECT_EQ(store->session().sidecar().segments.size(), 3u);
    store->undo();
    expectConsistent("after the undo");
    EXPECT_EQ(fileText(), afterSplit);
    store->undo();
    EXPECT_EQ(readSidecarFile(path), freshTake());
}

TEST_F(StoryboardStoreTest, AFailedSaveLeavesAnUndoOrRedoUndone) {
    // Builds one split step, then sets an in mark at 2500. Marks are not steps: the undo below
    // still targets the split.
    open(freshTake());
    store->setPlayhead(2500);
    store->splitHere();
    store->setMarkIn();
    const std::string split = fileText();
    breakSaving();
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    EXPECT_NO_THROW(store->undo());
    ASSERT_NE(store->errorText(), std::nullopt);
    EXPECT_EQ(cutOf(*store), (std::vector<std::string>{"seg_01 0-2500", "seg_01b 2500-8000"}));
    // The failed undo keeps the split in the history, and no redo entry is created for it.
    EXPECT_TRUE(store->session().history().canUndo());
    EXPECT_FALSE(store->session().history().canRedo());
    EXPECT_EQ(store->session().markInMs(), 2500) << "undo leaves the marks";
    // One notification carries the failure.
    EXPECT_EQ(changed.count(), 1);

    repairSaving();
    store->undo();
    EXPECT_EQ(cutOf(*store), std::vector<std::string>{"seg_01 0-8000"});
    breakSaving();
    // With saving broken again, a redo leaves the unsplit cut and keeps the redo entry for a later
    // try.
    store->redo();
    EXPECT_EQ(cutOf(*store), std::vector<std::string>{"seg_01 0-8000"});
    EXPECT_TRUE(store->session().history().canRedo());
    repairSaving();
    store->redo();
    expectConsistent("the redo is saved");
    // The saved redo writes the same bytes as the original split did.
    EXPECT_EQ(fileText(), split);
}

// What an undo takes back is the edit, and only the edit: a transcript written after it stays
// (its cues tagged anew where their piece is gone), and so do the view and the message.
TEST_F(StoryboardStoreTest, UndoTakesBackTheEditButNotWhatCameAfterNorTheView) {
    // Mark in at 1000, then a split at 2000 gives A 0-2000 and Ab 2000-4000. The scripted
    // transcript cue at source 2500 falls in Ab, so it is tagged Ab.
    open(twoPieces());
    store->setPlayhead(1000);
    store->setMarkIn();
    store->setPlayhead(2000);
    store->splitHere();  // A 0-2000, Ab 2000-4000
    host.answer("requestSpeechPermission", true);
    host.answer("transcribe",
                ChannelList{ChannelMap{{"startMs", 2500}, {"endMs", 2900}, {"text", "Later."}}});
    test::runTask(store->transcribe());
    // The transcript replaces the whole cue list, including the cues from twoPieces.
    ASSERT_EQ(store->session().sidecar().cues,
              (std::vector<TranscriptCue>{{"Ab", 2500, 2900, "Later."}}));
    // Output 2000 is Ab's first millisecond, so this split is refused and leaves an error message.
    store->splitHere();  // refused: the playhead stands at the start of Ab
    const std::optional<std::string> message = store->errorText();
    ASSERT_TRUE(message);

    store->undo();
    // After the undo Ab is gone and A covers 0-4000 again, so the cue at 2500 is tagged A.
    // Playhead 2000, mark 1000 and the message all stay.
    Sidecar expected = twoPieces();
    expected.cues = {{"A", 2500, 2900, "Later."}};
    EXPECT_EQ(store->session().sidecar(), expected);
    EXPECT_EQ(store->session().playheadMs(), 2000);
    EXPECT_EQ(store->session().markInMs(), 1000);
    EXPECT_EQ(store->errorText(), message);
    expectConsistent("after the undo");

    store->redo();
    EXPECT_EQ(cutOf(*store), (std::vector<std::string>{"A 0-2000", "Ab 2000-4000", "B 10000-12000"}));
    // Redo brings Ab back but leaves the cue tagged A, because A still names a segment.
    EXPECT_EQ(store->session().sidecar().cues, expected.cues) << "a tag naming a segment stays";
    expectConsistent("after the redo");
}

TEST_F(StoryboardStoreTest, UndoThatShortensTheCutLeavesThePlayheadUntilTheNextStep) {
    // Restoring S adds its 6000 ms, so the cut grows from 6000 to 12000 ms and playhead 11000
    // becomes valid.
    open(twoPieces());
    store->restoreSegment("S");  // the cut is now A, B, S: 12000 ms
    store->setPlayhead(11000);
    store->undo();
    // The undo shrinks the cut to 6000 ms but does not move the playhead. locate clamps an output
    // time past the end to B's last millisecond, source 11999.
    EXPECT_EQ(store->session().cut().totalMs(), 6000);
    EXPECT_EQ(store->session().playheadMs(), 11000);
    const auto at = store->session().cut().locate(store->session().playheadMs());
    ASSERT_TRUE(at);
    EXPECT_EQ(store->session().cut().pieces()[at->piece].id, "B");
    EXPECT_EQ(at->sourceMs, 11999);
    // The next step clamps the playhead to total minus one, 5999, even when that step is refused.
    store->deleteSegment("nothing");  // even a refused step clamps
    EXPECT_EQ(store->session().playheadMs(), 5999);
}

// A walk of every kind of edit, checking the file after each one, then undone back to the start
// and redone to the end with the file checked against what it held at each step.
TEST_F(StoryboardStoreTest, WalkForwardThenUndoBackToTheStart) {
    // texts[0] is the original file, and one entry is added for each recorded step.
    // expectConsistent runs after every walk step, and the file is compared again on every undo
    // and redo.
    open(twoPieces());
    const std::string original = fileText();
    std::vector<std::string> texts{original};

    struct Step {
        const char* name;
        std::function<void(StoryboardStore&)> run;
    };
    const std::vector<Step> steps = {
        {"split A at 1000",
         [](StoryboardStore& s) {
             s.setPlayhead(1000);
             s.splitHere();
         }},
        {"trim the end of A at 500",
         [](StoryboardStore& s) {
             s.setPlayhead(500);
             s.trimEndHere();
         }},
        {"restore S", [](StoryboardStore& s) { s.restoreSegment("S"); }},
        {"move S first", [](StoryboardStore& s) { s.reorderKept(3, 0); }},
        {"refused reorder", [](StoryboardStore& s) { s.reorderKept(9, 0); }},
        {"snip 2000 to 7000",
         [](StoryboardStore& s) {
             s.setPlayhead(2000);
             s.setMarkIn();
             s.setPlayhead(7000);
             s.setMarkOut();
             s.snipMarkedRange();
         }},
        {"trim start at the playhead",
         [](StoryboardStore& s) {
             s.setPlayhead(3000);
             s.trimStartHere();
         }},
        {"delete the first kept", [](StoryboardStore& s) { s.deleteSegment(s.session().storyboard().kept()[0]->id); }},
        {"refused split on a boundary",
         [](StoryboardStore& s) {
             s.setPlayhead(0);
             s.splitHere();
         }},
        {"restore C", [](StoryboardStore& s) { s.restoreSegment("C"); }},
        {"move the last to the middle", [](StoryboardStore& s) { s.reorderKept(2, 1); }},
        {"delete everything",
         [](StoryboardStore& s) {
             while (!s.session().storyboard().kept().empty()) {
                 s.deleteSegment(s.session().storyboard().kept().back()->id);
             }
         }},
        {"restore A", [](StoryboardStore& s) { s.restoreSegment("A"); }},
    };
    // The file as each step left it (a step of the walk may make several).
    QObject::connect(store.get(), &StoryboardStore::changed, [&] {
        // Records the file only when a new step exists. Undo lowers undoSteps and redo raises it
        // back to a size already recorded, so neither adds an entry. A walk step that makes
        // several steps, such as deleting everything, adds one entry per step.
        if (store->session().history().undoSteps() + 1 > texts.size()) {
            texts.push_back(fileText());
        }
    });
    for (const Step& step : steps) {
        const std::size_t before = texts.size();
        step.run(*store);
        expectConsistent(step.name);
        // A refused walk step records nothing and must leave the file as the last step wrote it.
        if (texts.size() == before) {
            EXPECT_EQ(fileText(), texts.back()) << step.name << " changed the file without a step";
        }
    }
    // One text per step plus the original. This also shows that the walk stayed under the 100-step
    // cap.
    ASSERT_EQ(store->session().history().undoSteps() + 1, texts.size());
    for (std::size_t at = texts.size() - 1; at > 0; --at) {
        store->undo();
        expectConsistent("undo to step " + std::to_string(at - 1));
        EXPECT_EQ(fileText(), texts[at - 1]);
    }
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), original);
    for (std::size_t at = 1; at < texts.size(); ++at) {
        store->redo();
        expectConsistent("redo to step " + std::to_string(at));
        EXPECT_EQ(fileText(), texts[at]);
    }
    EXPECT_FALSE(store->session().history().canRedo());
}

// ---- Snips ----

TEST_F(StoryboardStoreTest, SnipScenarios) {
    // Each case sets marks at output times and snips between them. The out mark is an exclusive
    // end: marks at 0 and 7999 remove 0-7999 and leave a 1 ms piece, 7999-8000. Across the join in
    // twoPieces, output 3000 is A at source 3000 and output 5000 is B at source 4000 + (11000 -
    // 10000). The snip leaves A 0-3000 and Bb 11000-12000. Deleted ids are listed in segments-list
    // order.
    struct Case {
        const char* name;
        Sidecar sidecar;
        std::int64_t inMs;
        std::int64_t outMs;
        std::vector<std::string> cut;
        std::vector<std::string> deleted;
        std::int64_t playheadMs;
    };
    const std::vector<Case> cases = {
        {"inside one segment",
         freshTake(),
         1000,
         3000,
         {"seg_01 0-1000", "seg_01b 3000-8000"},
         {"seg_01bb"},
         1000},
        {"across a join",
         twoPieces(),
         3000,
         5000,
         {"A 0-3000", "Bb 11000-12000"},
         {"Ab", "S", "B", "C"},
         3000},
        {"on the joins", twoPieces(), 0, 4000, {"B 10000-12000"}, {"A", "S", "C"}, 0},
        {"to the last playhead position leaves a 1 ms piece",
         freshTake(),
         0,
         7999,
         {"seg_01b 7999-8000"},
         {"seg_01"},
         0},
        {"from inside to the end of the last segment",
         twoPieces(),
         5000,
         5999,
         {"A 0-4000", "B 10000-11000", "Bb 11999-12000"},
         {"S", "Bbb", "C"},
         5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.sidecar);
        store->setPlayhead(c.inMs);
        store->setMarkIn();
        store->setPlayhead(c.outMs);
        store->setMarkOut();
        // The marks must be accepted as given before the snip can run.
        ASSERT_EQ(store->session().markInMs(), c.inMs);
        store->snipMarkedRange();
        EXPECT_EQ(store->errorText(), std::nullopt);
        EXPECT_EQ(cutOf(*store), c.cut);
        std::vector<std::string> deleted = idsOf(store->session().storyboard().deleted());
        EXPECT_EQ(deleted, c.deleted);
        // A snip clears both marks and puts the playhead at the former in mark.
        EXPECT_EQ(store->session().markInMs(), std::nullopt);
        EXPECT_EQ(store->session().markOutMs(), std::nullopt);
        EXPECT_EQ(store->session().playheadMs(), c.playheadMs);
        EXPECT_EQ(store->session().history().undoSteps(), 1u);
        expectConsistent(c.name);
        store->undo();
        // One undo brings back the sidecar exactly, ids and extra fields included.
        EXPECT_EQ(store->session().sidecar(), c.sidecar);
    }
}

TEST_F(StoryboardStoreTest, SeveralSpansGoInOneStep) {
    // Spans are output times and may come in any order. Overlapping or touching spans merge; parts
    // outside the cut are clipped; empty or reversed spans are ignored. In the fourth case, -500
    // to 500 clips to 0-500 and 7500 to 9000 clips to 7500-8000, so only 500-7500 is kept.
    struct Case {
        const char* name;
        Sidecar sidecar;
        std::vector<CutSpan> spans;
        std::vector<std::string> cut;  // source ranges of the kept pieces, in cut order
    };
    const std::vector<Case> cases = {
        {"two spans given last first", freshTake(), {{5000, 6000}, {1000, 2000}},
         {"0-1000", "2000-5000", "6000-8000"}},
        {"overlapping spans count as one", freshTake(), {{1000, 3000}, {2000, 4000}},
         {"0-1000", "4000-8000"}},
        {"touching spans count as one", freshTake(), {{2000, 3000}, {1000, 2000}},
         {"0-1000", "3000-8000"}},
        {"parts outside the cut and empty spans do nothing", freshTake(),
         {{-500, 500}, {7500, 9000}, {4000, 4000}, {6000, 5000}}, {"500-7500"}},
        // The cut is A 0-4000 then B 10000-12000: the second span crosses the join.
        {"a span across a join after one inside a piece", twoPieces(), {{3000, 5000}, {1000, 2000}},
         {"0-1000", "2000-3000", "11000-12000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.sidecar);
        store->snipSpans(c.spans);
        EXPECT_EQ(store->errorText(), std::nullopt);
        std::vector<std::string> ranges;
        for (const Segment* segment : store->session().storyboard().kept()) {
            ranges.push_back(std::to_string(segment->sourceInMs) + "-" +
                             std::to_string(segment->sourceOutMs));
        }
        EXPECT_EQ(ranges, c.cut);
        EXPECT_EQ(store->session().history().undoSteps(), 1u);
        expectConsistent(c.name);
        const Sidecar snipped = store->session().sidecar();
        store->undo();
        EXPECT_EQ(store->session().sidecar(), c.sidecar) << "one undo brings every span back";
        store->redo();
        EXPECT_EQ(store->session().sidecar(), snipped);
    }

    // Nothing left to take out: no step and nothing written.
    open(freshTake());
    const std::string before = fileText();
    // One span is empty and the other lies past the 8000 ms cut, so nothing is removed.
    store->snipSpans({{3000, 3000}, {9000, 9500}});
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), before);
}

TEST_F(StoryboardStoreTest, MarksOutOfOrderDisableTheSnip) {
    open(freshTake());
    store->setPlayhead(3000);
    store->setMarkIn();
    store->setPlayhead(1000);
    store->setMarkOut();  // at or before the in mark: the in mark goes
    EXPECT_EQ(store->session().markInMs(), std::nullopt);
    EXPECT_EQ(store->session().markOutMs(), 1000);
    store->setPlayhead(2000);
    store->setMarkIn();  // past the out mark: the out mark goes
    EXPECT_EQ(store->session().markInMs(), 2000);
    EXPECT_EQ(store->session().markOutMs(), std::nullopt);

    // With only an in mark there is no range, so the snip is skipped entirely.
    const std::string before = fileText();
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    store->snipMarkedRange();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(store->session().history().canUndo());
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(store->session().markInMs(), 2000) << "a snip that does not run clears nothing";
}

TEST_F(StoryboardStoreTest, MarksSurviveEditsAndUndo) {
    // Marks hold output times. The split and its undo leave them untouched.
    open(freshTake());
    store->setPlayhead(1000);
    store->setMarkIn();
    store->setPlayhead(6000);
    store->setMarkOut();
    store->setPlayhead(4000);
    store->splitHere();
    store->undo();
    EXPECT_EQ(store->session().markInMs(), 1000);
    EXPECT_EQ(store->session().markOutMs(), 6000);
}

// ---- Other edits ----

TEST_F(StoryboardStoreTest, DeletingTheSelectedSegmentSelectsTheFirstKept) {
    // Selecting B moves the playhead to B's output start, 4000.
    Sidecar sidecar = twoPieces();
    sidecar.order = {"A", "B"};
    open(sidecar);
    store->select("B");
    EXPECT_EQ(store->session().playheadMs(), 4000);
    store->deleteSegment("A");
    EXPECT_EQ(store->session().selectedId(), "B") << "deleting another segment leaves the selection";
    // With A deleted only B's 2000 ms remain, so 4000 is clamped to 1999.
    EXPECT_EQ(store->session().playheadMs(), 1999) << "the step clamps the playhead to the shorter cut";
    store->restoreSegment("A");
    EXPECT_EQ(idsOf(store->session().storyboard().kept()), (std::vector<std::string>{"A", "B"}))
        << "restored in its place";
    // Deleting the selected segment selects the first kept one. Once nothing is kept, the
    // selection is empty.
    store->deleteSegment("B");
    EXPECT_EQ(store->session().selectedId(), "A");
    store->deleteSegment("A");
    EXPECT_EQ(store->session().selectedId(), std::nullopt);
    expectConsistent("after deleting everything");
}

TEST_F(StoryboardStoreTest, ReorderKeptTakesTheListsDropIndex) {
    // newIndex is a drop position counted before the moved item is removed, as list views report
    // it. Case 1 to 3 on A, B, C: removing B leaves A, C, and inserting at 3 - 1 = 2 gives A, C,
    // B. Moving 0 to 1 changes nothing, and out-of-range targets clamp: 99 goes to the end, -4 to
    // the start.
    struct Case {
        std::int64_t oldIndex;
        std::int64_t newIndex;
        std::vector<std::string> cut;
    };
    const std::vector<Case> cases = {
        {0, 3, {"B", "C", "A"}},  {0, 2, {"B", "A", "C"}}, {2, 0, {"C", "A", "B"}},
        {1, 1, {"A", "B", "C"}},  {0, 1, {"A", "B", "C"}}, {0, 99, {"B", "C", "A"}},
        {2, -4, {"C", "A", "B"}}, {1, 3, {"A", "C", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldIndex) + " to " + std::to_string(c.newIndex));
        Sidecar sidecar = twoPieces();
        // C is made kept so that the cut has three pieces.
        sidecar.segments[3].state = "kept";
        sidecar.order = {"A", "B", "C"};
        open(sidecar);
        store->reorderKept(c.oldIndex, c.newIndex);
        EXPECT_EQ(store->errorText(), std::nullopt);
        EXPECT_EQ(idsOf(store->session().storyboard().kept()), c.cut);
        expectConsistent("after the reorder");
    }
    // The last case left three kept segments, so index 3 is out of range. The refused reorder adds
    // no step to the one recorded by that case.
    store->reorderKept(3, 0);
    EXPECT_EQ(store->errorText(), "Invalid argument(s): no kept segment at index 3");
    EXPECT_EQ(store->session().history().undoSteps(), 1u);
}

// ---- Lookups and the playhead ----

TEST_F(StoryboardStoreTest, OutputAndSourceTimes) {
    // Output 4000 is B's start at source 10000. Output times at or past the 6000 ms end clamp to
    // B's last millisecond, 11999.
    open(twoPieces());
    struct Locate {
        std::int64_t outputMs;
        std::string id;
        std::int64_t sourceMs;
    };
    for (const Locate& c : std::vector<Locate>{{0, "A", 0},
                                               {3999, "A", 3999},
                                               {4000, "B", 10000},
                                               {5999, "B", 11999},
                                               {6000, "B", 11999},
                                               {60000, "B", 11999}}) {
        const auto at = store->session().cut().locate(c.outputMs);
        ASSERT_TRUE(at) << c.outputMs;
        EXPECT_EQ(store->session().cut().pieces()[at->piece].id, c.id) << c.outputMs;
        EXPECT_EQ(at->sourceMs, c.sourceMs) << c.outputMs;
    }
    EXPECT_EQ(store->session().cut().outputStartOf("A"), 0);
    EXPECT_EQ(store->session().cut().outputStartOf("B"), 4000);
    // outputStartOf answers 0 for a segment that is not in the cut.
    EXPECT_EQ(store->session().cut().outputStartOf("S"), 0) << "a deleted segment is not in the cut";
    // Source 10500 lies 500 ms into B, which starts at output 4000, so the output time is 4500.
    EXPECT_EQ(store->session().cut().outputMsForSource(10500), 4500);
    EXPECT_EQ(store->session().cut().outputMsForSource(3999), 3999);
    EXPECT_EQ(store->session().cut().outputMsForSource(4000), std::nullopt) << "inside a deleted segment";
    EXPECT_EQ(store->session().cut().outputMsForSource(12000), std::nullopt) << "end is exclusive";

    // setPlayhead clamps into 0 to 5999 and selects the piece under the new position.
    for (const auto& [asked, placed, selected] :
         std::vector<std::tuple<std::int64_t, std::int64_t, std::string>>{
             {-50, 0, "A"}, {4500, 4500, "B"}, {6000, 5999, "B"}, {3999, 3999, "A"}}) {
        store->setPlayhead(asked);
        EXPECT_EQ(store->session().playheadMs(), placed) << asked;
        EXPECT_EQ(store->session().selectedId(), selected) << asked;
    }
    store->select("A");
    EXPECT_EQ(store->session().playheadMs(), 0);
    EXPECT_EQ(store->session().selectedId(), "A");
    store->toggleShowDeleted();
    EXPECT_TRUE(store->showDeleted());
}

// ---- Playback ----

TEST_F(StoryboardStoreTest, FirstPlayLoadsSeeksAndPlays) {
    // The first play sends the media path and the kept source ranges in cut order, then seeks to
    // the playhead in output ms, then plays.
    open(twoPieces());
    store->setPlayhead(4500);
    test::runTask(store->togglePlay());
    EXPECT_EQ(player.methods(), (std::vector<std::string>{"load", "seek", "play"}));
    const ChannelValue expectedLoad =
        ChannelMap{{"path", folder.path() + "/Take.mp4"},
                   {"segments", ChannelList{ChannelMap{{"inMs", 0}, {"outMs", 4000}},
                                            ChannelMap{{"inMs", 10000}, {"outMs", 12000}}}}};
    EXPECT_EQ(player.lastArguments("load"), expectedLoad);
    EXPECT_EQ(player.lastArguments("seek"), ChannelValue(ChannelMap{{"ms", 4500}}));
    EXPECT_TRUE(store->playback().playing());
    EXPECT_TRUE(store->playback().loaded());
    EXPECT_FALSE(store->playback().planDirty());

    // Reports move the playhead and the selection while playing.
    test::runTask(player.callApp("position", ChannelMap{{"ms", 1200}}));
    EXPECT_EQ(store->session().playheadMs(), 1200);
    EXPECT_EQ(store->session().selectedId(), "A");

    // Pause, then a late report: ignored.
    player.clearCalls();
    test::runTask(store->togglePlay());
    EXPECT_EQ(player.methods(), std::vector<std::string>{"pause"});
    EXPECT_FALSE(store->playback().playing());
    test::runTask(player.callApp("position", ChannelMap{{"ms", 5000}}));
    EXPECT_EQ(store->session().playheadMs(), 1200);

    // Playing again without a change does not load again; scrubbing seeks in the loaded cut.
    player.clearCalls();
    test::runTask(store->togglePlay());
    // The cut is unchanged, so there is no new load, only a seek and a play.
    EXPECT_EQ(player.methods(), (std::vector<std::string>{"seek", "play"}));
    test::runTask(player.callApp("ended"));
    EXPECT_FALSE(store->playback().playing());
    EXPECT_EQ(store->session().playheadMs(), 1200) << "the end leaves the playhead where it was";
    player.clearCalls();
    // scrubTo does not wait for the seek, so settle polls until the call arrives.
    store->scrubTo(5000);
    ASSERT_TRUE(settle([&] { return player.count("seek") == 1; }));
    EXPECT_EQ(player.lastArguments("seek"), ChannelValue(ChannelMap{{"ms", 5000}}));
}

TEST_F(StoryboardStoreTest, AScrapRestoredFromTheMiddlePlaysInItsPlace) {
    // A, the scrapped S, then B: S comes back between them, and the player is given that cut.
    open(twoPieces());
    store->restoreSegment("S");
    ASSERT_EQ(store->errorText(), std::nullopt);
    test::runTask(store->togglePlay());
    const ChannelValue expectedLoad =
        ChannelMap{{"path", folder.path() + "/Take.mp4"},
                   {"segments", ChannelList{ChannelMap{{"inMs", 0}, {"outMs", 4000}},
                                            ChannelMap{{"inMs", 4000}, {"outMs", 10000}},
                                            ChannelMap{{"inMs", 10000}, {"outMs", 12000}}}}};
    EXPECT_EQ(player.lastArguments("load"), expectedLoad);
    EXPECT_EQ(readSidecarFile(path).order, (std::vector<std::string>{"A", "S", "B"}));
}

TEST_F(StoryboardStoreTest, AnEditPausesAndTheNextPlayLoadsTheNewCut) {
    open(freshTake());
    // Playing first marks the cut as loaded. The split then pauses, and the next play must load
    // the two-piece cut.
    test::runTask(store->togglePlay());
    player.clearCalls();
    store->setPlayhead(2000);
    store->splitHere();
    EXPECT_FALSE(store->playback().playing());
    EXPECT_TRUE(store->playback().planDirty());
    EXPECT_TRUE(store->playback().loaded()) << "the view keeps the earlier cut";
    // The pause is sent without waiting, so it is polled for.
    ASSERT_TRUE(settle([&] { return player.count("pause") == 1; }));
    test::runTask(store->togglePlay());
    EXPECT_EQ(player.methods(), (std::vector<std::string>{"pause", "load", "seek", "play"}));
    EXPECT_EQ(player.lastArguments("load").asMap().find("segments")->asList().size(), 2u);
    player.clearCalls();
    // An undo is an edit too: it pauses playback and marks the plan dirty.
    store->undo();
    EXPECT_FALSE(store->playback().playing());
    EXPECT_TRUE(store->playback().planDirty());
    ASSERT_TRUE(settle([&] { return player.count("pause") == 1; }));
}

TEST_F(StoryboardStoreTest, AFailedPlayerCallShowsItsText) {
    // An awaited player call that fails replaces the error text with "method" on channel failed:
    // text. The load had succeeded, so the cut stays loaded.
    open(freshTake());
    player.fail("play", "no output");
    store->splitHere();  // refused at 0: a message the toggle replaces
    ASSERT_TRUE(store->errorText());
    test::runTask(store->togglePlay());
    EXPECT_EQ(store->errorText(), "\"play\" on brimloft/player failed: no output");
    EXPECT_FALSE(store->playback().playing());
    EXPECT_TRUE(store->playback().loaded());
    // The calls not waited for are not reported, only logged.
    test::LogCapture log;
    player.fail("seek", "busy");
    store->scrubTo(100);
    // Two seeks: one from the toggle above and one from this scrub. The failed scrub seek is only
    // logged, and the play error stays.
    ASSERT_TRUE(settle([&] { return player.count("seek") == 2; }));
    EXPECT_EQ(store->errorText(), "\"play\" on brimloft/player failed: no output");
    EXPECT_TRUE(settle(
        [&] { return !log.warningsWith("\"seek\" on brimloft/player failed: busy").empty(); }));
    // The pause sent on an edit and the stop sent on closePage are not awaited either, so their
    // failures appear only as log warnings.
    player.fail("pause", "gone");
    player.answer("seek", {});
    player.answer("play", {});
    test::runTask(store->togglePlay());
    ASSERT_TRUE(store->playback().playing());
    store->splitHere();
    EXPECT_TRUE(settle(
        [&] { return !log.warningsWith("\"pause\" on brimloft/player failed: gone").empty(); }));
    player.fail("stop", "gone");
    store->closePage();
    EXPECT_TRUE(
        settle([&] { return !log.warningsWith("\"stop\" on brimloft/player failed").empty(); }));
}

TEST_F(StoryboardStoreTest, DisposePlayerStopsAndForgetsTheLoad) {
    // closePage sends stop and forgets the load, so the next play loads, seeks and plays again.
    open(freshTake());
    test::runTask(store->togglePlay());
    store->closePage();
    EXPECT_FALSE(store->playback().playing());
    EXPECT_FALSE(store->playback().loaded());
    EXPECT_TRUE(store->playback().planDirty());
    ASSERT_TRUE(settle([&] { return player.count("stop") == 1; }));
    player.clearCalls();
    test::runTask(store->togglePlay());
    EXPECT_EQ(player.methods(), (std::vector<std::string>{"load", "seek", "play"}));
}

// ---- Lifetimes: stores dropped or overtaken while a host reply is held back ----

TEST_F(StoryboardStoreTest, AStoreDroppedWhileTogglePlayWaitsIsNotTouched) {
    // The load reply is held while the store is dropped. The pending task does not keep the store
    // alive, and after the release it sends neither seek nor play.
    open(freshTake());
    test::ReplyGate& gate = player.hold("load");
    QCoro::Task<void> toggle = store->togglePlay();
    ASSERT_TRUE(settle([&] { return player.count("load") == 1; }));
    const std::weak_ptr<StoryboardStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired()) << "waiting playback does not keep a closed editor alive";
    gate.release();
    test::runTask(std::move(toggle));
    EXPECT_EQ(player.methods(), std::vector<std::string>{"load"});
}

TEST_F(StoryboardStoreTest, ATogglePlayOvertakenByDisposeOrAnEditDoesNotPlay) {
    // closePage while the load is pending: the toggle must not play, and the stop still goes out.
    open(freshTake());
    {
        test::ReplyGate& gate = player.hold("load");
        QCoro::Task<void> toggle = store->togglePlay();
        ASSERT_TRUE(settle([&] { return player.count("load") == 1; }));
        store->closePage();  // the page closes while the load is pending
        gate.release();
        test::runTask(std::move(toggle));
        ASSERT_TRUE(settle([&] { return player.count("stop") == 1; }));
        EXPECT_EQ(player.methods(), (std::vector<std::string>{"load", "stop"}));
        EXPECT_FALSE(store->playback().playing());
        EXPECT_FALSE(store->playback().loaded());
    }
    player.clearCalls();
    {
        // A split while the older cut loads: the load completes, but the plan is dirty, so the
        // toggle does not play.
        test::ReplyGate& gate = player.hold("load");
        QCoro::Task<void> toggle = store->togglePlay();
        ASSERT_TRUE(settle([&] { return player.count("load") == 1; }));
        store->setPlayhead(3000);
        store->splitHere();  // the cut changes while the older one loads
        gate.release();
        test::runTask(std::move(toggle));
        EXPECT_EQ(player.methods(), std::vector<std::string>{"load"});
        EXPECT_FALSE(store->playback().playing());
        EXPECT_TRUE(store->playback().loaded());
        EXPECT_TRUE(store->playback().planDirty()) << "the next play must load the new cut";
    }
}

TEST_F(StoryboardStoreTest, TheStoreMadeLastHearsThePlayer) {
    // Both stores share one messenger. Player reports reach only the store created last, and
    // destroying the older store leaves the newer one's handlers in place.
    open(freshTake());
    auto first = store;
    open(freshTake());
    test::runTask(first->togglePlay());
    test::runTask(store->togglePlay());
    test::runTask(player.callApp("position", ChannelMap{{"ms", 700}}));
    EXPECT_EQ(store->session().playheadMs(), 700);
    EXPECT_EQ(first->session().playheadMs(), 0);
    // The first store's end does not take the newer store's handlers with it.
    first.reset();
    test::runTask(player.callApp("position", ChannelMap{{"ms", 800}}));
    EXPECT_EQ(store->session().playheadMs(), 800);
}

// An operation that holds the store (as export, transcription, AI assist and publishing do) keeps
// it alive after its page is gone, and opening the recording again hands out that same store.
TEST_F(StoryboardStoreTest, ReopeningWhileAnOperationRunsReusesTheLiveStore) {
    // StoryboardStores hands out one store per sidecar path. The export task holds the store, so
    // closing the page and dropping the pointer leaves it alive.
    writeSidecarFile(path, freshTake());
    StoryboardStores stores(capture, messenger);
    auto page = stores.open(path.string());
    host.answer("export", folder.path() + "/Take — cut.mp4");
    host.answer("cancelJobs", {});
    test::ReplyGate& gate = host.hold("export");
    QCoro::Task<std::optional<std::string>> running = page->exportFile();
    page->setPlayhead(2000);
    page->splitHere();
    page->closePage();
    const StoryboardStore* closed = page.get();
    page.reset();  // the editor closes

    // A path spelled with "." resolves to the same live store.
    auto reopened = stores.open(fs::path(folder.path()) / "." / "Take.showfile.json");
    EXPECT_EQ(reopened.get(), closed);
    EXPECT_EQ(stores.find(path.string()), reopened);
    reopened->setPlayhead(5000);
    reopened->splitHere();
    gate.release();
    // The export, released after the reopened split, saves a file that keeps all three segments
    // and adds a "handoff" entry to the sidecar's extra fields.
    EXPECT_TRUE(test::runTask(std::move(running)));
    const Sidecar onDisk = readSidecarFile(path);
    EXPECT_EQ(onDisk.segments.size(), 3u) << "the late save keeps the newer edits";
    EXPECT_TRUE(onDisk.extra.contains("handoff"));

    // The reopened store hears the player again.
    test::runTask(reopened->togglePlay());
    test::runTask(player.callApp("position", ChannelMap{{"ms", 123}}));
    EXPECT_EQ(reopened->session().playheadMs(), 123);

    // Once nothing holds it, the next opening reads the file afresh.
    reopened.reset();
    EXPECT_EQ(stores.find(path.string()), nullptr);
    auto fresh = stores.open(path.string());
    EXPECT_FALSE(fresh->session().history().canUndo());
    EXPECT_EQ(fresh->session().sidecar(), onDisk);
}

// ---- Thumbnails ----

TEST_F(StoryboardStoreTest, FramesAreCachedByTheirHalfSecond) {
    // The scripted thumbnail answers with the asked time as text, so each result shows which key
    // was requested.
    open(twoPieces());
    host.on("thumbnail", [](const ChannelValue& arguments) -> ChannelValue {
        return QByteArray::number(arguments.asMap().find("atMs")->asInt());
    });
    // Frames are keyed by the half second at or below the time: 1999 and 1500 both map to 1500,
    // and only one call is made. keyOf rounds down, so -1 maps to -500.
    EXPECT_EQ(test::runTask(store->frames().frame(1999)), QByteArray("1500"));
    EXPECT_EQ(test::runTask(store->frames().frame(1500)), QByteArray("1500"));
    EXPECT_EQ(host.count("thumbnail"), 1);
    EXPECT_EQ(host.lastArguments("thumbnail"),
              ChannelValue(ChannelMap{
                  {"path", folder.path() + "/Take.mp4"}, {"atMs", 1500}, {"maxWidth", 480}}));

    // Output 4700 is 700 ms into B, source 10700, key 10500. segmentThumb asks for the segment's
    // source start, 10000. keys lists entries in insertion order.
    store->setPlayhead(4700);  // B at source 10700
    EXPECT_EQ(test::runTask(store->frameAtPlayhead()), QByteArray("10500"));
    EXPECT_EQ(test::runTask(store->segmentThumb(*store->session().storyboard().kept()[1])), QByteArray("10000"));
    EXPECT_EQ(store->frames().keys(), (std::deque<std::int64_t>{1500, 10500, 10000}));
    EXPECT_EQ(FrameCache::keyOf(-1), -500);
}

TEST_F(StoryboardStoreTest, TheCacheDropsTheOldestInsertedFrame) {
    // The cache holds 240 keys and evicts the entry inserted earliest. A hit on key 0 does not
    // move it, so the 241st key evicts 0 and 500 becomes the front. Asking for 100 (key 0) again
    // makes a new call, the 242nd.
    open(freshTake());
    host.on("thumbnail", [](const ChannelValue& arguments) -> ChannelValue {
        return QByteArray::number(arguments.asMap().find("atMs")->asInt());
    });
    for (std::int64_t key = 0; key < 240; ++key) {
        test::runTask(store->frames().frame(key * 500));
    }
    EXPECT_EQ(test::runTask(store->frames().frame(0)), QByteArray("0"));  // a hit does not refresh it
    EXPECT_EQ(host.count("thumbnail"), 240);
    test::runTask(store->frames().frame(240 * 500));
    EXPECT_EQ(store->frames().keys().size(), 240u);
    EXPECT_EQ(store->frames().keys().front(), 500);
    EXPECT_EQ(store->frames().cached(0), std::nullopt);
    test::runTask(store->frames().frame(100));
    EXPECT_EQ(host.count("thumbnail"), 242);
}

TEST_F(StoryboardStoreTest, RequestsForAFrameInFlightShareOneCall) {
    // 1200 and 1400 share key 1000, so the second request joins the held call. 2100 is key 2000
    // and makes a second call.
    open(freshTake());
    host.answer("thumbnail", QByteArray("png"));
    test::ReplyGate& gate = host.hold("thumbnail");
    QCoro::Task<std::optional<QByteArray>> first = store->frames().frame(1200);
    QCoro::Task<std::optional<QByteArray>> second = store->frames().frame(1400);
    QCoro::Task<std::optional<QByteArray>> other = store->frames().frame(2100);
    ASSERT_TRUE(settle([&] { return host.count("thumbnail") == 2; }));
    gate.release();
    EXPECT_EQ(test::runTask(std::move(first)), QByteArray("png"));
    EXPECT_EQ(test::runTask(std::move(second)), QByteArray("png"));
    EXPECT_EQ(test::runTask(std::move(other)), QByteArray("png"));
    EXPECT_EQ(host.count("thumbnail"), 2);
    EXPECT_EQ(store->frames().keys(), (std::deque<std::int64_t>{1000, 2000}));
}

TEST_F(StoryboardStoreTest, AFailedFrameIsReportedOnceAndAskedForAgainLater) {
    // A failed thumbnail resolves every joined waiter with nullopt and sets the error once with
    // one notification. Nothing is cached, so a later request calls again.
    open(freshTake());
    host.fail("thumbnail", "cannot decode");
    test::ReplyGate& gate = host.hold("thumbnail");
    QSignalSpy changed(store.get(), &StoryboardStore::changed);
    QCoro::Task<std::optional<QByteArray>> first = store->frames().frame(700);
    QCoro::Task<std::optional<QByteArray>> joined = store->frames().frame(900);
    ASSERT_TRUE(settle([&] { return host.count("thumbnail") == 1; }));
    gate.release();
    EXPECT_EQ(test::runTask(std::move(first)), std::nullopt);
    EXPECT_EQ(test::runTask(std::move(joined)), std::nullopt);
    EXPECT_EQ(store->errorText(), "\"thumbnail\" on brimloft/capture failed: cannot decode");
    EXPECT_EQ(changed.count(), 1) << "one failure, one notification";
    EXPECT_TRUE(store->frames().keys().empty());

    host.answer("thumbnail", QByteArray("png"));
    EXPECT_EQ(test::runTask(store->frames().frame(700)), QByteArray("png"));
    EXPECT_EQ(host.count("thumbnail"), 2);
}

TEST_F(StoryboardStoreTest, AStoreDroppedWhileAFrameLoadsIsNotTouched) {
    // Waiters still get the frame after the store is dropped; the held call does not keep the
    // store alive.
    open(freshTake());
    host.answer("thumbnail", QByteArray("png"));
    test::ReplyGate& gate = host.hold("thumbnail");
    QCoro::Task<std::optional<QByteArray>> first = store->frames().frame(0);
    QCoro::Task<std::optional<QByteArray>> joined = store->frames().frame(10);
    ASSERT_TRUE(settle([&] { return host.count("thumbnail") == 1; }));
    const std::weak_ptr<StoryboardStore> weak = store;
    store.reset();
    EXPECT_TRUE(weak.expired());
    gate.release();
    EXPECT_EQ(test::runTask(std::move(first)), QByteArray("png"));
    EXPECT_EQ(test::runTask(std::move(joined)), QByteArray("png"));
}

// A view that rebuilds on every notification and shows the frame at the playhead through a slot.
TEST_F(StoryboardStoreTest, AFailedFrameDoesNotStartARequestLoop) {
    // The view rebuilds on each notification and asks the slot for the frame under the playhead. A
    // failure notifies once, and the failed key is not requested again in that loop, so there are
    // exactly two rebuilds and one call.
    open(freshTake());
    host.fail("thumbnail", "cannot decode");
    FrameSlot slot(store);
    int rebuilds = 0;
    QObject::connect(store.get(), &StoryboardStore::changed, &slot, [&] {
        ++rebuilds;
        slot.show(store->session().cut().locate(store->session().playheadMs())->sourceMs);
    });
    store->setPlayhead(700);
    ASSERT_TRUE(settle([&] { return store->errorText().has_value(); }));
    for (int turn = 0; turn < 50; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(host.count("thumbnail"), 1);
    EXPECT_EQ(rebuilds, 2) << "the playhead move, then the failure";
    EXPECT_EQ(slot.bytes(), std::nullopt);

    host.answer("thumbnail", QByteArray("png"));
    store->setPlayhead(900);  // same half second: not asked again
    // 1200 is key 1000, a new key, so this request is made and fills the slot.
    store->setPlayhead(1200);
    QSignalSpy arrived(&slot, &FrameSlot::changed);
    ASSERT_TRUE(settle([&] { return arrived.count() == 1; }));
    EXPECT_EQ(host.count("thumbnail"), 2);
    EXPECT_EQ(slot.bytes(), QByteArray("png"));
}

TEST_F(StoryboardStoreTest, AFrameSlotDropsAnswersForAKeyItLeft) {
    // The slot moves from key 0 to key 1500 before either answer arrives, and only the key it
    // shows notifies. The destroyed slot's answer is still cached, so all three keys end up
    // stored.
    open(freshTake());
    host.on("thumbnail", [](const ChannelValue& arguments) -> ChannelValue {
        return QByteArray::number(arguments.asMap().find("atMs")->asInt());
    });
    test::ReplyGate& gate = host.hold("thumbnail");
    FrameSlot slot(store);
    QSignalSpy arrived(&slot, &FrameSlot::changed);
    slot.show(200);
    slot.show(1600);
    auto gone = std::make_unique<FrameSlot>(store);
    gone->show(3000);
    ASSERT_TRUE(settle([&] { return host.count("thumbnail") == 3; }));
    gone.reset();  // its view closed while the frame loads
    gate.release();
    ASSERT_TRUE(settle([&] { return store->frames().keys().size() == 3; }));
    EXPECT_EQ(arrived.count(), 1);
    EXPECT_EQ(slot.key(), 1500);
    EXPECT_EQ(slot.bytes(), QByteArray("1500"));
    // Showing nothing clears the slot's bytes.
    slot.show(std::nullopt);
    EXPECT_EQ(slot.bytes(), std::nullopt);
}

}  // namespace
}  // namespace brimloft
