/*
 * Tests for RecorderStore that drive it against a scripted host answering each method-channel
 * call, and check phases, error texts, movie paths, sidecar and journal contents, pause and scrap
 * marks, hotkeys and restore tokens. In the fixture, one ChannelMessenger is shared by the
 * ScriptedHost and the MethodChannelCapture, so every call the store makes reaches a scripted
 * answer. The store reads the time through a lambda that returns the fixture's `now`, so tests
 * move its clock with advance and setClock instead of waiting. The constructor scripts the usual
 * answers, so most tests call initIdle or startTake and then replace one answer. Held replies and
 * settle let a test act while a call is still unanswered.
 */
#include "recording/recorder_store.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <functional>

#include "app_core/prefs_store.h"
#include "base/files.h"
#include "base/start_detached.h"
#include "core/sidecar.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/settle.h"
#include "tests/support/temp_home.h"

namespace brimloft {
namespace {

using namespace std::chrono;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The two sources the default listSources answer lists, display first; init selects the first
// listed one, so the display is what a take records unless a test selects the window.
const ChannelValue kDisplay = ChannelMap{{"kind", "display"}, {"id", 1}, {"label", "Display 1"}};
// Id 77 and kind "window" are what the refresh test's selection matches, so that selection counts
// as still listed.
const ChannelValue kWindow = ChannelMap{{"kind", "window"}, {"id", 77}, {"label", "Terminal"}};

// Runs the event loop until the host has seen `count` calls of `method`, and no more.
void settleUntil(const test::ScriptedHost& host, const std::string& method, int count) {
    // settle only waits for at least `count` calls. The second check then fails on any extra call.
    // An ASSERT failure here returns only from this helper, so the calling test still runs on and
    // reports its own failures.
    ASSERT_TRUE(test::settle([&] { return host.count(method) >= count; })) << method;
    ASSERT_EQ(host.count(method), count) << method;
}

// Fixture owning a temporary home, a controllable clock, the scripted host and the store under
// test. Members are built in declaration order, which the store's constructor relies on.
class RecorderStoreTest : public ::testing::Test {
  protected:
    // TZ is set to UTC before the store exists, so local-time file names and the UTC clock give
    // the same hour and minute (09.05.07 below).
    RecorderStoreTest() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Screen and mic are granted and the camera is not, so a plain init reaches idle and the
        // camera tests must ask for the camera right.
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}, {"camera", false}});
        host.answer("listSources", ChannelList{kDisplay, kWindow});
        // These three calls answer with an empty value; the store only needs them to succeed.
        for (const char* method : {"start", "resume", "cameraOverlay"}) {
            host.answer(method, {});
        }
        // The default pause and scrap answers, for tests that pause or scrap without caring where.
        // Tests that check marks script their own.
        answerPause(1000);
        answerScrap({0, 1000});
    }

    // Where the scripted host says the movie paused, or what a scrap covers: the host's movie
    // clock, which the test's wall clock need not match.
    void answerPause(std::int64_t atMs) { host.answer("pause", ChannelMap{{"atMs", atMs}}); }
    // The host's reply uses the keys startMs and endMs, while ScrapRange calls them fromMs and
    // toMs. The store must map one onto the other for scraps() to equal the range given here.
    void answerScrap(ScrapRange range) {
        host.answer("scrap", ChannelMap{{"startMs", range.fromMs}, {"endMs", range.toMs}});
    }

    // 2025-02-03 09:05:07 UTC plus `offset`.
    void setClock(microseconds offset) {
        // Replaces the clock rather than moving it. For example, setClock(67123456us) gives
        // 09:06:14.123456, the createdAt the first-sidecar test expects.
        now = sys_days{year{2025} / February / 3} + 9h + 5min + 7s + offset;
    }
    // Moves the fake wall clock only; no event loop runs, so timers do not fire because of this.
    void advance(milliseconds by) { now += by; }

    // init asks for permissions and then lists sources; with the default answers it ends in idle.
    void initIdle() {
        test::runTask(store.init());
        ASSERT_EQ(store.phase(), RecorderPhase::idle);
    }
    // A take can start only from idle with a source selected, so init must come first.
    void startTake() {
        initIdle();
        test::runTask(store.startRecording());
        ASSERT_EQ(store.phase(), RecorderPhase::recording);
    }
    // The default recordings folder under the temporary HOME. The first test checks that it equals
    // recordingsFolder() before init.
    std::string moviesDir() const { return home.path() + "/Videos/Brimloft"; }

    // Declared first so the temporary HOME exists before PrefsStore and RecorderStore are built;
    // the store's default folder is derived from it.
    test::TempHome home;
    // Same instant as setClock with a zero offset. A movie started without moving the clock is
    // named "... at 09.05.07".
    WallTime now = sys_days{year{2025} / February / 3} + 9h + 5min + 7s;
    // Must precede host and capture, which are constructed with it.
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    PrefsStore prefs;
    // Counts calls of the store's tick callback. The pause test expects exactly one, from its
    // explicit onTick.
    int ticks = 0;
    // Arguments: the capture channel, the prefs, the tick callback, and a clock that returns `now`
    // by reference each time, so later advance calls are seen.
    RecorderStore store{capture, prefs, [this] { ++ticks; }, [this] { return now; }};
};

// Before init the phase is checking, and the folder is already known. init needs exactly two host
// calls, in order.
TEST_F(RecorderStoreTest, InitChoosesThePhaseFromTheRights) {
    EXPECT_EQ(store.phase(), RecorderPhase::checking);
    EXPECT_EQ(store.recordingsFolder(), moviesDir());
    QSignalSpy changed(&store, &RecorderStore::changed);
    test::runTask(store.init());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_TRUE(store.screenGranted());
    EXPECT_TRUE(store.micGranted());
    EXPECT_FALSE(store.cameraGranted());
    EXPECT_EQ(store.sources().size(), 2u);
    EXPECT_EQ(store.selected()->kind, "display");
    // At least one change signal. The exact count is left open because init may notify for each
    // step.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(host.methods(), (std::vector<std::string>{"permissions", "listSources"}));
}

// Three ways init can fail to reach idle. A missing screen right is a plain state with no error
// and no source listing. A listing failure and a permission failure each set their own error text.
TEST_F(RecorderStoreTest, InitWithoutScreenRightOrWithFailuresNeedsPermission) {
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", true}});
    test::runTask(store.init());
    EXPECT_EQ(store.phase(), RecorderPhase::needsPermission);
    EXPECT_FALSE(store.error().has_value());
    EXPECT_EQ(host.count("listSources"), 0);

    // Re-running init on the same store: the second round shows that a granted screen right with a
    // failed listing still ends in needsPermission, now with an error.
    host.answer("permissions", ChannelMap{{"screen", true}, {"mic", true}});
    host.fail("listSources", "display gone");
    test::runTask(store.init());
    EXPECT_EQ(store.phase(), RecorderPhase::needsPermission);
    EXPECT_TRUE(store.screenGranted());
    EXPECT_EQ(store.error(), "The screens and windows to record cannot be listed: display gone.");

    // With the permissions call itself failing, the error names what could not be learned,
    // followed by the host's message.
    host.fail("permissions", "no server");
    test::runTask(store.init());
    EXPECT_EQ(store.error(), "Brimloft cannot tell what it may record: no server.");
}

// Refreshing keeps a selection that is still listed, matched by kind and id, and keeps its old
// label. A selection that is gone, or a region, which is never listed, falls back to the first
// listed source. An empty list leaves nothing selected.
TEST_F(RecorderStoreTest, RefreshKeepsAListedSelectionAndReplacesAGoneOne) {
    initIdle();
    store.select(CaptureSource{"window", 77, "old label", std::nullopt});
    test::runTask(store.refreshSources());
    EXPECT_EQ(store.selected()->label, "old label") << "the kept selection is not refreshed";

    host.answer("listSources", ChannelList{kDisplay});
    test::runTask(store.refreshSources());
    EXPECT_EQ(store.selected()->kind, "display");

    store.select(CaptureSource{"region", 1, "Region 640×360", CaptureRect{0, 0, 640, 360}});
    test::runTask(store.refreshSources());
    EXPECT_EQ(store.selected()->kind, "display") << "a region is never listed";

    host.answer("listSources", ChannelList{});
    test::runTask(store.refreshSources());
    EXPECT_FALSE(store.selected().has_value());
}

// The scripted handler throws on its first call only. The failed thumbnail yields no value and is
// not cached, so the second request asks again. The third request is served from the cache, and a
// refresh empties it.
TEST_F(RecorderStoreTest, ThumbnailsAreCachedByKindAndIdAndFailuresAreNot) {
    initIdle();
    int asked = 0;
    host.on("sourceThumbnail", [&](const ChannelValue&) -> ChannelValue {
        if (++asked == 1) {
            throw MethodCallError("busy");
        }
        return QByteArray("png");
    });
    const CaptureSource display = store.sources()[0];
    EXPECT_FALSE(test::runTask(store.sourceThumb(display)).has_value());
    EXPECT_EQ(test::runTask(store.sourceThumb(display)), QByteArray("png"));
    EXPECT_EQ(test::runTask(store.sourceThumb(display)), QByteArray("png"));
    EXPECT_EQ(asked, 2);
    test::runTask(store.refreshSources());
    test::runTask(store.sourceThumb(display));
    EXPECT_EQ(asked, 3) << "a refresh forgets the cache";
}

// Each case re-inits with its own mic right, sets the switch, then starts and stops a take. The
// mic goes to the host only when both the switch and the right are on. System audio, size and rate
// are sent from the prefs unchanged.
TEST_F(RecorderStoreTest, StartSendsTheTakeAndTheMicrophoneOnlyWithSwitchAndRight) {
    initIdle();
    prefs.setMaxEdge(3840);
    prefs.setFps(60);
    struct Case {
        bool micOn;
        bool micGranted;
        bool expected;
    };
    // Switch and right in order: both on, switch only, right only. The expected result is their
    // AND.
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const Case& c : cases) {
        host.answer("permissions", ChannelMap{{"screen", true}, {"mic", c.micGranted}});
        test::runTask(store.init());
        store.toggleMic(c.micOn);
        test::runTask(store.startRecording());
        const ChannelValue start = host.lastArguments("start");
        const ChannelMap& arguments = start.asMap();
        EXPECT_EQ(arguments.find("mic")->asBool(), c.expected);
        EXPECT_TRUE(arguments.find("systemAudio")->asBool());
        EXPECT_EQ(arguments.find("maxEdge")->asInt(), 3840);
        EXPECT_EQ(arguments.find("fps")->asInt(), 60);
        EXPECT_EQ(arguments.find("kind")->asString(), "display");
        // The stop answer echoes the start's path so the take ends normally before the next case.
        host.answer("stop", ChannelMap{{"path", arguments.find("path")->asString()},
                                       {"durationMs", 1000},
                                       {"width", 2},
                                       {"height", 2}});
        test::runTask(store.stopRecording());
        // Moves the clock a second so each case's take is named for a later second.
        advance(1s);
    }
}

// The folder is read as each take starts: one chosen in the settings takes the next take, made
// when missing, and the store tells its screens so that the footer follows.
TEST_F(RecorderStoreTest, NewTakesGoToTheFolderTheSettingsChose) {
    // Setting the prefs folder emits one change from the store at once. The next start builds its
    // path from the new folder and creates the folder.
    initIdle();
    QSignalSpy changed(&store, &RecorderStore::changed);
    const std::string chosen = home.path() + "/Chosen/Takes";
    prefs.setRecordingsFolder(chosen);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.recordingsFolder(), chosen);
    test::runTask(store.startRecording());
    EXPECT_EQ(host.lastArguments("start").asMap().find("path")->asString(),
              chosen + "/Brimloft 2025-02-03 at 09.05.07.mp4");
    EXPECT_TRUE(std::filesystem::is_directory(chosen));
}

// All takes start at the same second, so they share a stem. The store adds " (n)" from 2 upwards
// for as long as the movie or its sidecar already exists under the name.
TEST_F(RecorderStoreTest, MoviePathComesFromTheLocalTimeAndNeverOverwrites) {
    initIdle();
    // The stop answer echoes whichever path the latest start sent, so each take ends as its own
    // movie.
    host.on("stop", [this](const ChannelValue&) -> ChannelValue {
        return ChannelMap{{"path", host.lastArguments("start").asMap().find("path")->asString()},
                          {"durationMs", 0},
                          {"width", 0},
                          {"height", 0}};
    });
    const std::string stem = moviesDir() + "/Brimloft 2025-02-03 at 09.05.07";
    std::vector<std::string> paths;
    for (int take = 0; take < 3; ++take) {
        test::runTask(store.startRecording());
        paths.push_back(host.lastArguments("start").asMap().find("path")->asString());
        // The host writes the movie (or only the sidecar exists, for the third round).
        replaceFileAtomically(take < 2 ? paths.back() : sidecarPathFor(paths.back()), "");
        test::runTask(store.stopRecording());
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{stem + ".mp4", stem + " (2).mp4", stem + " (3).mp4"}));
    // The fourth start sees a sidecar alone at " (3)" and still skips to " (4)".
    test::runTask(store.startRecording());
    EXPECT_EQ(host.lastArguments("start").asMap().find("path")->asString(), stem + " (4).mp4")
        << "a sidecar alone also holds the name";
}

// A start is ignored while checking, in idle with no source, and while an earlier start waits for
// the host's answer. An ignored start sends no call and emits no change.
TEST_F(RecorderStoreTest, StartDoesNothingWithoutASourceOutsideIdleOrWhileAStartIsPending) {
    QSignalSpy changed(&store, &RecorderStore::changed);
    test::runTask(store.startRecording());  // checking
    host.answer("listSources", ChannelList{});
    test::runTask(store.init());
    // Signals from init are cleared so the count measures only the ignored start.
    changed.clear();
    test::runTask(store.startRecording());  // idle, no source
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host.count("start"), 0);

    host.answer("listSources", ChannelList{kDisplay});
    test::runTask(store.refreshSources());
    // The held gate keeps the first start unanswered. The second press and the hotkey land while
    // the store is waiting for the host.
    test::ReplyGate& gate = host.hold("start");
    auto first = store.startRecording();
    settleUntil(host, "start", 1);
    test::runTask(store.startRecording());  // a second press while the host has not answered
    test::runTask(store.hotkeyToggle());
    gate.release();
    // The first start's task is awaited only after the release; it still ends in recording, with
    // one start sent in all.
    test::runTask(std::move(first));
    EXPECT_EQ(host.count("start"), 1);
    EXPECT_EQ(store.phase(), RecorderPhase::recording);
}

// With a 3-second countdown, the first start only begins counting. Each second is shown once, then
// the take starts and the countdown value is cleared. The pointer settings from prefs are sent
// with the start.
TEST_F(RecorderStoreTest, CountdownShowsEachSecondThenStartsTheTakeWithThePointerSettings) {
    prefs.setCountdownSeconds(3);
    prefs.setShowCursor(false);
    prefs.setHighlightClicks(true);
    initIdle();
    std::vector<int> shown;
    // Records each countdown value the first time a change signal shows it, so repeated signals
    // for the same second are not counted twice.
    QObject::connect(&store, &RecorderStore::changed, &store, [&] {
        if (store.countdown() && (shown.empty() || shown.back() != *store.countdown())) {
            shown.push_back(*store.countdown());
        }
    });
    test::runTask(store.startRecording());
    EXPECT_EQ(store.countdown(), 3);
    EXPECT_EQ(host.count("start"), 0) << "no take before the countdown ends";
    // A press during the countdown is dropped: only one start is sent once the count ends.
    test::runTask(store.startRecording());  // a second press while it counts is dropped
    settleUntil(host, "start", 1);
    EXPECT_EQ(shown, (std::vector<int>{3, 2, 1}));
    EXPECT_FALSE(store.countdown().has_value()) << "the number is gone when the take starts";
    ASSERT_TRUE(test::settle([&] { return store.phase() == RecorderPhase::recording; }));
    const ChannelValue start = host.lastArguments("start");
    const ChannelMap& arguments = start.asMap();
    EXPECT_FALSE(arguments.find("showCursor")->asBool());
    EXPECT_TRUE(arguments.find("highlightClicks")->asBool());
}

// Both the hotkey and cancelCountdown end a running countdown with no start sent and the phase
// left at idle. The loop runs one cancel per round on the same store.
TEST_F(RecorderStoreTest, CancelledCountdownStartsNoTake) {
    prefs.setCountdownSeconds(3);
    initIdle();
    const std::function<void()> cancels[] = {[this] { test::runTask(store.hotkeyToggle()); },
                                             [this] { store.cancelCountdown(); }};
    for (const auto& cancel : cancels) {
        test::runTask(store.startRecording());
        ASSERT_EQ(store.countdown(), 3);
        cancel();
        EXPECT_FALSE(store.countdown().has_value());
        // Past the moment the take would have started, nothing has.
        QTest::qWait(3500);
        EXPECT_EQ(host.count("start"), 0);
        EXPECT_EQ(store.phase(), RecorderPhase::idle);
    }
}

// A first take ends normally to leave a saved card. A refused second start then clears that card,
// stops the ticker, stays idle, and shows "The recording could not start: " followed by the host's
// message.
TEST_F(RecorderStoreTest, RefusedStartStaysIdleShowsTheErrorAndDropsTheSavedCard) {
    startTake();
    host.answer("stop", ChannelMap{{"path", moviesDir() + "/a.mp4"},
                                   {"durationMs", 1000},
                                   {"width", 640},
                                   {"height", 360}});
    test::runTask(store.stopRecording());
    ASSERT_TRUE(store.savedPath().has_value());

    host.fail("start", "cannot open the microphone");
    test::runTask(store.startRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(store.error(), "The recording could not start: cannot open the microphone.");
    EXPECT_FALSE(store.savedPath().has_value());
    EXPECT_FALSE(store.tickerRunning());
}

// The running time shown is the wall clock's; the marks are where the host says the movie paused,
// a little behind the wall clock here.
TEST_F(RecorderStoreTest, RunningTimeExcludesPausesAndMarksAreTheHostsMoviePositions) {
    startTake();
    EXPECT_TRUE(store.tickerRunning());
    advance(12345ms);
    answerPause(12310);
    // Holding the pause reply lets the clock move between the send and the confirmation; elapsed
    // counts up to the confirmation.
    test::ReplyGate& held = host.hold("pause");
    auto pausing = store.pauseToggle();
    settleUntil(host, "pause", 1);
    advance(40ms);  // the host takes a moment to confirm
    held.release();
    test::runTask(std::move(pausing));
    EXPECT_TRUE(store.paused());
    EXPECT_FALSE(store.tickerRunning());
    EXPECT_EQ(store.pauses(), (std::vector<std::int64_t>{12310}));
    EXPECT_EQ(store.elapsed(), 12385ms) << "the wall clock until the host confirmed";

    advance(60s);  // paused time does not count
    // recordedMs stays at the paused value however much wall time passes while paused.
    EXPECT_EQ(store.recordedMs(), 12385);
    test::runTask(store.pauseToggle());
    EXPECT_FALSE(store.paused());
    EXPECT_TRUE(store.tickerRunning());
    advance(5000ms);
    answerPause(17297);
    test::runTask(store.pauseToggle());
    EXPECT_EQ(store.pauses(), (std::vector<std::int64_t>{12310, 17297}));
    EXPECT_EQ(store.elapsed(), 17385ms);

    test::runTask(store.pauseToggle());
    advance(1500ms);
    // onTick reads the clock into elapsed and calls the tick callback, which the ticks counter
    // shows ran exactly once.
    store.onTick();
    EXPECT_EQ(store.elapsed(), 18885ms);
    EXPECT_EQ(ticks, 1);
}

// A refused pause leaves the state as it was: not paused, no mark, ticker running. Only the error
// is set, with the host's message after a fixed prefix.
TEST_F(RecorderStoreTest, FailedPauseChangesNothingButTheError) {
    startTake();
    advance(3s);
    host.fail("pause", "encoder busy");
    test::runTask(store.pauseToggle());
    EXPECT_FALSE(store.paused());
    EXPECT_TRUE(store.pauses().empty());
    EXPECT_TRUE(store.tickerRunning());
    EXPECT_EQ(store.error(), "The recording could not pause: encoder busy.");
}

// What the last 10 s cover is the host's to say (it knows the movie's clock); the store keeps the
// span it answers and tells how long it is, whatever its own clock says.
TEST_F(RecorderStoreTest, ScrapKeepsTheSpanTheHostAnswersAndNamesItsLength) {
    struct Case {
        ScrapRange answered;
        std::vector<ScrapRange> kept;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {{14960, 24960}, {{14960, 24960}}, "Scrapped 10s \u2014 restorable in the storyboard"},
        {{0, 4400}, {{0, 4400}}, "Scrapped 4s \u2014 restorable in the storyboard"},
        {{0, 1500}, {{0, 1500}}, "Scrapped 2s \u2014 restorable in the storyboard"},
        {{0, 1499}, {{0, 1499}}, "Scrapped 1s \u2014 restorable in the storyboard"},
        {{0, 300}, {{0, 300}}, "Scrapped 0s \u2014 restorable in the storyboard"},
        {{0, 1}, {{0, 1}}, "Scrapped 0s \u2014 restorable in the storyboard"},
        {{0, 0}, {}, std::nullopt},  // nothing recorded yet
    };
    // Every take ends with this same stop answer; only the scrap answer changes from case to case.
    initIdle();
    host.answer(
        "stop",
        ChannelMap{
            {"path", moviesDir() + "/a.mp4"}, {"durationMs", 1}, {"width", 2}, {"height", 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered.toMs);
        test::runTask(store.startRecording());
        // Each take starts at its own later time, so 25 s in is the same relative point in every
        // case.
        advance(25s);  // the wall clock would make it (15000, 25000)
        answerScrap(c.answered);
        test::runTask(store.scrapLast10());
        EXPECT_EQ(store.scraps(), c.kept);
        EXPECT_EQ(store.notice(), c.notice);
        // Stopping clears the notice and the kept scraps, so the next case starts empty.
        test::runTask(store.stopRecording());
        EXPECT_FALSE(store.notice().has_value()) << "the notice lasts until the take stops";
        advance(1s);
    }
}

// Scrapping is ignored while checking and in idle, with no change signal and no call. It works
// while recording and while paused. Repeated identical spans are each kept, and a refused scrap
// adds nothing.
TEST_F(RecorderStoreTest, ScrapAsksTheHostOnlyWhileRecordingAlsoWhilePaused) {
    QSignalSpy changed(&store, &RecorderStore::changed);
    test::runTask(store.scrapLast10());  // checking
    initIdle();
    changed.clear();
    test::runTask(store.scrapLast10());  // idle
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host.count("scrap"), 0);

    test::runTask(store.startRecording());
    advance(30s);
    // Pausing at 30 s freezes elapsed at 30 s, and the scraps that follow do not lower it.
    answerPause(29980);
    test::runTask(store.pauseToggle());
    advance(20s);
    answerScrap({19980, 29980});
    test::runTask(store.scrapLast10());
    test::runTask(store.scrapLast10());
    EXPECT_EQ(host.count("scrap"), 2);
    EXPECT_EQ(store.scraps(), (std::vector<ScrapRange>{{19980, 29980}, {19980, 29980}}));
    EXPECT_EQ(store.elapsed(), 30s) << "scrapping does not reduce the running time";

    // A refused scrap says so and keeps nothing.
    host.fail("scrap", "no recording is running");
    test::runTask(store.scrapLast10());
    EXPECT_EQ(store.scraps().size(), 2u);
    EXPECT_EQ(store.error(), "The last 10 seconds could not be scrapped: no recording is running.");
}

// A pause or scrap the host answers after the take's stop was answered belongs to no take: the
// sidecar is written by then, and the next take starts with no marks.
TEST_F(RecorderStoreTest, MarksAnsweredAfterTheStopAreDropped) {
    startTake();
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    advance(5s);
    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 5000}, {"width", 2}, {"height", 2}});
    answerScrap({0, 4990});
    test::ReplyGate& scrapHeld = host.hold("scrap");
    test::ReplyGate& pauseHeld = host.hold("pause");
    int answered = 0;
    // Wraps a store call in a coroutine that counts when it finishes, so the test can wait for
    // both late answers to be handled.
    const auto mark = [](QCoro::Task<void> marking, int& done) -> QCoro::Task<void> {
        co_await std::move(marking);
        ++done;
    };
    auto scrapping = mark(store.scrapLast10(), answered);
    auto pausing = mark(store.pauseToggle(), answered);
    // Once the pause call has reached the host, the stop can run while that pause is still
    // unanswered.
    settleUntil(host, "pause", 1);
    test::runTask(store.stopRecording());
    ASSERT_EQ(store.savedPath(), movie);
    scrapHeld.release();
    pauseHeld.release();
    // Waits in real time for both wrapped calls to finish after release, for at most 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, 5000));
    EXPECT_TRUE(store.scraps().empty());
    EXPECT_TRUE(store.pauses().empty());
    const Json recording = Json::parse(readFile(sidecarPathFor(movie)))["recording"];
    EXPECT_TRUE(recording["scraps"].empty());
    EXPECT_TRUE(recording["pauses"].empty());
    EXPECT_FALSE(store.paused());
}

// Each hotkey is tried in each phase. Keys are ignored while checking and while saving. In idle,
// only the toggle acts (it starts a take). While recording, scrap and pause act as their buttons
// do, and the toggle stops the take.
TEST_F(RecorderStoreTest, HotkeysInEveryPhase) {
    host.answer("stop", ChannelMap{{"path", moviesDir() + "/Brimloft 2025-02-03 at 09.05.07.mp4"},
                                   {"durationMs", 4000},
                                   {"width", 1280},
                                   {"height", 720}});
    // The permissions reply is held so init stays in checking while the keys are sent; the
    // handlers answer even then.
    test::ReplyGate& permissions = host.hold("permissions");
    auto starting = store.init();
    settleUntil(host, "permissions", 1);
    // The handlers are installed before the rights are known: keys during checking do nothing.
    for (const char* key : {"hotkeyToggle", "hotkeyPause", "hotkeyScrap"}) {
        // A hotkey during checking returns an empty reply and does nothing.
        EXPECT_TRUE(test::runTask(host.callApp(key)).isNull());
    }
    EXPECT_EQ(host.count("start"), 0);
    permissions.release();
    test::runTask(std::move(starting));

    test::runTask(host.callApp("hotkeyPause"));  // idle
    test::runTask(host.callApp("hotkeyScrap"));
    EXPECT_EQ(host.count("pause"), 0);
    EXPECT_EQ(host.count("scrap"), 0);

    test::runTask(host.callApp("hotkeyToggle"));
    settleUntil(host, "start", 1);
    ASSERT_TRUE(test::settle([&] { return store.phase() == RecorderPhase::recording; }));
    advance(4s);
    answerScrap({0, 3990});
    test::runTask(host.callApp("hotkeyScrap"));
    settleUntil(host, "scrap", 1);
    ASSERT_TRUE(test::settle([&] { return !store.scraps().empty(); }));
    EXPECT_EQ(store.scraps(), (std::vector<ScrapRange>{{0, 3990}}))
        << "the hotkey goes the button's way: the host says what is scrapped";
    test::runTask(host.callApp("hotkeyPause"));
    settleUntil(host, "pause", 1);

    // Holding the stop keeps the phase in saving, so the later toggle and scrap are tried in that
    // phase.
    test::ReplyGate& stopping = host.hold("stop");
    test::runTask(host.callApp("hotkeyToggle"));
    settleUntil(host, "stop", 1);
    EXPECT_EQ(store.phase(), RecorderPhase::saving);
    test::runTask(host.callApp("hotkeyToggle"));  // saving: nothing
    test::runTask(host.callApp("hotkeyScrap"));
    EXPECT_EQ(host.count("scrap"), 1);
    stopping.release();
    // After the release the take finishes. One start and one stop show that no key in saving
    // started or stopped anything.
    ASSERT_TRUE(test::settle([&] { return store.phase() == RecorderPhase::idle; }));
    EXPECT_EQ(host.count("stop"), 1);
    EXPECT_EQ(host.count("start"), 1);
}

// A failed stop, with nothing to probe, goes through saving to idle, sets the error, and leaves no
// saved card. That is exactly two change signals.
TEST_F(RecorderStoreTest, FailedStopEndsIdleWithTheErrorAndNoSavedCard) {
    startTake();
    host.fail("stop", "disk full");
    QSignalSpy changed(&store, &RecorderStore::changed);
    test::runTask(store.stopRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(store.error(), "The recording could not be finished: disk full.");
    EXPECT_FALSE(store.savedPath().has_value());
    EXPECT_EQ(changed.count(), 2) << "once on saving, once on idle";
}

// A stop that fails (a full disk) after the host kept what it wrote: the movie gets its sidecar
// with the take's marks, the card shows it, and the error still says what went wrong.
TEST_F(RecorderStoreTest, FailedStopKeepsTheMovieTheHostCanStillRead) {
    startTake();
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    advance(4000ms);
    answerPause(3990);
    // Pause and resume at the host's 3990 ms: one cut, so the sidecar's order has two segments.
    test::runTask(store.pauseToggle());
    test::runTask(store.pauseToggle());
    host.fail("stop", "cannot write to the movie: No space left on device");
    host.answer("probeMovie",
                ChannelMap{{"durationMs", 15000}, {"width", 640}, {"height", 360}, {"ours", true}});
    test::runTask(store.stopRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(store.error(),
"The disk is full \u2014 the take was saved up to 0:15.");
    // The probe is sent with the path the take's start sent.
    EXPECT_EQ(host.lastArguments("probeMovie"), ChannelValue(ChannelMap{{"path", movie}}));
    ASSERT_EQ(store.savedPath(), movie);
    const Sidecar sidecar = readSidecarFile(sidecarPathFor(movie));
    EXPECT_EQ(sidecar.durationMs, 15000);
    EXPECT_EQ(sidecar.order, (std::vector<std::string>{"seg_01", "seg_02"})) << "cut at the pause";

    // Nothing of ours to keep: no card, and no sidecar for a stranger's file.
    const ChannelValue probes[] = {
        ChannelMap{{"durationMs", 15000}, {"width", 640}, {"height", 360}, {"ours", false}},
        ChannelMap{{"durationMs", 0}, {"width", 640}, {"height", 360}, {"ours", true}},
    };
    // A movie that is not ours, or one with zero length, gives no card and no sidecar. The error
    // is still set.
    for (const ChannelValue& probe : probes) {
        test::runTask(store.startRecording());
        const std::string next = host.lastArguments("start").asMap().find("path")->asString();
        host.answer("probeMovie", probe);
        test::runTask(store.stopRecording());
        EXPECT_FALSE(store.savedPath().has_value());
        EXPECT_FALSE(fs::exists(sidecarPathFor(next)));
        EXPECT_TRUE(store.error().has_value());
    }
}

// The host answers a scrap but keeps no note of it, so the app puts the span it answered into the
// take's journal for a recovery after a kill: once the host has made the journal, and never by
// making one itself. Whatever way the
// take ends with its sidecar (here a stop the full disk failed), the journal then goes.
TEST_F(RecorderStoreTest, ScrapsGoIntoTheJournalAndTheJournalGoesWithTheSidecar) {
    startTake();
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    const std::string journal = movie + ".journal";
    advance(25s);
    answerScrap({14970, 24970});
    test::runTask(store.scrapLast10());
    EXPECT_FALSE(fs::exists(journal)) << "the host has not made it yet";

    // The host makes it with its first fragment; the next tick adds what was waiting.
    replaceFileAtomically(movie, "movie");
    // Stands in for the host's own journal: a header line and a pause line. The store adds only
    // scrap lines after them.
    replaceFileAtomically(journal, "{\"journal\":1}\n{\"pause\":24970}\n");
    answerPause(24970);
    test::runTask(store.pauseToggle());
    test::runTask(store.pauseToggle());
    // This tick finds the journal and appends the first scrap that was waiting. The second scrap
    // is then appended right after.
    store.onTick();
    advance(5s);
    answerScrap({19955, 29955});
    test::runTask(store.scrapLast10());
    EXPECT_EQ(readFile(journal),
              "{\"journal\":1}\n{\"pause\":24970}\n"
              "{\"scrap\":{\"fromMs\":14970,\"toMs\":24970}}\n"
              "{\"scrap\":{\"fromMs\":19955,\"toMs\":29955}}\n");

    // Ends the take through the failed-stop path. A probe that accepts the movie still leads to a
    // sidecar and the journal's removal.
    host.fail("stop", "cannot write to the movie: No space left on device");
    host.answer("probeMovie",
                ChannelMap{{"durationMs", 30000}, {"width", 640}, {"height", 360}, {"ours", true}});
    test::runTask(store.stopRecording());
    ASSERT_EQ(store.savedPath(), movie);
    EXPECT_TRUE(fs::exists(sidecarPathFor(movie)));
    EXPECT_FALSE(fs::exists(journal));
}

// What the host reports during a take: a notice for a moment, a line kept for the saved card, and
// for a fatal fault the same end as a stop.
TEST_F(RecorderStoreTest, CaptureErrorsShowAndAreKeptForTheCard) {
    // A 30 ms notice time lets the test wait on the real timer instead of the fake clock.
    store.setErrorNoticeDuration(30ms);
    startTake();
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    QSignalSpy changed(&store, &RecorderStore::changed);
    test::runTask(host.callApp("captureError", ChannelMap{{"source", "microphone"},
                                                          {"message", "The microphone stopped."},
                                                          {"fatal", false}}));
    EXPECT_EQ(store.phase(), RecorderPhase::recording) << "the take goes on with what works";
    EXPECT_EQ(store.notice(), "The microphone stopped.");
    EXPECT_EQ(store.lost(), std::vector<std::string>{"The microphone stopped."});
    // The next change signal is the timer clearing the notice.
    ASSERT_TRUE(changed.wait(5000)) << "the notice goes after its time";
    EXPECT_FALSE(store.notice().has_value());

    // The same fault again is listed once; a scrap's notice is not taken down by the timer.
    test::runTask(host.callApp("captureError", ChannelMap{{"source", "microphone"},
                                                          {"message", "The microphone stopped."},
                                                          {"fatal", false}}));
    advance(12000ms);
    // The repeated report shows its notice again, with a timer set. The scrap's notice that
    // replaces it has none.
    EXPECT_TRUE(store.noticeExpires());
    answerScrap({1990, 11990});
    test::runTask(store.scrapLast10());
    EXPECT_FALSE(store.noticeExpires());
    EXPECT_EQ(store.notice(), "Scrapped 10s \u2014 restorable in the storyboard");
    EXPECT_EQ(store.lost().size(), 1u);

    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 12000}, {"width", 2}, {"height", 2}});
    test::runTask(host.callApp(
        "captureError",
        ChannelMap{{"source", "disk"}, {"message", "The disk is full."}, {"fatal", true}}));
    // The fatal report starts the stop on its own, so the test waits for idle instead of awaiting
    // a task.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.phase() == RecorderPhase::idle; }, 5000));
    EXPECT_EQ(host.count("stop"), 1) << "a fatal fault stops the take as the user would";
    EXPECT_EQ(store.savedPath(), movie);
    EXPECT_TRUE(fs::exists(sidecarPathFor(movie)));
    EXPECT_EQ(store.lost(),
              (std::vector<std::string>{"The microphone stopped.", "The disk is full."}));

    // Outside a take a report changes nothing; the next take starts with an empty list.
    test::runTask(host.callApp(
        "captureError", ChannelMap{{"source", "video"}, {"message", "late"}, {"fatal", true}}));
    // Outside a take, the lost list keeps what the last take collected and no stop is sent.
    EXPECT_EQ(store.lost().size(), 2u);
    EXPECT_EQ(host.count("stop"), 1);
    test::runTask(store.startRecording());
    EXPECT_TRUE(store.lost().empty());
}

// finishTake does nothing in idle, stops a recording take, waits for a stop already in flight
// instead of sending another, and, when a start is pending, waits for it and then stops that take.
// The stop counts go 0, 1, 2, 3.
TEST_F(RecorderStoreTest, FinishTakeStopsWaitsOrReturns) {
    initIdle();
    test::runTask(store.finishTake());
    EXPECT_EQ(host.count("stop"), 0) << "no take: nothing to finish";

    test::runTask(store.startRecording());
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    // This stop answer is reused by all three later stops, since each start is at the same second
    // and the path is echoed.
    host.answer("stop",
                ChannelMap{{"path", movie}, {"durationMs", 1000}, {"width", 2}, {"height", 2}});
    test::runTask(store.finishTake());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_TRUE(fs::exists(sidecarPathFor(movie)));

    // A stop already under way is waited for, not repeated.
    test::runTask(store.startRecording());
    test::ReplyGate& held = host.hold("stop");
    // The returned task is dropped; the stop still reaches the host and sets saving.
    store.stopRecording();
    ASSERT_EQ(store.phase(), RecorderPhase::saving);
    bool finished = false;
    auto finishing = [](RecorderStore& recorder, bool& done) -> QCoro::Task<void> {
        co_await recorder.finishTake();
        done = true;
    }(store, finished);
    // One pass of the event loop with the stop held: finishTake must still be waiting.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(host.count("stop"), 2);

    // A start still on its way becomes a take, and that take is stopped too.
    test::ReplyGate& starting = host.hold("start");
    // The start is held unanswered, so finishTake is called before any take exists.
    store.startRecording();
    finished = false;
    auto whileStarting = [](RecorderStore& recorder, bool& done) -> QCoro::Task<void> {
        co_await recorder.finishTake();
        done = true;
    }(store, finished);
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    starting.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(host.count("stop"), 3);
}

// The stop names a file in a folder that does not exist, so the sidecar cannot be written. The
// store ends idle with no card and an error that includes the path.
TEST_F(RecorderStoreTest, SidecarThatCannotBeWrittenLeavesTheMovieWithoutACard) {
    startTake();
    host.answer("stop", ChannelMap{{"path", home.path() + "/no/such/folder/take.mp4"},
                                   {"durationMs", 1000},
                                   {"width", 2},
                                   {"height", 2}});
    test::runTask(store.stopRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    ASSERT_TRUE(store.error().has_value());
    EXPECT_NE(store.error()->find("no/such/folder"), std::string::npos);
    EXPECT_FALSE(store.savedPath().has_value());
}

// The marks are the movie positions the host answered, which run behind the wall clock here (as
// a busy machine's movie does): the sidecar cuts the movie where the host paused and scrapped.
TEST_F(RecorderStoreTest, FirstSidecarCutsAtTheHostsMoviePositionsNotTheWallClock) {
    initIdle();
    // Index 1 is the window, so capture is "window" in the sidecar.
    store.select(store.sources()[1]);  // the window
    test::runTask(store.startRecording());
    const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
    advance(20000ms);
    answerPause(19950);
    test::runTask(store.pauseToggle());
    advance(7000ms);
    test::runTask(store.pauseToggle());
    advance(35000ms);  // 55000 on the wall clock
    answerScrap({44880, 54880});
    test::runTask(store.scrapLast10());
    advance(5000ms);
    host.answer(
        "stop",
        ChannelMap{{"path", movie}, {"durationMs", 59930}, {"width", 1280}, {"height", 720}});
    // Sets the stop's time. The fixed start plus 67.123456 s is 09:06:14.123456, written as
    // createdAt with microseconds and a Z suffix.
    setClock(67123456us);
    test::runTask(store.stopRecording());
    ASSERT_EQ(store.savedPath(), movie);

    // The sidecar's name is the movie's stem with ".showfile.json".
    const std::string sidecarPath = moviesDir() + "/Brimloft 2025-02-03 at 09.05.07.showfile.json";
    const auto segment = [](const char* id, int in, int out, const char* state) {
        return Json{{"id", id},
                    {"sourceInMs", in},
                    {"sourceOutMs", out},
                    {"state", state},
                    {"title", nullptr}};
    };
    // ordered_json keeps insertion order, and the file is compared as text dumped with indent 2,
    // so keys must be built in the order the store writes them.
    Json expected = Json::object();
    expected["specVersion"] = "0.1";
    expected["generator"] = "brimloft/0.1.0";
    // The media file name is relative to the sidecar's folder.
    expected["media"] =
        Json{{"file", "Brimloft 2025-02-03 at 09.05.07.mp4"}, {"durationMs", 59930}};
    expected["segments"] = Json::array(
        {segment("seg_01", 0, 19950, "kept"), segment("seg_02", 19950, 44880, "kept"),
         segment("seg_03", 44880, 54880, "deleted"), segment("seg_04", 54880, 59930, "kept")});
    expected["order"] = Json::array({"seg_01", "seg_02", "seg_04"});
    expected["transcript"] = Json{{"cues", Json::array()}};
    expected["chapters"] = Json::array();
    expected["ai"] = Json{{"title", nullptr}};
    expected["createdAt"] = "2025-02-03T09:06:14.123456Z";
    expected["recording"] = Json{
        {"capture", "window"},
        {"video", Json{{"width", 1280}, {"height", 720}}},
        {"pauses", Json::array({Json{{"atMs", 19950}}})},
        {"scraps",
         Json::array({Json{{"fromMs", 44880}, {"toMs", 54880}, {"reason", "scrap-last-10"}}})}};
    EXPECT_EQ(readFile(sidecarPath), expected.dump(2));
}

// During a held stop, the selection changes or is cleared. The sidecar still records "display",
// the kind of source the take started with.
TEST_F(RecorderStoreTest, TheTakeRecordsTheSourceItStartedWith) {
    // A display take; while its stop is held, the user picks a window, or the sources vanish.
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"a window picked while saving",
         [&] { store.select(CaptureSource{"window", 77, "Terminal", std::nullopt}); }},
        {"the selection cleared while saving",
         [&] {
             host.answer("listSources", ChannelList{});
             test::runTask(store.refreshSources());
             ASSERT_FALSE(store.selected().has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.answer("listSources", ChannelList{kDisplay, kWindow});
        initIdle();
        store.select(CaptureSource{"display", 1, "Display 1", std::nullopt});
        test::runTask(store.startRecording());
        ASSERT_EQ(store.phase(), RecorderPhase::recording);
        const std::string movie = host.lastArguments("start").asMap().find("path")->asString();
        host.answer("stop",
                    ChannelMap{{"path", movie}, {"durationMs", 900}, {"width", 2}, {"height", 2}});
        // Counted before the stop because each case adds one stop to the total.
        test::ReplyGate& held = host.hold("stop");
        const int stops = host.count("stop");
        // Started detached so the test can act while the stop is held.
        startDetached(store.stopRecording());
        settleUntil(host, "stop", stops + 1);
        ASSERT_EQ(store.phase(), RecorderPhase::saving);
        c.meanwhile();
        held.release();
        ASSERT_TRUE(test::settle([&] { return store.phase() == RecorderPhase::idle; }));
        const Json document = Json::parse(readFile(sidecarPathFor(movie)));
        EXPECT_EQ(document["recording"]["capture"], "display");
        // Removing both files leaves the folder as the next case found it, so its take gets the
        // same name.
        fs::remove(sidecarPathFor(movie));
        fs::remove(movie);
    }
}

// Turning the camera square on asks for the right each time until it is granted. A denial sets an
// error and sends no overlay call. Turning off never asks and clears the error. A failed overlay
// call keeps the old state and names the host's reason.
TEST_F(RecorderStoreTest, CameraSquareAsksForTheRightOnceAndOnlyWhenTurningOn) {
    initIdle();
    host.answer("requestCameraPermission", false);
    test::runTask(store.toggleCamera(true));
    EXPECT_EQ(store.error(), "Camera permission not granted.");
    EXPECT_FALSE(store.cameraOverlayOn());
    EXPECT_EQ(host.count("cameraOverlay"), 0);

    test::runTask(store.toggleCamera(false));
    EXPECT_EQ(host.count("requestCameraPermission"), 1) << "turning off never asks";
    EXPECT_FALSE(store.error().has_value());

    host.answer("requestCameraPermission", true);
    test::runTask(store.toggleCamera(true));
    EXPECT_TRUE(store.cameraOverlayOn());
    EXPECT_EQ(host.lastArguments("cameraOverlay"), ChannelValue(ChannelMap{{"on", true}}));
    // The right is already granted, so this turn-on skips the request and the count stays at two.
    test::runTask(store.toggleCamera(true));
    EXPECT_EQ(host.count("requestCameraPermission"), 2) << "a granted right is not asked again";

    host.fail("cameraOverlay", "no camera");
    test::runTask(store.toggleCamera(false));
    EXPECT_TRUE(store.cameraOverlayOn());
    EXPECT_EQ(store.error(), "The camera square cannot be shown: no camera.");
}

// The mic request turns the switch on when granted. requestPermissions asks for screen, then mic,
// and lists sources only once the screen is granted, which moves the phase to idle.
TEST_F(RecorderStoreTest, MicrophoneAccessAndPermissionRequests) {
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
    test::runTask(store.init());
    store.toggleMic(false);
    host.answer("requestMicPermission", true);
    test::runTask(store.requestMicAccess());
    EXPECT_TRUE(store.micGranted());
    EXPECT_TRUE(store.micOn()) << "a granted right turns the switch on";

    // Clears earlier calls so the order check covers only the two requestPermissions rounds.
    host.clearCalls();
    host.answer("requestScreenPermission", false);
    test::runTask(store.requestPermissions());
    EXPECT_EQ(store.phase(), RecorderPhase::needsPermission);
    host.answer("requestScreenPermission", true);
    test::runTask(store.requestPermissions());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(host.methods(),
              (std::vector<std::string>{"requestScreenPermission", "requestMicPermission",
                                        "requestScreenPermission", "requestMicPermission",
                                        "listSources"}));
}

// Each step of requestPermissions is failed in turn. Each time the store keeps needsPermission,
// catches the failure, sets one method-specific message, and emits exactly one change.
// screenGranted shows how far the steps got.
TEST_F(RecorderStoreTest, FailedRequestsReachTheMessage) {
    host.answer("permissions", ChannelMap{{"screen", false}, {"mic", false}});
    test::runTask(store.init());
    // The expected message: a phrase chosen by which call failed, then ": portal gone.".
    const auto failed = [](const std::string& method) -> std::string {
        const std::string doing = method == "listSources"
                                      ? "The screens and windows to record cannot be listed"
                                  : method == "selectRegion" ? "The region cannot be chosen"
                                                             : "Brimloft could not ask for access";
        return doing + ": portal gone.";
    };
    // Each step of the permission request that can fail; the walkthrough stays with the reason.
    const struct {
        const char* method;
        bool screenGranted;
    } steps[] = {
        {"requestScreenPermission", false},
        {"requestMicPermission", true},
        {"listSources", true},
    };
    // Each step re-scripts all three answers and then fails only its own method, so earlier steps
    // succeed.
    for (const auto& step : steps) {
        host.answer("requestScreenPermission", true);
        host.answer("requestMicPermission", true);
        host.answer("listSources", ChannelList{kDisplay});
        host.fail(step.method, "portal gone");
        QSignalSpy changed(&store, &RecorderStore::changed);
        EXPECT_NO_THROW(test::runTask(store.requestPermissions())) << step.method;
        EXPECT_EQ(store.error(), failed(step.method));
        EXPECT_EQ(store.phase(), RecorderPhase::needsPermission) << step.method;
        EXPECT_EQ(store.screenGranted(), step.screenGranted) << step.method;
        EXPECT_EQ(changed.count(), 1) << step.method;
    }
    // The last step left listSources failing; scripting it again lets the full request reach idle.
    host.answer("listSources", ChannelList{kDisplay});
    test::runTask(store.requestPermissions());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_FALSE(store.error().has_value()) << "a request that works takes the message away";

    // The microphone's own request and the region pick say so too, and change nothing else.
    host.answer("requestMicPermission", false);
    test::runTask(store.requestMicAccess());
    host.fail("requestMicPermission", "portal gone");
    EXPECT_NO_THROW(test::runTask(store.requestMicAccess()));
    EXPECT_EQ(store.error(), failed("requestMicPermission"));
    EXPECT_FALSE(store.micGranted());

    // A failed region pick keeps the display selected. A null answer counts as a cancel: it clears
    // the error and keeps the selection.
    host.fail("selectRegion", "portal gone");
    EXPECT_NO_THROW(test::runTask(store.pickRegion()));
    EXPECT_EQ(store.error(), failed("selectRegion"));
    EXPECT_EQ(store.selected()->kind, "display");
    host.answer("selectRegion", ChannelValue());
    test::runTask(store.pickRegion());
    EXPECT_FALSE(store.error().has_value());
    EXPECT_EQ(store.selected()->kind, "display") << "a cancel keeps the selection";
}

// On Wayland each start sends the desktop's token for its source kind and keeps the one the
// desktop answers with in its place; X11 sends none and keeps none.
TEST_F(RecorderStoreTest, RestoreTokensFollowEachStartPerSourceKindOnWaylandOnly) {
    // Scripts the start reply, runs a whole take, and returns the arguments the start sent. The
    // clock moves a second after each take so names differ.
    const auto takeWith = [&](const ChannelValue& reply) {
        host.answer("start", reply);
        test::runTask(store.startRecording());
        EXPECT_EQ(store.phase(), RecorderPhase::recording);
        const ChannelValue start = host.lastArguments("start");
        host.answer("stop", ChannelMap{{"path", start.asMap().find("path")->asString()},
                                       {"durationMs", 1000},
                                       {"width", 2},
                                       {"height", 2}});
        test::runTask(store.stopRecording());
        advance(1s);
        return start;
    };
    // Returns the restoreToken the start sent, or none when the key is missing.
    const auto sentToken = [](const ChannelValue& start) -> std::optional<std::string> {
        const ChannelValue* token = start.asMap().find("restoreToken");
        return token != nullptr ? std::optional(token->asString()) : std::nullopt;
    };

    // Without a displayServer entry the store does not treat it as Wayland. Start sends no token
    // and no cameraCorner, and the token in the reply is not stored.
    initIdle();
    ChannelValue start = takeWith(ChannelMap{{"restoreToken", "x11-never-kept"}});
    EXPECT_EQ(sentToken(start), std::nullopt);
    EXPECT_EQ(start.asMap().find("cameraCorner"), nullptr);
    EXPECT_EQ(prefs.restoreToken("display"), std::nullopt);

    host.answer("permissions",
                ChannelMap{{"screen", true}, {"mic", true}, {"displayServer", "wayland"}});
    test::runTask(store.init());
    ASSERT_TRUE(store.wayland());
    prefs.setCameraCorner("topLeft");
    // The first Wayland display take sends no token (none is stored yet) and stores "d-1" from the
    // reply, then sends it on the next take.
    start = takeWith(ChannelMap{{"restoreToken", "d-1"}});
    EXPECT_EQ(sentToken(start), std::nullopt) << "the first take asks";
    EXPECT_EQ(start.asMap().find("cameraCorner")->asString(), "topLeft");
    EXPECT_EQ(prefs.restoreToken("display"), "d-1");

    start = takeWith(ChannelMap{{"restoreToken", "d-2"}});
    EXPECT_EQ(sentToken(start), "d-1");
    EXPECT_EQ(prefs.restoreToken("display"), "d-2") << "replaced after each start";

    // Tokens are kept per source kind. A window take sends none and stores its own, leaving the
    // display's token alone.
    store.select(store.sources()[1]);
    start = takeWith(ChannelMap{{"restoreToken", "w-1"}});
    EXPECT_EQ(sentToken(start), std::nullopt) << "a window has a token of its own";
    EXPECT_EQ(prefs.restoreToken("window"), "w-1");
    EXPECT_EQ(prefs.restoreToken("display"), "d-2");

    store.select(store.sources()[0]);
    // An empty start reply clears the display token that was just sent.
    start = takeWith(ChannelValue());
    EXPECT_EQ(sentToken(start), "d-2");
    EXPECT_EQ(prefs.restoreToken("display"), std::nullopt)
        << "a start that gives no token forgets the used one";
}

// A dialog the user closed is no failure: the message says what happened and the palette stays
// ready for the next start.
TEST_F(RecorderStoreTest, CancelledSharingDialogSaysSoAndStaysReady) {
    host.answer("permissions",
                ChannelMap{{"screen", true}, {"mic", true}, {"displayServer", "wayland"}});
    initIdle();
    const std::string cancelled = "Recording was cancelled in the sharing dialog";
    host.fail("start", "sharing cancelled");
    test::runTask(store.startRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::idle);
    EXPECT_EQ(store.error(), cancelled);

    host.fail("selectRegion", "sharing cancelled");
    test::runTask(store.pickRegion());
    EXPECT_EQ(store.error(), cancelled);
    EXPECT_EQ(store.selected()->kind, "display");

    host.fail("chooseSource", "sharing cancelled");
    test::runTask(store.changeSource());
    EXPECT_EQ(store.error(), cancelled);

    host.fail("start", "the portal refused the start");
    test::runTask(store.startRecording());
    EXPECT_EQ(store.error(), "The recording could not start: the portal refused the start.");

    host.answer("start", {});
    test::runTask(store.startRecording());
    EXPECT_EQ(store.phase(), RecorderPhase::recording);
    EXPECT_FALSE(store.error().has_value());
}

// "Change…" asks the desktop's dialog without a token and keeps the new one; a region is dragged
// again, on the display the dialog shares.
TEST_F(RecorderStoreTest, ChangeAsksTheDesktopAgainForTheSelectedKind) {
    host.answer("permissions",
                ChannelMap{{"screen", true}, {"mic", true}, {"displayServer", "wayland"}});
    initIdle();
    // A stored token that changeSource must not send.
    prefs.setRestoreToken("display", "d-old");
    host.answer("chooseSource", ChannelMap{{"restoreToken", "d-new"}});
    test::runTask(store.changeSource());
    EXPECT_FALSE(store.error().has_value());
    const ChannelValue choose = host.lastArguments("chooseSource");
    EXPECT_EQ(choose.asMap().find("kind")->asString(), "display");
    EXPECT_EQ(choose.asMap().find("restoreToken"), nullptr);
    EXPECT_EQ(prefs.restoreToken("display"), "d-new");

    host.answer("selectRegion", ChannelMap{{"x", 10},
                                           {"y", 20},
                                           {"w", 640},
                                           {"h", 360},
                                           {"displayId", 0},
                                           {"restoreToken", "r-1"}});
    // The pick selects a region and stores its token under "region".
    test::runTask(store.pickRegion());
    ASSERT_EQ(store.selected()->kind, "region");
    EXPECT_EQ(prefs.restoreToken("region"), "r-1");
    test::runTask(store.pickRegion());
    EXPECT_EQ(host.lastArguments("selectRegion").asMap().find("restoreToken")->asString(), "r-1")
        << "the next region lies on the display shared before";

    host.answer(
        "selectRegion",
        ChannelMap{
            {"x", 0}, {"y", 0}, {"w", 320}, {"h", 200}, {"displayId", 0}, {"restoreToken", "r-2"}});
    // With a region selected, changeSource runs selectRegion with a null argument and does not
    // call chooseSource again (the count stays one).
    test::runTask(store.changeSource());
    EXPECT_TRUE(host.lastArguments("selectRegion").isNull()) << "Change asks which display";
    EXPECT_EQ(store.selected()->rect->w, 320);
    EXPECT_EQ(prefs.restoreToken("region"), "r-2");
    EXPECT_EQ(host.count("chooseSource"), 1);
}

// Without HOME and XDG_CONFIG_HOME, the default folder is relative to the working directory.
TEST(RecorderStoreHomeTest, UnsetHomeRecordsUnderTheWorkingDirectory) {
    // Built before the ScopedEnv guards, so its own environment change is set up first and undone
    // last, after theirs.
    test::TempHome restore;
    const test::ScopedEnv home("HOME", std::nullopt);
    const test::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ChannelMessenger messenger;
    MethodChannelCapture capture(messenger);
    PrefsStore prefs;
    // Built with three arguments: the clock is left to its default, and this test never moves it.
    RecorderStore store(capture, prefs, [] {});
    EXPECT_EQ(store.recordingsFolder(), "./Videos/Brimloft");
}

}  // namespace
}  // namespace brimloft
