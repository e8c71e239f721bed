/*
 * Tests the storyboard editor screen from the outside, in a real widget tree. The fixture writes a
 * sidecar JSON into a temporary folder and builds a StoryboardStore over a ChannelMessenger. Two
 * scripted hosts answer on that messenger: one for the app's methods (thumbnails, silences,
 * transcription, export) and one on the player channel. It then places a StoryboardScreen in a
 * themed window. Tests drive the screen with key events, mouse clicks, direct store calls and
 * calls coming from the host side. They check widgets, the store's session, the recorded host
 * calls and the sidecar read back from disk. The free tests check the text and position helpers,
 * and that installed fonts cover the glyphs the screen draws.
 */
#include "storyboard/ui/storyboard_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroSignal>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ai_keys/ai_key_store.h"
#include "app_theme/theme.h"
#include "base/files.h"
#include "base/start_detached.h"
#include "base/time_text.h"
#include "core/extension_records.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/error_line.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ai/transport.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/sidecars.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using namespace storyboard_views;

using test::freshTake;
using test::seg;
using test::settle;

// Three kept pieces A (0-2000), B (2000-5000), C (5000-9000) and a deleted one D (70000-80000).
Sidecar threePieces() {
    // The kept cut runs 2000 + 3000 + 4000 = 9000 ms. D lies outside `order`, so it counts only as
    // deleted, far past the kept pieces in the 80000 ms take.
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = "Take.mp4",
                    .durationMs = 80000,
                    .segments = {seg("A", 0, 2000), seg("B", 2000, 5000), seg("C", 5000, 9000),
                                 seg("D", 70000, 80000, "deleted")},
                    .order = {"A", "B", "C"}};
    // Gives B the title "Intro", so the card and chip tests can tell a titled piece from an
    // untitled one, which falls back to "Segment n".
    sidecar.segments[1].title = "Intro";
    return sidecar;
}

// Ids of the kept segments in cut order. Tests compare order with it, and an empty cut gives an
// empty vector.
std::vector<std::string> cutIds(const StoryboardStore& store) {
    std::vector<std::string> ids;
    for (const Segment* segment : store.session().storyboard().kept()) {
        ids.push_back(segment->id);
    }
    return ids;
}

// A window, a store and a screen per test. Tests that loop over cases call open() again for each
// case and delete the screen first, so only one screen stands in the layout at a time.
class StoryboardScreenTest : public ::testing::Test {
  protected:
    // Gives every player method an empty reply, so load, seek, play, pause and stop complete.
    // Every thumbnail request returns the same red PNG. The window is margin-free, so the screen
    // fills it, and the light theme is installed so colour lookups through ThemeScope resolve.
    StoryboardScreenTest() {
        for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
            player.answer(method, {});
        }
        // The lambda reads `frame` at call time, so changing that member would change every later
        // thumbnail reply.
        host.on("thumbnail", [this](const ChannelValue&) -> ChannelValue { return frame; });
        window.resize(1100, 740);
        // The layout is created with the window as parent. open() adds each new screen to it.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    }

    // Opens the editor on `sidecar`, with every later operation present unless told otherwise.
    void open(const Sidecar& sidecar, bool withOperations = true) {
        // The sidecar must be on disk before load(), which reads it from `path`. Writing it again
        // in each loop case also resets the file between cases.
        writeSidecarFile(path, sidecar);
        store = StoryboardStore::create(capture, path.string(),
                                        std::make_unique<MethodChannelPlayer>(messenger));
        store->load();
        // The close action only counts calls, so ClosingStopsThePlayer can check that the back
        // button reached it exactly once.
        StoryboardActions actions{.close = [this] { ++closed; }};
        // With withOperations false, transcribe, previewCut, aiAssist and handOff stay unset, and
        // the screen shows their buttons disabled.
        if (withOperations) {
            actions.transcribe = [] {};
            actions.previewCut = [] {};
            actions.aiAssist = {.keys = &keys};
            actions.handOff = [] {};
        }
        // The AI assist reads its key through `keys`, which lives in the test folder.
        screen = new StoryboardScreen(store, std::move(actions));
        window.layout()->addWidget(screen);
        window.show();
        // ASSERT here only ends open() itself. Test bodies keep running after a failure, so the
        // check mainly guards against a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Delivers a key press straight to the screen through sendEvent, so it does not depend on
    // focus and is handled before the call returns. No release event follows.
    void key(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             bool autoRepeat = false) {
        // The text is empty and only key, modifiers and the repeat flag are set. With `autoRepeat`
        // a test can present the press as part of a held key.
        QKeyEvent press(QEvent::KeyPress, code, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(screen, &press);
    }

    // Members are built in declaration order, which these initialisers rely on. `folder` comes
    // before `path` and `keys`, which use it, and `messenger` comes before the hosts and
    // `capture`, which take it.
    test::TempFolder folder;
    fs::path path = folder.file("Take.showfile.json");
    FileAiKeyStore keys{folder.file("anthropic.key")};
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    // The player's scripted host listens on kPlayerChannel, apart from the app host, so its call
    // list holds only player traffic.
    test::ScriptedHost player{messenger, kPlayerChannel};
    MethodChannelCapture capture{messenger};
    // A 64×36 picture of one colour, (200, 40, 40). The preview test finds this colour in the
    // middle of the shown frame.
    QByteArray frame = test::solidPng({64, 36}, QColor(200, 40, 40));
    std::shared_ptr<StoryboardStore> store;
    QWidget window;
    StoryboardScreen* screen = nullptr;
    // Incremented by the close action.
    int closed = 0;
};

// ---- Time texts and marks ----

TEST(TimelineTextTest, StretchLengths) {
    // Under 950 ms the length reads in tenths and never below 0.1 s (0 and 40 both read "0.1 s").
    // From 950 it reads whole seconds with halves going up (1499 → "1 s", 1500 → "2 s"). From
    // 59500 it reads m:ss, and the minutes go past 60 rather than rolling over (3723000 →
    // "62:03").
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.1 s"},   {40, "0.1 s"},  {400, "0.4 s"}, {949, "0.9 s"},  {950, "1 s"},
        {1499, "1 s"},  {1500, "2 s"},  {10000, "10 s"}, {59499, "59 s"}, {59500, "1:00"},
        {75000, "1:15"}, {3723000, "62:03"},
    };
    for (const auto& [ms, text] : cases) {
        // Streaming `ms` into the failure message shows which input failed.
        EXPECT_EQ(stretchLength(ms), text) << ms;
    }
}

// A deleted chip reads "start–end · length" with rounded clock times. For example, 4600–15400
// reads 0:05–0:15 and 10800 ms reads "11 s". A title takes precedence, and a segment lying wholly
// inside one scrap range reads "Scrap".
TEST(TimelineTextTest, ADeletedChipSaysWhatWasDeletedNeverItsId) {
    const std::vector<ScrapRange> scraps = {{20000, 30000}, {50000, 60000}};
    struct Case {
        Segment segment;
        const char* text;
    };
    Segment titled = seg("seg_07", 20000, 30000, "deleted");
    titled.title = "Intro";
    const Case cases[] = {
        {seg("seg_02", 5000, 15000, "deleted"), "0:05\u20130:15 \u00b7 10 s"},
        {seg("seg_02b", 4600, 15400, "deleted"), "0:05\u20130:15 \u00b7 11 s"},
        {seg("seg_03", 61000, 61400, "deleted"), "1:01\u20131:01 \u00b7 0.4 s"},
        {seg("seg_04", 60000, 135000, "deleted"), "1:00\u20132:15 \u00b7 1:15"},
        // Within a scrapped range, whole or split.
        {seg("seg_05", 20000, 30000, "deleted"), "Scrap"},
        {seg("seg_05b", 52000, 60000, "deleted"), "Scrap"},
        // Running past a scrapped range: deleted by hand.
        {seg("seg_06", 25000, 35000, "deleted"), "0:25\u20130:35 \u00b7 10 s"},
        {titled, "Intro"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deletedChipText(c.segment, scraps), c.text) << c.segment.id;
    }
    // The same segment that read "Scrap" above reads as times when the take has no scrap ranges.
    EXPECT_EQ(deletedChipText(seg("seg_05", 20000, 30000, "deleted"), {}),
              "0:20\u20130:30 \u00b7 10 s")
        << "no scraps in the take";
}

// The glyph's x is mark / total × width − 6, so the arrow's point lands on the mark. For example,
// 4000 / 8000 × 800 = 400, minus 6 gives 394, and 1000 / 3000 × 600 = 200, minus 6 gives 194.
TEST(TimelineTextTest, MarkGlyphPositions) {
    struct Case {
        std::int64_t markMs, totalMs;
        double width, x;
    };
    const Case cases[] = {
        {0, 8000, 800, -6},  // the arrow's point on the strip's start
        {4000, 8000, 800, 394},
        {7999, 8000, 800, 793.9},
        {1000, 3000, 600, 194},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(markGlyphX(c.markMs, c.totalMs, c.width), c.x, 1e-9) << c.markMs;
    }
}

// Each glyph passes if any one installed family contains it. The first two are the in and out mark
// arrows checked in MarkGlyphsStandOverTheSlider.
TEST(TimelineTextTest, DebianFontsHoldTheGlyphs) {
    // The buttons and marks draw these; a missing one would show as a box.
    const QFontDatabase::WritingSystem any = QFontDatabase::Any;
    for (const char32_t glyph : {U'\u21e5', U'\u21e4', U'\u2702', U'\u232b', U'\u2192'}) {
        bool found = false;
        // Every family is scanned, and the search stops at the first family that covers the glyph.
        for (const QString& family : QFontDatabase::families(any)) {
            if (QFontMetrics(QFont(family)).inFontUcs4(glyph)) {
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << "no installed font draws U+" << std::hex
                           << static_cast<unsigned>(glyph);
    }
}

// freshTake is one segment of 0–8000. Marks at 0 and 6000 stand at 0 and 0.75 of the strip, each
// shifted 6 px left as markGlyphX does.
TEST_F(StoryboardScreenTest, MarkGlyphsStandOverTheSlider) {
    open(freshTake());
    store->setPlayhead(0);
    store->setMarkIn();
    store->setPlayhead(6000);
    store->setMarkOut();
    MarkStrip* marks = screen->scrubber()->marks();
    // The span between the insets is the part of the strip that maps to the cut's length.
    const double strip = marks->width() - MarkStrip::kLeftInset - MarkStrip::kRightInset;
    const auto glyphs = marks->glyphs();
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].first, QString("\u21e5"));
    EXPECT_NEAR(glyphs[0].second, MarkStrip::kLeftInset - 6, 1e-9);
    EXPECT_EQ(glyphs[1].first, QString("\u21e4"));
    EXPECT_NEAR(glyphs[1].second, MarkStrip::kLeftInset + 0.75 * strip - 6, 1e-9);
    // The strip spans the slider below it.
    ScrubSlider* slider = screen->scrubber()->slider();
    // The slider's left edge lines up with the strip's start. Its width is the strip's span
    // truncated to an int, so a mark and the slider handle at the same time share an x.
    EXPECT_EQ(slider->mapTo(screen, QPoint(0, 0)).x(),
              marks->mapTo(screen, QPoint(MarkStrip::kLeftInset, 0)).x());
    EXPECT_EQ(slider->width(), static_cast<int>(strip));
}

// ---- Enabled rules ----

TEST_F(StoryboardScreenTest, EnabledRulesAtEachState) {
    // The busy states are real operations held on the host (or on the model's reply) until the
    // case has been checked; then they fail and end.
    host.answer("requestSpeechPermission", true);
    // The permission and cancel calls are answered, and export and transcribe are scripted to
    // fail. Each busy operation, once its gate is released, ends with a failure and clears its
    // busy flag.
    host.answer("cancelJobs", {});
    host.fail("export", "stopped by the test");
    host.fail("transcribe", "stopped by the test");
    test::ReplyGate modelGate;
    // The model's HTTP call waits on `modelGate` and then answers 400. This holds the AI assist
    // busy until the case has been checked.
    const kiv::AiClient heldModel(
        kiv::AnthropicMessagesTransport(
            [&modelGate](kiv::AiHttpRequest) -> QCoro::Task<kiv::AiHttpResponse> {
                if (!modelGate.isReleased()) {
                    co_await qCoro(&modelGate, &test::ReplyGate::released);
                }
                co_return kiv::AiHttpResponse{.statusCode = 400, .body = "{}"};
            },
            "key", "http://127.0.0.1:9", "2023-06-01"),
        "test-model", 4096, 0, [](int) -> QCoro::Task<void> { co_return; });
    // The gates held by the current case. They are released and cleared after its checks, so the
    // next case starts with none.
    std::vector<test::ReplyGate*> gates;
    struct Case {
        const char* name;
        std::function<void(StoryboardStore&)> setUp;
        bool transcribe, preview, ai, undo, handOff, snip, deleteSegment;
        const char* handOffLabel;
    };
    // Columns: transcribe, preview, ai, undo, hand off, snip, delete, then the hand-off label. An
    // empty cut turns off preview, hand off, snip and delete, and leaves undo on for the deletion.
    // Exporting turns off preview and hand off and relabels the button. Transcribing and AI busy
    // each turn off the AI button, and transcribing also turns off transcribe. Snip needs an in
    // mark before an out mark.
    const Case cases[] = {
        {"fresh", [](StoryboardStore&) {}, true, true, true, false, true, false, true, "Hand off"},
        {"empty cut", [](StoryboardStore& s) { s.deleteSegment("seg_01"); }, true, false, true,
         true, false, false, false, "Hand off"},
        {"exporting",
         [&](StoryboardStore& s) {
             // The hold is set before the operation starts, so the export call waits on the host
             // and the store stays exporting while the case is checked.
             gates.push_back(&host.hold("export"));
             startDetached(s.previewCut());
         },
         true, false, true, false, false, false, true, "Exporting\u2026"},
        {"transcribing",
         [&](StoryboardStore& s) {
             gates.push_back(&host.hold("transcribe"));
             startDetached(s.transcribe());
         },
         false, true, false, false, true, false, true, "Hand off"},
        {"AI busy",
         [&](StoryboardStore& s) {
             gates.push_back(&modelGate);
             startDetached(s.aiAssist(heldModel));
         },
         true, true, false, false, true, false, true, "Hand off"},
        {"marks in order",
         [](StoryboardStore& s) {
             s.setPlayhead(1000);
             s.setMarkIn();
             s.setPlayhead(3000);
             s.setMarkOut();
         },
         true, true, true, false, true, true, true, "Hand off"},
        {"out set before a later in",
         [](StoryboardStore& s) {
             s.setPlayhead(3000);
             s.setMarkIn();
             s.setPlayhead(1000);
             s.setMarkOut();  // clears the in mark
         },
         true, true, true, false, true, false, true, "Hand off"},
        {"after an edit",
         [](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
         },
         true, true, true, true, true, false, true, "Hand off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the one-segment take with a single cue, because the AI assist
        // needs words to title.
        Sidecar sidecar = freshTake();
        sidecar.cues = {{"seg_01", 500, 1500, "hello"}};  // something for the AI to title
        open(sidecar);
        // The store's temp folder is pointed into the test folder before any case starts an
        // export.
        store->setTempFolder(folder.path());
        c.setUp(*store);
        EXPECT_EQ(screen->transcribeAction()->isEnabled(), c.transcribe);
        EXPECT_EQ(screen->previewAction()->isEnabled(), c.preview);
        EXPECT_EQ(screen->aiAction()->isEnabled(), c.ai);
        EXPECT_EQ(screen->undoAction()->isEnabled(), c.undo);
        // Show deleted is enabled in every state.
        EXPECT_TRUE(screen->deletedAction()->isEnabled());
        EXPECT_EQ(screen->handOffAction()->isEnabled(), c.handOff);
        EXPECT_EQ(screen->handOffAction()->text(), QString(c.handOffLabel));
        EXPECT_EQ(screen->trimBar()->snip()->isEnabled(), c.snip);
        EXPECT_EQ(screen->trimBar()->deleteSegment()->isEnabled(), c.deleteSegment);
        // Every trim button except snip and delete is expected enabled in every state.
        for (QPushButton* button : screen->trimBar()->buttons()) {
            if (button != screen->trimBar()->snip() &&
                button != screen->trimBar()->deleteSegment()) {
                EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
            }
        }
        // Releasing the gates lets the held operations fail. settle then waits until no operation
        // is busy, so no coroutine from this case outlives its screen.
        for (test::ReplyGate* gate : gates) {
            gate->release();
        }
        gates.clear();
        ASSERT_TRUE(settle([&] {
            return !store->exporting() && !store->transcribing() && !store->aiBusy();
        }));
        delete screen;
    }
}

// With no operation callbacks given, the four buttons are disabled even in an idle state. Show
// deleted needs no callback and stays enabled.
TEST_F(StoryboardScreenTest, OperationsNotYetPresentShowDisabled) {
    open(freshTake(), /*withOperations=*/false);
    EXPECT_FALSE(screen->transcribeAction()->isEnabled());
    EXPECT_FALSE(screen->previewAction()->isEnabled());
    EXPECT_FALSE(screen->aiAction()->isEnabled());
    EXPECT_FALSE(screen->handOffAction()->isEnabled());
    EXPECT_TRUE(screen->deletedAction()->isEnabled());
}

// With no AI title, the title bar shows the sidecar's file name.
TEST_F(StoryboardScreenTest, TitleAndTooltipsFollowTheSidecar) {
    open(freshTake());
    EXPECT_EQ(screen->titleBar()->title(), "Take.mp4");
    EXPECT_EQ(screen->transcribeAction()->toolTip(),
              "Transcribe on this computer (audio never leaves it)");
    EXPECT_EQ(screen->previewAction()->toolTip(), "Preview the cut (opens in your movie player)");
    EXPECT_EQ(screen->undoAction()->toolTip(), "Undo (Ctrl+Z)");
    EXPECT_EQ(screen->deletedAction()->toolTip(), "Show deleted segments");
    EXPECT_EQ(screen->scrubber()->playButton()->toolTip(), "Play (space)");

    // A transcript and a title written by another run of the operations, read back in.
    Sidecar titled = freshTake();
    titled.aiTitle = "A short talk";
    titled.cues = {{"seg_01", 500, 1500, "hello"}};
    // The sidecar is rewritten and reloaded into the same store, and the screen updates from the
    // store without being rebuilt.
    writeSidecarFile(path, titled);
    store->load();
    // Toggling show deleted flips that button's tooltip from "Show" to "Hide".
    store->toggleShowDeleted();
    EXPECT_EQ(screen->titleBar()->title(), "A short talk");
    EXPECT_EQ(screen->transcribeAction()->toolTip(), "Re-transcribe");
    EXPECT_EQ(screen->deletedAction()->toolTip(), "Hide deleted segments");
    EXPECT_TRUE(screen->transcript()->isVisible()) << "shown as soon as the first cue exists";
    EXPECT_EQ(screen->transcript()->width(), TranscriptPanel::kWidth);
}

// Deleting the only segment and clearing the order leaves a cut of 0 ms.
TEST_F(StoryboardScreenTest, AnEmptyCutShowsNothingToPlay) {
    Sidecar sidecar = freshTake();
    sidecar.segments[0].state = "deleted";
    sidecar.order.clear();
    open(sidecar);
    ScrubSlider* slider = screen->scrubber()->slider();
    EXPECT_EQ(slider->minimum(), 0);
    // The slider range is 0–1 rather than 0–0 when the cut is empty.
    EXPECT_EQ(slider->maximum(), 1);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(), "0:00");
    EXPECT_EQ(screen->scrubber()->totalLabel()->text(), "0:00");
    // Setting a mark on an empty cut draws no glyph.
    store->setMarkIn();
    EXPECT_TRUE(screen->scrubber()->marks()->glyphs().empty());
    EXPECT_TRUE(screen->filmstrip()->cards().empty());
    key(Qt::Key_Space);
    // Processing queued events first means a deferred call caused by Space would show up in the
    // player's call list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(player.calls().empty()) << "Space does nothing on an empty cut";
}

// A click three quarters along an 8000 ms cut lands near 6000. The tolerance allows 24 px of
// slider travel in ms.
TEST_F(StoryboardScreenTest, ClickingTheSliderScrubsAndSeeksALoadedPlayer) {
    open(freshTake());
    ScrubSlider* slider = screen->scrubber()->slider();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(slider->width() * 3 / 4, slider->height() / 2));
    EXPECT_NEAR(static_cast<double>(store->session().playheadMs()), 6000, 8000.0 * 24 / slider->width());
    // Before anything is loaded, scrubbing moves only the playhead and the label.
    EXPECT_EQ(player.count("seek"), 0) << "nothing loaded: the player is not sought";
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(),
              QString::fromStdString(clockText(store->session().playheadMs())));

    // The first toggle loads and plays, and the second pauses. The player is left loaded, so a
    // later scrub must seek it.
    test::runTask(store->togglePlay());
    test::runTask(store->togglePlay());  // loaded and paused
    player.clearCalls();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(slider->width() / 4, slider->height() / 2));
    ASSERT_TRUE(settle([&] { return player.count("seek") == 1; }));
    // The seek carries the new playhead in `ms`, which sits near 2000 after a click a quarter
    // along.
    EXPECT_EQ(player.lastArguments("seek"), ChannelValue(ChannelMap{{"ms", store->session().playheadMs()}}));
    EXPECT_NEAR(static_cast<double>(store->session().playheadMs()), 2000, 8000.0 * 24 / slider->width());
}

// ---- Keys ----

TEST_F(StoryboardScreenTest, KeysRunTheirOperations) {
    // `cut` lists each kept segment as "id in-out" after the key. The marks are checked only in
    // cases that set one of them.
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<void(StoryboardStore&)> setUp;
        std::vector<std::string> cut;  // "id in-out" after the key
        std::optional<std::int64_t> markIn = std::nullopt;
        std::optional<std::int64_t> markOut = std::nullopt;
    };
    const auto at2500 = [](StoryboardStore& s) { s.setPlayhead(2500); };
    const Case cases[] = {
        {"S splits", Qt::Key_S, Qt::NoModifier, at2500, {"seg_01 0-2500", "seg_01b 2500-8000"}},
        {"Shift+S does not split", Qt::Key_S, Qt::ShiftModifier, at2500, {"seg_01 0-8000"}},
        {"Ctrl+S does not split", Qt::Key_S, Qt::ControlModifier, at2500, {"seg_01 0-8000"}},
        {"[ trims the start", Qt::Key_BracketLeft, Qt::NoModifier, at2500, {"seg_01 2500-8000"}},
        {"] trims the end", Qt::Key_BracketRight, Qt::NoModifier, at2500, {"seg_01 0-2501"}},
        {"Backspace deletes the selected segment", Qt::Key_Backspace, Qt::NoModifier, at2500, {}},
        {"Delete deletes the selected segment", Qt::Key_Delete, Qt::NoModifier, at2500, {}},
        {"Shift+Delete does not delete", Qt::Key_Delete, Qt::ShiftModifier, at2500,
         {"seg_01 0-8000"}},
        {"I sets the in mark", Qt::Key_I, Qt::NoModifier, at2500, {"seg_01 0-8000"}, 2500},
        {"O sets the out mark", Qt::Key_O, Qt::NoModifier, at2500, {"seg_01 0-8000"}, {}, 2500},
        {"X snips between the marks",
         Qt::Key_X,
         Qt::NoModifier,
         [](StoryboardStore& s) {
             s.setPlayhead(1000);
             s.setMarkIn();
             s.setPlayhead(3000);
             s.setMarkOut();
         },
         {"seg_01 0-1000", "seg_01b 3000-8000"}},
        {"Ctrl+Z undoes",
         Qt::Key_Z,
         Qt::ControlModifier,
         [](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
         },
         {"seg_01 0-8000"}},
        {"Ctrl+Shift+Z redoes",
         Qt::Key_Z,
         Qt::ControlModifier | Qt::ShiftModifier,
         [](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
             s.undo();
         },
         {"seg_01 0-2500", "seg_01b 2500-8000"}},
        {"Ctrl+Y redoes",
         Qt::Key_Y,
         Qt::ControlModifier,
         [](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
             s.undo();
         },
         {"seg_01 0-2500", "seg_01b 2500-8000"}},
        {"Shift+Z and Ctrl+Shift+Y do not redo",
         Qt::Key_Z,
         Qt::ShiftModifier,
         [this](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
             s.undo();
             key(Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
         },
         {"seg_01 0-8000"}},
        {"Z alone does not undo",
         Qt::Key_Z,
         Qt::NoModifier,
         [](StoryboardStore& s) {
             s.setPlayhead(2500);
             s.splitHere();
         },
         {"seg_01 0-2500", "seg_01b 2500-8000"}},
    };
    // Each case opens a fresh screen on a rewritten file, so edits from one case do not carry into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(freshTake());
        c.setUp(*store);
        key(c.key, c.modifiers);
        std::vector<std::string> cut;
        for (const Segment* segment : store->session().storyboard().kept()) {
            cut.push_back(segment->id + " " + std::to_string(segment->sourceInMs) + "-" +
                          std::to_string(segment->sourceOutMs));
        }
        EXPECT_EQ(cut, c.cut);
        // The file read back must equal the session's sidecar, so each key's edit reached disk
        // before key() returned.
        EXPECT_EQ(readSidecarFile(path), store->session().sidecar()) << "every edit is on disk";
        if (c.markIn || c.markOut) {
            EXPECT_EQ(store->session().markInMs(), c.markIn);
            EXPECT_EQ(store->session().markOutMs(), c.markOut);
        }
        delete screen;
    }
}

// The redo tooltip names Ctrl+Shift+Z, one of the two redo keys tested above.
TEST_F(StoryboardScreenTest, UndoAndRedoButtonsFollowTheHistory) {
    open(freshTake());
    EXPECT_EQ(screen->redoAction()->toolTip(), "Redo (Ctrl+Shift+Z)");
    EXPECT_FALSE(screen->undoAction()->isEnabled());
    EXPECT_FALSE(screen->redoAction()->isEnabled());
    store->setPlayhead(2500);
    store->splitHere();
    ASSERT_TRUE(screen->undoAction()->isEnabled());

    // Clicking undo restores the single segment, and only redo stays possible.
    QTest::mouseClick(screen->undoAction(), Qt::LeftButton);
    EXPECT_EQ(cutIds(*store), std::vector<std::string>{"seg_01"});
    EXPECT_FALSE(screen->undoAction()->isEnabled());
    ASSERT_TRUE(screen->redoAction()->isEnabled());
    QTest::mouseClick(screen->redoAction(), Qt::LeftButton);
    EXPECT_EQ(cutIds(*store), (std::vector<std::string>{"seg_01", "seg_01b"}));
    EXPECT_EQ(readSidecarFile(path), store->session().sidecar()) << "the redo is on disk";
    EXPECT_TRUE(screen->undoAction()->isEnabled());
    EXPECT_FALSE(screen->redoAction()->isEnabled());

    // A new edit after an undo clears what could be redone.
    QTest::mouseClick(screen->undoAction(), Qt::LeftButton);
    ASSERT_TRUE(screen->redoAction()->isEnabled());
    store->setPlayhead(4000);
    store->splitHere();
    EXPECT_FALSE(screen->redoAction()->isEnabled());
}

// After the split at 2500, that point is the start of seg_01b. The repeated S therefore fails
// because 2500 is not inside the open range (2500, 8000), and the history keeps its single step.
TEST_F(StoryboardScreenTest, AHeldKeyFiresAgain) {
    open(freshTake());
    store->setPlayhead(2500);
    key(Qt::Key_S);
    ASSERT_EQ(store->session().storyboard().kept().size(), 2u);
    key(Qt::Key_S, Qt::NoModifier, /*autoRepeat=*/true);
    // The repeat reached the store: the playhead now stands at a segment's start, so it refused.
    EXPECT_EQ(store->errorText(), "Invalid argument(s): split point 2500 outside (2500, 8000)");
    EXPECT_EQ(store->session().history().undoSteps(), 1u);

    // At 5000 the repeated press lies inside seg_01b and splits it, giving three kept pieces.
    store->setPlayhead(5000);
    key(Qt::Key_S, Qt::NoModifier, /*autoRepeat=*/true);
    EXPECT_EQ(store->session().storyboard().kept().size(), 3u) << "a repeat at a new playhead splits again";
}

// With every kept piece deleted there is no selection, so Backspace adds no history step and the
// delete button is disabled.
TEST_F(StoryboardScreenTest, BackspaceWithoutSelectionDoesNothing) {
    open(threePieces());
    store->deleteSegment("A");
    store->deleteSegment("B");
    store->deleteSegment("C");
    ASSERT_EQ(store->session().selectedId(), std::nullopt);
    const std::size_t steps = store->session().history().undoSteps();
    key(Qt::Key_Backspace);
    EXPECT_EQ(store->session().history().undoSteps(), steps);
    EXPECT_FALSE(screen->trimBar()->deleteSegment()->isEnabled());
}

// The first Space loads the cut, seeks to the playhead and plays, in that order. settle waits
// because the player calls finish asynchronously.
TEST_F(StoryboardScreenTest, SpacePlaysAndPausesTheCut) {
    open(freshTake());
    key(Qt::Key_Space);
    ASSERT_TRUE(settle([&] { return store->playback().playing(); }));
    EXPECT_EQ(player.methods(), (std::vector<std::string>{"load", "seek", "play"}));
    EXPECT_EQ(screen->scrubber()->playButton()->toolTip(), "Pause (space)");
    key(Qt::Key_Space);
    ASSERT_TRUE(settle([&] {
        return screen->scrubber()->playButton()->toolTip() == "Play (space)";
    }));
    EXPECT_FALSE(store->playback().playing());
    EXPECT_EQ(player.methods().back(), "pause");
}

// ---- Filmstrip ----

TEST_F(StoryboardScreenTest, CardsShowTheCutAndKeepTheirIdentity) {
    open(threePieces());
    Filmstrip* strip = screen->filmstrip();
    ASSERT_EQ(strip->cards().size(), 3u);
    FilmCard* a = strip->cardOf("A");
    EXPECT_EQ(screen->filmstrip()->cards()[0], a);

    // The playhead at 2500 lies in B (cut and source 2000–5000). The first half keeps "Intro" and
    // is 500 ms long, so it reads "0:01" as halves round up. The second half is 2500 ms and reads
    // "0:03".
    store->setPlayhead(2500);
    store->splitHere();  // B splits; the second piece has no title
    ASSERT_EQ(strip->cards().size(), 4u);
    EXPECT_EQ(strip->cardOf("A"), a) << "a card keeps its identity across rebuilds";
    QStringList captions, lengths;
    for (FilmCard* card : strip->cards()) {
        captions << card->caption();
        lengths << card->length();
    }
    // Untitled cards are named by their place in the cut, so the untitled half of B reads "Segment
    // 3".
    EXPECT_EQ(captions, (QStringList{"Segment 1", "Intro", "Segment 3", "Segment 4"}));
    EXPECT_EQ(lengths, (QStringList{"0:02", "0:01", "0:03", "0:04"}));
}

// `dropAtCard` is an insertion slot in the old order. Dropping a card on its own slot or the one
// after it keeps the order and records no history step.
TEST_F(StoryboardScreenTest, ADragReordersWithTheListsIndexes) {
    struct Case {
        int from;
        int dropAtCard;  // drop over this slot's left half; 3 is past the last card
        std::vector<std::string> cut;
    };
    const Case cases[] = {
        {0, 3, {"B", "C", "A"}},  // reorderKept(0, 3): to the end
        {2, 0, {"C", "A", "B"}},  // reorderKept(2, 0): to the front
        {0, 2, {"B", "A", "C"}},  // reorderKept(0, 2): past one card
        {1, 1, {"A", "B", "C"}},  // dropped on its own place: nothing changes
    };
    for (const Case& c : cases) {
        // The trace encodes the case as from × 10 + slot, for example 3 for dragging card 0 to
        // slot 3.
        SCOPED_TRACE(c.from * 10 + c.dropAtCard);
        open(threePieces());
        Filmstrip* strip = screen->filmstrip();
        FilmCard* card = strip->cards()[static_cast<std::size_t>(c.from)];
        const std::size_t steps = store->session().history().undoSteps();
        const QPoint grab(40, 40);
        QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, grab);
        // x in the filmstrip's coordinates, 20 px into the target slot's left half.
        const int targetX = Filmstrip::kEndSpace + c.dropAtCard * Filmstrip::kPitch + 20;
        for (int step = 1; step <= 4; ++step) {
            // The start is recomputed from the card's current place at each step. At step 4 the
            // formula gives exactly targetX wherever the card stands.
            const int rowX =
                card->mapToParent(grab).x() + (targetX - card->mapToParent(grab).x()) * step / 4;
            const QPoint local = card->mapFromParent(QPoint(rowX, card->y() + grab.y()));
            QMouseEvent move(QEvent::MouseMove, local, card->mapToGlobal(local), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(card, &move);
        }
        const QPoint local = card->mapFromParent(QPoint(targetX, card->y() + grab.y()));
        QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, local);
        EXPECT_EQ(cutIds(*store), c.cut);
        // A drop on slot `from` or `from + 1` moves nothing, which matches the {1, 1} case.
        const bool moves = c.dropAtCard != c.from && c.dropAtCard != c.from + 1;
        EXPECT_EQ(store->session().history().undoSteps(), steps + (moves ? 1u : 0u));
        // The reorder is written to disk, and the file's order matches the cut.
        EXPECT_EQ(readSidecarFile(path).order, c.cut);
        // The cards stand in the new order, each where its slot is.
        for (std::size_t i = 0; i < strip->cards().size(); ++i) {
            // After the drop each card sits at kEndSpace + i × kPitch + kCardGap.
            EXPECT_EQ(strip->cards()[i]->id, c.cut[i]);
            EXPECT_EQ(strip->cards()[i]->x(), Filmstrip::kEndSpace +
                                                  static_cast<int>(i) * Filmstrip::kPitch +
                                                  Filmstrip::kCardGap);
        }
        delete screen;
    }
}

// Tapping C selects it and moves the playhead to C's cut start at 5000. The slider and the clock
// label ("0:05") follow.
TEST_F(StoryboardScreenTest, TappingACardSelectsItAndMovesThePlayhead) {
    open(threePieces());
    FilmCard* c = screen->filmstrip()->cardOf("C");
    QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    EXPECT_EQ(store->session().selectedId(), "C");
    EXPECT_EQ(store->session().playheadMs(), 5000);
    EXPECT_EQ(screen->scrubber()->slider()->value(), 5000);
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(), "0:05");
}

// The test waits until every card has a picture, so a later thumbnail request could only come from
// the position report.
TEST_F(StoryboardScreenTest, APositionReportMovesOnlyThePlayheadSliderAndSelection) {
    open(threePieces());
    ASSERT_TRUE(settle([&] {
        return std::all_of(screen->filmstrip()->cards().begin(), screen->filmstrip()->cards().end(),
                           [](FilmCard* card) { return !card->frame().isNull(); });
    }));
    test::runTask(store->togglePlay());
    ASSERT_TRUE(store->playback().playing());
    std::vector<FilmCard*> before = screen->filmstrip()->cards();
    const int thumbnails = host.count("thumbnail");

    // A report from the player side at 6500 falls inside C (5000–9000), so C becomes selected. The
    // label rounds 6.5 s up to "0:07".
    test::runTask(player.callApp("position", ChannelMap{{"ms", 6500}}));
    EXPECT_EQ(store->session().playheadMs(), 6500);
    EXPECT_EQ(store->session().selectedId(), "C");
    EXPECT_EQ(screen->scrubber()->slider()->value(), 6500);
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(), "0:07");
    // The card pointers are compared with those taken before the report, so the cards were kept
    // rather than rebuilt.
    EXPECT_EQ(screen->filmstrip()->cards(), before) << "no card was made again";
    QCoreApplication::processEvents();
    EXPECT_EQ(host.count("thumbnail"), thumbnails) << "no picture was asked for again";
    for (FilmCard* card : before) {
        EXPECT_FALSE(card->frame().isNull());
    }
}

// Counts the thumbnail requests made at one source time.
TEST_F(StoryboardScreenTest, ThePreviewShowsTheFrameUnderThePlayhead) {
    open(threePieces());
    const auto askedAt = [&](std::int64_t ms) {
        return std::count_if(host.calls().begin(), host.calls().end(),
                             [ms](const MethodCall& call) {
                                 return call.method == "thumbnail" &&
                                        call.arguments.asMap().find("atMs")->asInt() == ms;
                             });
    };
    ASSERT_TRUE(settle([&] { return !screen->preview()->frame().isNull(); }));
    // The preview and card A both need the frame at 0, and only one request is made.
    EXPECT_EQ(askedAt(0), 1) << "the preview and card A share one frame";
    // Cut 5600 lies in C, whose cut and source times match. The preview asks for the frame of the
    // step that contains it, which is requested at 5500.
    store->setPlayhead(5600);  // C, source 5600
    EXPECT_TRUE(screen->preview()->frame().isNull()) << "a new step is empty until its frame";
    ASSERT_TRUE(settle([&] { return !screen->preview()->frame().isNull(); }));
    EXPECT_EQ(askedAt(5500), 1);
    // 5900 falls in the same step as 5600, so the frame stays shown and no request is made.
    store->setPlayhead(5900);  // the same step: the frame stays, nothing is asked
    EXPECT_FALSE(screen->preview()->frame().isNull());
    EXPECT_EQ(askedAt(5500), 1);
    const QImage shown = screen->preview()->grab().toImage();
    // The red picture is fitted inside the preview with black around it, so the centre is red and
    // the corner is black.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(200, 40, 40));
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::black));
}

// ---- Transcript ----

TEST_F(StoryboardScreenTest, ACueInADeletedSegmentIsStruckThroughAndInert) {
    Sidecar sidecar = threePieces();
    sidecar.cues = {{"B", 2500, 3000, "in the cut"}, {"D", 75000, 76000, "scrapped words"}};
    open(sidecar);
    TranscriptPanel* panel = screen->transcript();
    ASSERT_TRUE(panel->isVisible());
    QListView* list = panel->list();
    const QModelIndex live = list->model()->index(0, 0);
    const QModelIndex dead = list->model()->index(1, 0);
    EXPECT_EQ(live.data().toString(), "0:03  in the cut");
    EXPECT_EQ(dead.data().toString(), "\u2013:\u2013\u2013  scrapped words");
    EXPECT_EQ(live.data(CueModel::kOutputRole).toLongLong(), 2500);
    EXPECT_FALSE(dead.data(CueModel::kOutputRole).isValid());

    // The struck row has a line running along its words; the live row has only letters.
    const QImage image = window.grab().toImage();
    // For each pixel row of the list row, finds the longest run of pixels whose lightness differs
    // from the background by more than 40. A strike line gives one long run, while letters give
    // short ones.
    const auto longestInkRun = [&](const QRect& rowRect) {
        const QRect rect =
            QRect(list->viewport()->mapTo(&window, rowRect.topLeft()), rowRect.size())
                .intersected(image.rect());
        // The background is sampled near the row's top right corner, where no text or line
        // reaches.
        const QColor background = image.pixelColor(rect.right() - 2, rect.top() + 1);
        int longest = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            int run = 0;
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const int contrast =
                    std::abs(image.pixelColor(x, y).lightness() - background.lightness());
                run = contrast > 40 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    };
    EXPECT_GT(longestInkRun(list->visualRect(dead)), 60);
    EXPECT_LT(longestInkRun(list->visualRect(live)), 30);

    // Clicking the struck row leaves the playhead at 0. Clicking the live row moves it to 2500 and
    // selects B.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(dead).center());
    EXPECT_EQ(store->session().playheadMs(), 0) << "the struck row does not react";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(live).center());
    EXPECT_EQ(store->session().playheadMs(), 2500);
    EXPECT_EQ(store->session().selectedId(), "B");
    // Nothing is loaded, so the click moves only the playhead.
    EXPECT_EQ(player.count("seek"), 0) << "the player itself is not sought";

    // Restoring D brings its cue into the cut, at the end.
    store->restoreSegment("D");
    // D is appended after the 9000 ms cut, so its cue at source 75000, 5000 ms into D
    // (70000–80000), maps to 9000 + 5000.
    EXPECT_EQ(list->model()->index(1, 0).data(CueModel::kOutputRole).toLongLong(), 9000 + 5000);
}

// Without any cue, the transcript panel stays hidden.
TEST_F(StoryboardScreenTest, NoCuesNoPanel) {
    open(threePieces());
    EXPECT_FALSE(screen->transcript()->isVisible());
}

// ---- Deleted strip ----

TEST_F(StoryboardScreenTest, TheDeletedStripShowsOnlyWhatIsDeleted) {
    open(freshTake());
    store->toggleShowDeleted();
    // Show deleted is on, but the strip stays hidden while nothing is deleted.
    EXPECT_FALSE(screen->deletedStrip()->isVisible()) << "nothing deleted: hidden";

    // After the split at 2500, seg_01 is 0–2500. Its chip reads "0:00–0:03 · 3 s", with 2.5 s
    // rounding up both in the end time and in the length.
    store->setPlayhead(2500);
    store->splitHere();
    store->deleteSegment("seg_01");
    ASSERT_TRUE(screen->deletedStrip()->isVisible());
    ASSERT_EQ(screen->deletedStrip()->chips().size(), 1u);
    QPushButton* chip = screen->deletedStrip()->chips()[0];
    EXPECT_EQ(chip->text(), "0:00\u20130:03 \u00b7 3 s");
    EXPECT_EQ(chip->toolTip(), "Restore");
    EXPECT_EQ(screen->deletedStrip()->height(), DeletedStrip::kHeight);

    // Turning show deleted off hides the strip, and turning it back on shows the same chip, which
    // is then clicked.
    store->toggleShowDeleted();
    EXPECT_FALSE(screen->deletedStrip()->isVisible());
    store->toggleShowDeleted();
    QTest::mouseClick(chip, Qt::LeftButton);
    // The restored piece returns before seg_01b, and with no deleted piece left the strip hides
    // itself.
    EXPECT_EQ(cutIds(*store), (std::vector<std::string>{"seg_01", "seg_01b"}))
        << "back in its place before the later piece";
    EXPECT_FALSE(screen->deletedStrip()->isVisible()) << "the last one restored";
}

// ---- Tighten ----

ChannelMap quiet(std::int64_t start, std::int64_t end) {
    return ChannelMap{{"startMs", start}, {"endMs", end}};
}

// Over threePieces: a pause of 1000 ms in A, one of 700 ms in B, one of 500 ms running from B's
// end into C's start, and one in the deleted D.
ChannelMap threePiecesPauses() {
    // The D pause lies in a deleted segment and never appears in a proposal. The floorDb and
    // thresholdDb values travel with the reply.
    return ChannelMap{{"stretches", ChannelList{quiet(500, 1500), quiet(3000, 3700),
                                                quiet(4600, 5100), quiet(72000, 75000)}},
                      {"floorDb", -70.0},
                      {"thresholdDb", -52.0}};
}

// The pause choices here: 1000 ms in A (500–1500), 700 ms in B (3000–3700), and 500 ms across the
// B–C join (4600–5100).
TEST_F(StoryboardScreenTest, TightenProposesMarksThenRemovesInOneUndoableStep) {
    host.answer("findSilences", threePiecesPauses());
    open(threePieces());
    const Sidecar original = store->session().sidecar();
    QPushButton* tighten = screen->tightenAction();
    EXPECT_EQ(tighten->text(), "Tighten");
    EXPECT_EQ(tighten->toolTip(), "Remove the pauses");
    EXPECT_FALSE(tighten->icon().isNull());
    TightenBar* bar = screen->tightenBar();
    EXPECT_FALSE(bar->isVisible());

    // The default length (the middle button) takes the A and B pauses: 1000 + 700 = 1700 ms, which
    // reads "0:02 shorter".
    QTest::mouseClick(tighten, Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return bar->isVisible(); }));
    EXPECT_EQ(bar->summary()->text(), "2 pauses \u00b7 0:02 shorter");
    EXPECT_FALSE(tighten->isEnabled()) << "one proposal at a time";
    ASSERT_EQ(bar->lengths().size(), 3u);
    EXPECT_TRUE(bar->lengths()[1]->isChecked());

    // Marked, not applied: a band over each proposed stretch of the scrubber, and the same parts
    // of the cards.
    const MarkStrip* marks = screen->scrubber()->marks();
    const double strip = marks->width() - MarkStrip::kLeftInset - MarkStrip::kRightInset;
    const auto bands = marks->proposedBands();
    ASSERT_EQ(bands.size(), 2u);
    // Bands are placed in cut time over the 9000 ms strip: the first starts at 500 / 9000 and the
    // second ends at 3700 / 9000.
    EXPECT_NEAR(bands[0].first, MarkStrip::kLeftInset + strip * 500 / 9000, 1e-6);
    EXPECT_NEAR(bands[1].second, MarkStrip::kLeftInset + strip * 3700 / 9000, 1e-6);
    const auto& cards = screen->filmstrip()->cards();
    ASSERT_EQ(cards.size(), 3u);
    // On cards, proposals are fractions of the card's own length. In A, 500–1500 of 2000 gives
    // 0.25–0.75. In B, the pause at 3000 starts 1000 into 3000 ms.
    EXPECT_EQ(cards[0]->proposed(), (std::vector<std::pair<double, double>>{{0.25, 0.75}}));
    ASSERT_EQ(cards[1]->proposed().size(), 1u);
    EXPECT_NEAR(cards[1]->proposed()[0].first, 1000.0 / 3000, 1e-9);
    EXPECT_TRUE(cards[2]->proposed().empty());
    // Proposing only marks; the cut keeps its full 9000 ms.
    EXPECT_EQ(store->session().cut().totalMs(), 9000);

    // The lengths propose again without asking the host.
    QTest::mouseClick(bar->lengths()[2], Qt::LeftButton);
    EXPECT_EQ(bar->summary()->text(), "3 pauses \u00b7 0:02 shorter");
    EXPECT_TRUE(bar->lengths()[2]->isChecked());
    EXPECT_FALSE(bar->lengths()[1]->isChecked());
    EXPECT_EQ(cards[2]->proposed().size(), 1u) << "the pause running on into C";
    QTest::mouseClick(bar->lengths()[0], Qt::LeftButton);
    EXPECT_EQ(bar->summary()->text(), "1 pause \u00b7 0:01 shorter");
    QTest::mouseClick(bar->lengths()[1], Qt::LeftButton);
    // Every length change reuses the stretches of the single findSilences reply.
    EXPECT_EQ(host.count("findSilences"), 1);

    // Remove deletes the two default pauses, cutting 1700 ms, and clears the bands.
    QTest::mouseClick(bar->remove(), Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(marks->proposedBands().empty());
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 1700);
    // The removed pauses are deleted segments like any other, restorable one by one.
    store->toggleShowDeleted();
    // Three chips: the two removed pauses and D, ordered by place in the take. The A pause reads
    // 0:01–0:02 because 500 and 1500 round up.
    ASSERT_EQ(screen->deletedStrip()->chips().size(), 3u);
    EXPECT_EQ(screen->deletedStrip()->chips()[0]->text(), "0:01\u20130:02 \u00b7 1 s")
        << "the pause in A, by its place in the take";
    // Restoring the A pause alone gives back its 1000 ms, leaving 9000 − 700.
    QTest::mouseClick(screen->deletedStrip()->chips()[0], Qt::LeftButton);
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 700);
    key(Qt::Key_Z, Qt::ControlModifier);  // the restore
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 1700);

    // One undo brings every pause back.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(store->session().sidecar().segments, original.segments);
    EXPECT_EQ(store->session().sidecar().order, original.order);
    EXPECT_FALSE(screen->undoAction()->isEnabled());
    EXPECT_TRUE(tighten->isEnabled());
}

// The hold keeps the findSilences reply waiting, and the failure is what arrives once it is
// released.
TEST_F(StoryboardScreenTest, TightenShowsBusyThenTheHostsWordsForATakeWithoutSound) {
    open(threePieces());
    test::ReplyGate& gate = host.hold("findSilences");
    host.fail("findSilences", "The recording has no sound to find pauses in.");
    QTest::mouseClick(screen->tightenAction(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return host.count("findSilences") == 1; }));
    EXPECT_EQ(screen->tightenAction()->text(), "Finding pauses\u2026");
    EXPECT_FALSE(screen->tightenAction()->isEnabled());
    // The request carries the store's job id.
    EXPECT_EQ(host.lastArguments("findSilences").asMap().find("jobId")->asString(),
              store->jobId());
    // After the failure the button returns to "Tighten", the host's message shows in the error
    // line, and no proposal bar opens.
    gate.release();
    ASSERT_TRUE(settle([&] { return screen->tightenAction()->isEnabled(); }));
    EXPECT_EQ(screen->tightenAction()->text(), "Tighten");
    EXPECT_TRUE(screen->errorLine()->isVisible());
    EXPECT_EQ(screen->errorLine()->text(), "The recording has no sound to find pauses in.");
    EXPECT_FALSE(screen->tightenBar()->isVisible());
}

// The file's bytes before any proposal, compared after each cancel.
TEST_F(StoryboardScreenTest, CancellingTheProposalLeavesTheSidecarUntouched) {
    host.answer("findSilences", threePiecesPauses());
    open(threePieces());
    const std::string before = readFile(path);
    struct Case {
        const char* what;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"the Cancel button",
         [this] { QTest::mouseClick(screen->tightenBar()->cancel(), Qt::LeftButton); }},
        {"Escape", [this] { key(Qt::Key_Escape); }},
    };
    // Both cases run on the same opened screen. Each opens a proposal, picks the third length and
    // cancels, so the second case also checks that a proposal can reopen after a cancel.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(screen->tightenAction(), Qt::LeftButton);
        ASSERT_TRUE(settle([&] { return screen->tightenBar()->isVisible(); }));
        QTest::mouseClick(screen->tightenBar()->lengths()[2], Qt::LeftButton);
        c.cancel();
        EXPECT_FALSE(screen->tightenBar()->isVisible());
        EXPECT_TRUE(screen->scrubber()->marks()->proposedBands().empty());
        for (const FilmCard* card : screen->filmstrip()->cards()) {
            EXPECT_TRUE(card->proposed().empty());
        }
        // Cancelling writes nothing, removes no time and adds no history step.
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(store->session().cut().totalMs(), 9000);
        EXPECT_FALSE(store->session().history().canUndo());
    }
}

// ---- Cut by transcript lines, find in the transcript ----

Sidecar withLines() {
    Sidecar sidecar = threePieces();
    sidecar.cues = {{"A", 0, 1000, "Welcome to the demo."},
                    {"A", 1000, 2000, "Um, let me find that."},
                    {"B", 2000, 3500, "Here is the editor."},
                    {"B", 3500, 5000, "It cuts by lines."},
                    {"D", 75000, 76000, "Scrapped demo words."},
                    {"C", 5000, 9000, "The demo ends."}};
    return sidecar;
}

TEST_F(StoryboardScreenTest, SelectedLinesLeaveTheCutInOneStep) {
    open(withLines());
    TranscriptPanel* panel = screen->transcript();
    QListView* list = panel->list();
    // Clicks the middle of a transcript row, with optional modifiers for range or toggle
    // selection.
    const auto click = [&](int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    EXPECT_FALSE(panel->cutLinesButton()->isVisible());
    click(1);
    EXPECT_EQ(store->session().playheadMs(), 1000) << "a click still moves the playhead";
    click(3, Qt::ShiftModifier);
    EXPECT_EQ(panel->selectedCues(), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_TRUE(panel->cutLinesButton()->isVisible());
    EXPECT_EQ(panel->cutLinesButton()->text(), "Cut these lines");
    // A line outside the cut is not taken by a click.
    click(4, Qt::ControlModifier);
    EXPECT_EQ(panel->selectedCues(), (std::vector<std::size_t>{1, 2, 3}));

    // With lines selected, Backspace removes their time instead of a segment: 1000–2000 from A
    // plus all of B's 2000–5000, which is 4000 ms.
    key(Qt::Key_Backspace);
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 4000);
    EXPECT_EQ(cutIds(*store), (std::vector<std::string>{"A", "C"})) << "no segment deleted whole";
    EXPECT_TRUE(panel->selectedCues().empty());
    EXPECT_FALSE(panel->cutLinesButton()->isVisible());
    // The cut lines are now outside the cut: struck through and inert.
    for (int row : {1, 2, 3}) {
        EXPECT_FALSE(list->model()->index(row, 0).data(CueModel::kOutputRole).isValid()) << row;
    }
    // The line cut is one history step, so one undo empties the history.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(store->session().cut().totalMs(), 9000);
    EXPECT_FALSE(store->session().history().canUndo()) << "one step";

    // Delete does the same as Backspace.
    click(1);
    click(2, Qt::ShiftModifier);
    key(Qt::Key_Delete);
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 2500);
    EXPECT_EQ(cutIds(*store), (std::vector<std::string>{"A", "Bb", "C"}))
        << "the lines went, not the segment under the playhead";
    key(Qt::Key_Z, Qt::ControlModifier);

    // The button does the same.
    click(0);
    QTest::mouseClick(panel->cutLinesButton(), Qt::LeftButton);
    EXPECT_EQ(store->session().cut().totalMs(), 9000 - 1000);
}

TEST_F(StoryboardScreenTest, FindHighlightsMatchesAndEnterJumpsThePlayhead) {
    open(withLines());
    TranscriptPanel* panel = screen->transcript();
    QLineEdit* field = panel->findField();
    EXPECT_FALSE(field->isVisible());
    // Ctrl+F opens the find field, and settle waits for the focus to arrive.
    key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(field->isVisible());
    ASSERT_TRUE(settle([&] { return field->hasFocus(); }));

    // The search waits for the typing to pause: the keys themselves only edit the text.
    QTest::keyClicks(field, "DEMO");
    EXPECT_TRUE(panel->matches().empty());
    ASSERT_TRUE(settle([&] { return !panel->matches().empty(); }));
    EXPECT_EQ(panel->matches(), (std::vector<int>{0, 4, 5}));
    EXPECT_EQ(panel->findCount()->text(), "3");
    // kMatchRole is 0 for no match, 1 for a match and 2 for the current match.
    const auto match = [&](int row) {
        return panel->model().index(row, 0).data(CueModel::kMatchRole).toInt();
    };
    EXPECT_EQ(match(0), 1);
    EXPECT_EQ(match(1), 0);

    // Enter: the next match from the playhead's line; a match outside the cut scrolls there but
    // leaves the playhead; round the end to the first; Shift+Enter goes back.
    struct Step {
        Qt::KeyboardModifiers modifiers;
        int row;
        std::int64_t playhead;
        const char* count;
    };
    // From the playhead's line (row 0), Enter steps to row 0, then to row 4, which lies outside
    // the cut and leaves the playhead where it is. It then steps to row 5 at 5000 and wraps to row
    // 0. Shift+Enter wraps back to row 5.
    const Step steps[] = {
        {Qt::NoModifier, 0, 0, "1 of 3"},      {Qt::NoModifier, 4, 0, "2 of 3"},
        {Qt::NoModifier, 5, 5000, "3 of 3"},   {Qt::NoModifier, 0, 0, "1 of 3"},
        {Qt::ShiftModifier, 5, 5000, "3 of 3"},
    };
    for (const Step& step : steps) {
        QTest::keyClick(field, Qt::Key_Return, step.modifiers);
        EXPECT_EQ(panel->currentMatch(), step.row);
        EXPECT_EQ(match(step.row), 2);
        EXPECT_EQ(store->session().playheadMs(), step.playhead) << step.row;
        EXPECT_EQ(panel->findCount()->text(), step.count);
    }
    EXPECT_EQ(store->session().selectedId(), "C") << "the filmstrip follows the playhead";

    // Typing on and pressing Enter at once searches first.
    QTest::keyClicks(field, " ends");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(panel->matches(), (std::vector<int>{5}));
    EXPECT_EQ(panel->currentMatch(), 5);

    // Escape closes the field, clears the matches and their roles, and returns focus to the
    // screen.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(panel->matches().empty());
    EXPECT_EQ(match(5), 0);
    EXPECT_TRUE(screen->hasFocus());
}

// ---- Error line and closing ----

TEST_F(StoryboardScreenTest, TheErrorLineShowsTheStoresMessage) {
    open(freshTake());
    EXPECT_FALSE(screen->errorLine()->isVisible());
    // Events are processed first so the preview's geometry is settled before it is measured.
    QCoreApplication::processEvents();
    const QRect previewBefore = screen->preview()->geometry();
    // A split at 0 fails because 0 is not inside the open range (0, 8000), and the store's message
    // shows in the theme's error colour.
    key(Qt::Key_S);
    ASSERT_TRUE(screen->errorLine()->isVisible());
    EXPECT_EQ(screen->errorLine()->text(), "Invalid argument(s): split point 0 outside (0, 8000)");
    const kiv::ThemeData& theme = kiv::ThemeScope::of(screen);
    EXPECT_EQ(screen->errorLine()->palette().color(QPalette::WindowText),
              theme.color(theme.scheme.error));

    // It floats over the preview's foot: the preview keeps its place and size.
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->preview()->geometry(), previewBefore);
    const QRect box = screen->errorBox()->geometry();
    EXPECT_TRUE(previewBefore.contains(box)) << "over the preview";
    EXPECT_GT(box.top(), previewBefore.center().y()) << "at its foot";

    // 2000 lies inside (0, 8000), so this split succeeds and the successful step hides the error.
    store->setPlayhead(2000);
    key(Qt::Key_S);
    EXPECT_FALSE(screen->errorLine()->isVisible()) << "the next step clears it";

    // Closed by hand, the message goes from the store as well.
    store->setPlayhead(0);
    key(Qt::Key_S);
    ASSERT_TRUE(screen->errorLine()->isVisible());
    // Dismissing the box also clears the store's error text.
    QTest::mouseClick(screen->errorBox()->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->errorLine()->isVisible());
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(screen->preview()->geometry(), previewBefore);
}

// The back button calls the close action once.
TEST_F(StoryboardScreenTest, ClosingStopsThePlayer) {
    open(freshTake());
    test::runTask(store->togglePlay());
    QTest::mouseClick(screen->titleBar()->backButton(), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    // Calls are cleared after the click, so the stop counted is the one that follows deleting the
    // screen. The playback is then neither playing nor loaded.
    player.clearCalls();
    delete screen;
    ASSERT_TRUE(settle([&] { return player.count("stop") == 1; }));
    EXPECT_FALSE(store->playback().playing());
    EXPECT_FALSE(store->playback().loaded());
}

// ---- One clock everywhere ----

// A cut of 5.6 s reads "0:06" on the scrubber as on the cards, and the playhead rounds alike.
TEST_F(StoryboardScreenTest, TheScrubberAndTheCardsReadTheSameSecond) {
    // The cut is 2600 + 3000 = 5600 ms, which reads "0:06". Each card reads "0:03" (2.6 s and 3.0
    // s).
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = "Take.mp4",
                    .durationMs = 20000,
                    .segments = {seg("A", 0, 2600), seg("B", 10000, 13000)},
                    .order = {"A", "B"}};
    open(sidecar);
    EXPECT_EQ(screen->scrubber()->totalLabel()->text(), "0:06");
    QStringList lengths;
    for (FilmCard* card : screen->filmstrip()->cards()) {
        lengths << card->length();
    }
    EXPECT_EQ(lengths, (QStringList{"0:03", "0:03"}));
    // The playhead uses the same rounding: 2600 reads "0:03" and 2499 reads "0:02".
    store->setPlayhead(2600);
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(), "0:03");
    store->setPlayhead(2499);
    EXPECT_EQ(screen->scrubber()->playheadLabel()->text(), "0:02");
}

// ---- Scrubber ----

TEST_F(StoryboardScreenTest, TheScrubberMarksWhereEachSegmentBegins) {
    // Boundaries are the cut times where B and C begin. The start of the cut is not one.
    open(threePieces());
    ScrubSlider* slider = screen->scrubber()->slider();
    EXPECT_EQ(slider->boundaries(), (std::vector<std::int64_t>{2000, 5000}));
    const std::vector<int> xs = slider->boundaryXs();
    ASSERT_EQ(xs.size(), 2u);
    // Where the handle's middle stands at that value: a click there lands on it.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        // A click at each boundary's pixel lands within two pixels' worth of ms (9000 × 2 / width)
        // of its value.
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(xs[i], slider->height() / 2));
        EXPECT_NEAR(static_cast<double>(store->session().playheadMs()),
                    static_cast<double>(slider->boundaries()[i]), 9000.0 * 2 / slider->width());
    }
    // Puts the handle at the strip's start rather than on the last tick clicked, before the slider
    // is grabbed.
    store->setPlayhead(0);

    // The ticks are drawn in the outline colour across the groove, and nowhere else.
    const QColor tick = kiv::ThemeScope::of(slider).color(kiv::ThemeScope::of(slider).scheme.outline);
    const QImage shot = slider->grab().toImage();
    // True if any pixel in column x has exactly the outline colour.
    const auto inkedAt = [&](int x) {
        for (int y = 0; y < shot.height(); ++y) {
            if (shot.pixelColor(x, y) == tick) {
                return true;
            }
        }
        return false;
    };
    for (const int x : xs) {
        EXPECT_TRUE(inkedAt(x)) << x;
    }
    // No tick colour appears halfway between the two ticks or between the last tick and the right
    // edge.
    EXPECT_FALSE(inkedAt((xs[0] + xs[1]) / 2));
    EXPECT_FALSE(inkedAt((xs[1] + slider->width()) / 2));

    // They follow the cut: B deleted leaves one place where two segments meet; undo brings both.
    store->deleteSegment("B");
    EXPECT_EQ(slider->boundaries(), (std::vector<std::int64_t>{2000}));
    store->undo();
    EXPECT_EQ(slider->boundaries(), (std::vector<std::int64_t>{2000, 5000}));
    store->deleteSegment("A");
    store->deleteSegment("B");
    // With only C left there is no join to mark.
    EXPECT_TRUE(slider->boundaries().empty()) << "one segment: nothing to mark";
}

// ---- Transcript ----

TEST_F(StoryboardScreenTest, TranscriptRowsReadInCutTimeAndHoldTheirWholeLine) {
    Sidecar sidecar = withLines();
    const std::string longLine =
        "And this line goes on for far longer than the panel is wide, so its end is cut off.";
    sidecar.cues.push_back({"C", 8000, 8900, longLine});
    open(sidecar);
    // With A deleted, B starts the cut. Its cues at 2000 and 3500 read 0:00 and 0:02 (1.5 s rounds
    // up). C's cue reads 0:03 and the long line at source 8000 reads 0:06. A's cues show dashes.
    store->deleteSegment("A");
    const QAbstractItemModel* model = screen->transcript()->list()->model();
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row) {
        shown << model->index(row, 0).data().toString();
    }
    const QString none = "\u2013:\u2013\u2013  ";
    EXPECT_EQ(shown, (QStringList{none + "Welcome to the demo.", none + "Um, let me find that.",
                                  "0:00  Here is the editor.", "0:02  It cuts by lines.",
                                  none + "Scrapped demo words.", "0:03  The demo ends.",
                                  "0:06  " + QString::fromStdString(longLine)}));
    // The tooltip holds the words whole, wherever the panel cuts them off.
    const QModelIndex last = model->index(6, 0);
    // The tooltip carries the whole line even though the row is narrower than the text.
    EXPECT_EQ(last.data(Qt::ToolTipRole).toString(), QString::fromStdString(longLine));
    EXPECT_LT(screen->transcript()->list()->visualRect(last).width(),
              QFontMetrics(screen->font()).horizontalAdvance(QString::fromStdString(longLine)))
        << "the line is longer than its row";
}

TEST_F(StoryboardScreenTest, TheLineSpokenAtThePlayheadIsHighlighted) {
    Sidecar sidecar = threePieces();
    sidecar.cues = {{"A", 0, 800, "One."},
                    {"B", 2500, 3000, "Two."},
                    {"D", 75000, 76000, "Gone."},
                    {"C", 5000, 9000, "Three."}};
    open(sidecar);
    const CueModel& model = screen->transcript()->model();
    QListView* list = screen->transcript()->list();
    const struct {
        std::int64_t playhead;
        std::optional<int> row;
    } cases[] = {{0, 0}, {799, 0}, {800, std::nullopt}, {2600, 1}, {4999, std::nullopt},
                 {5000, 3}, {8999, 3}};
    for (const auto& c : cases) {
        store->setPlayhead(c.playhead);
        EXPECT_EQ(model.playing(), c.row) << c.playhead;
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(model.index(row).data(CueModel::kPlayingRole).toBool(), c.row == row)
                << c.playhead << " row " << row;
        }
    }

    // Drawn behind the line in the primary container colour.
    store->setPlayhead(2600);
    const QColor highlight =
        kiv::ThemeScope::of(list).color(kiv::ThemeScope::of(list).scheme.primaryContainer);
    const auto background = [&](int row) {
        const QImage shot = list->viewport()->grab().toImage();
        const QRect rect = list->visualRect(model.index(row));
        return shot.pixelColor(rect.right() - 8, rect.center().y());
    };
    EXPECT_EQ(background(1), highlight);
    EXPECT_NE(background(0), highlight);

    // While the cut plays, the position reports move the highlight.
    test::runTask(store->togglePlay());
    ASSERT_TRUE(store->playback().playing());
    test::runTask(player.callApp("position", ChannelMap{{"ms", 6500}}));
    EXPECT_EQ(model.playing(), 3);
    EXPECT_EQ(background(3), highlight);
}

// The transcript takes 260 px of the window's width: the buttons take short labels rather than
// a second row, down to the editor's smallest window, and keep their keys in their tooltips.
TEST_F(StoryboardScreenTest, TheEditButtonsKeepOneRowBesideTheTranscript) {
    // At 1400 px the split button shows its full label. At 1100 and 900 it shows the short label,
    // and its tooltip keeps the key.
    const struct {
        int width;
        bool compact;
        const char* split;
    } cases[] = {{1400, false, "Split here (S)"}, {1100, true, "Split"}, {900, true, "Split"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The window is resized before open, so the new screen lays out at that width.
        window.resize(c.width, 740);
        open(withLines());
        TrimBar* bar = screen->trimBar();
        // The bar gets the window's width minus the transcript's fixed width once the panel is
        // visible.
        ASSERT_TRUE(settle([&] {
            return screen->transcript()->isVisible() &&
                   bar->width() == c.width - TranscriptPanel::kWidth;
        }));
        EXPECT_EQ(bar->compact(), c.compact);
        // Button 3 is the split button.
        EXPECT_EQ(bar->buttons()[3]->text().toStdString(), c.split);
        EXPECT_EQ(bar->buttons()[3]->toolTip(), "Split the segment at the playhead (S)");
        // Every button shares the first button's row, stays inside the bar, and ends its tooltip
        // with its key in brackets.
        for (QPushButton* button : bar->buttons()) {
            EXPECT_EQ(button->y(), bar->buttons()[0]->y()) << button->text().toStdString();
            EXPECT_GE(button->x(), 0);
            EXPECT_LE(button->geometry().right(), bar->width());
            EXPECT_TRUE(button->toolTip().endsWith(")")) << button->toolTip().toStdString();
        }
        // The bar is one button high plus 8 px.
        EXPECT_EQ(bar->height(), bar->buttons()[0]->height() + 8);
        delete screen;
    }
}

// ---- Deleted strip ----

TEST_F(StoryboardScreenTest, DeletedChipsTellTheirPlaceAndScrapsByName) {
    Sidecar sidecar = threePieces();
    // The recording record marks 70000–80000 as scrap, which D covers wholly.
    RecordingRecord{.width = 1280, .height = 720, .scraps = {{70000, 80000}}}.storeIn(sidecar);
    open(sidecar);
    store->toggleShowDeleted();
    store->deleteSegment("C");
    store->deleteSegment("B");  // titled "Intro"
    QStringList chips;
    for (QPushButton* chip : screen->deletedStrip()->chips()) {
        chips << chip->text();
    }
    // Chips are ordered by place in the take, not by deletion order: B ("Intro" by title), then C
    // by times, then D as "Scrap".
    EXPECT_EQ(chips, (QStringList{"Intro", "0:05\u20130:09 \u00b7 4 s", "Scrap"}));
}

// ---- Transcription ----

TEST_F(StoryboardScreenTest, TranscriptionShowsHowFarItHasCome) {
    open(threePieces());
    // The transcription is answered with an empty cue list but held, so the progress stays visible
    // until the gate is released.
    host.answer("requestSpeechPermission", true);
    host.answer("transcribe", ChannelList{});
    test::ReplyGate& gate = host.hold("transcribe");
    QLabel* progress = screen->transcribeProgress();
    EXPECT_FALSE(progress->isVisible());
    startDetached(store->transcribe());
    ASSERT_TRUE(settle([&] { return host.count("transcribe") == 1; }));
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->text(), "Transcribing\u2026");
    // Percent is done / total, rounded down: 20000 / 80000 gives 25%, and 79999 / 80000 gives 99%,
    // not 100%.
    for (const auto& [done, text] : {std::pair{20000, "Transcribing\u2026 25%"},
                                     std::pair{79999, "Transcribing\u2026 99%"}}) {
        // Progress reports carry the store's job id.
        test::runTask(host.callApp("transcribeProgress", ChannelMap{{"jobId", store->jobId()},
                                                                    {"doneMs", done},
                                                                    {"totalMs", 80000}}));
        EXPECT_EQ(progress->text(), text);
    }
    // Once the held reply is released, the transcription ends and the progress label hides.
    gate.release();
    ASSERT_TRUE(settle([&] { return !store->transcribing(); }));
    EXPECT_FALSE(progress->isVisible());
}

}  // namespace
}  // namespace brimloft
