// The editor's AI action on the screen, against a loopback Messages API and the real key file: the
// key dialog when no key is stored, the assist on a key entered there or stored before, closing
// the dialog without a key, the page going while the key is read or the dialog is up, and a real
// take whose answer reaches the sidecar file and the title bar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "ai_keys/ai_key_store.h"
#include "app_theme/theme.h"
#include "base/files.h"
#include "ai_http/ai_http.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/byokey_panel.h"
#include "kiv_ui/dialog.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/theme_scope.h"
#include "recording/take_segments.h"
#include "storyboard/ui/storyboard_screen.h"
#include "tests/support/http_peers/messages_server.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/sidecars.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_movie.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using Json = nlohmann::ordered_json;

// The one key the loopback server takes.
constexpr const char* kKey = "sk-ant-api03-typed-in-the-dialog";

// The real key file, with reads the test can hold back; counts the reads that have ended.
class HeldKeyStore : public QObject, public FileAiKeyStore {
    Q_OBJECT
  public:
    explicit HeldKeyStore(fs::path path) : FileAiKeyStore(std::move(path)) {}

    QCoro::Task<std::optional<std::string>> read() override {
        if (_gate && !_gate->isReleased()) {
            co_await qCoro(_gate.get(), &test::ReplyGate::released);
        }
        std::optional<std::string> key;
        try {
            key = co_await FileAiKeyStore::read();
        } catch (...) {
            _ended();
            throw;
        }
        _ended();
        co_return key;
    }

    // Reads from now on wait until `release`.
    void holdReads() { _gate = std::make_unique<test::ReplyGate>(); }
    void release() { _gate->release(); }

    int readsEnded = 0;

  signals:
    void readEnded();

  private:
    void _ended() {
        ++readsEnded;
        emit readEnded();
    }

    std::unique_ptr<test::ReplyGate> _gate;
};

using test::seg;

// A 6-second cut with a cue in each kept piece.
Sidecar transcribed() {
    return Sidecar{
        .generator = "brimloft/0.1.0",
        .file = "Take.mp4",
        .durationMs = 12000,
        .segments = {seg("A", 0, 4000), seg("S", 4000, 10000, "deleted"), seg("B", 10000, 12000)},
        .order = {"A", "B"},
        .cues = {{"A", 1234, 2000, "Hello there."}, {"B", 10500, 11500, "The build."}}};
}

// A well-formed answer, fenced as models like to send it.
test::CannedResponse answer(const std::string& title) {
    return test::messages_api::text("```json\n{\"title\": \"" + title +
                                    "\", \"summary\": \"Two lines.\", \"chapters\": "
                                    "[{\"atSeconds\": 0, \"title\": \"Start\"}]}\n```");
}

class AiActionTest : public ::testing::Test {
  protected:
    AiActionTest() {
        for (const char* method : {"load", "seek", "play", "pause", "stop"}) {
            player.answer(method, {});
        }
        host.answer("cancelJobs", {});
        host.on("thumbnail", [this](const ChannelValue&) -> ChannelValue { return frame; });
        window->resize(1100, 740);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        kiv::ThemeScope::install(window.get(), brimloftTheme(kiv::Brightness::light));
    }

    // Opens the editor on `sidecar`, its AI action on the test's key store and loopback server.
    void open(const Sidecar& sidecar, const fs::path& sidecarPath) {
        writeSidecarFile(sidecarPath, sidecar);
        path = sidecarPath;
        store = StoryboardStore::create(capture, path.string(),
                                        std::make_unique<MethodChannelPlayer>(messenger));
        store->load();
        StoryboardActions actions{.close = [] {}, .transcribe = [] {}};
        actions.aiAssist = {.keys = &keys, .makeClient = [this](std::string_view key) {
                                kiv::AiServiceSettings settings{.baseUrl = server.baseUrl()};
                                settings.sleep = [](milliseconds) -> QCoro::Task<void> {
                                    co_return;
                                };
                                return kiv::aiClientOrNull(key, settings);
                            }};
        screen = new StoryboardScreen(store, std::move(actions));
        window->layout()->addWidget(screen);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void open(const Sidecar& sidecar) { open(sidecar, folder.file("Take.showfile.json")); }

    kiv::Dialog* dialog() const {
        return window ? window->findChild<kiv::Dialog*>("keyDialog") : nullptr;
    }
    kiv::BYOKeyPanel* panel() const {
        return dialog() ? dialog()->findChild<kiv::BYOKeyPanel*>() : nullptr;
    }

    // Waits until the key dialog has deleted itself.
    void waitForDialogGone() {
        QPointer<kiv::Dialog> shown = dialog();
        if (shown) {
            QSignalSpy destroyed(shown.data(), &QObject::destroyed);
            ASSERT_TRUE(destroyed.wait(10000));
        }
        ASSERT_EQ(dialog(), nullptr);
    }

    void clickAi() { QTest::mouseClick(screen->aiAction(), Qt::LeftButton); }

    // Clicks the AI action and waits for the key dialog with its panel's read ended.
    void clickForDialog() {
        const int readsBefore = keys.readsEnded;
        clickAi();
        ASSERT_NO_FATAL_FAILURE(waitForReads(readsBefore + 2));  // the run's and the panel's
        ASSERT_NE(dialog(), nullptr);
        ASSERT_TRUE(dialog()->isVisible());
    }

    // Waits until the key store has ended `reads` reads in all.
    void waitForReads(int reads) {
        QSignalSpy ended(&keys, &HeldKeyStore::readEnded);
        const QDeadlineTimer deadline(30000);
        while (keys.readsEnded < reads && ended.wait(static_cast<int>(deadline.remainingTime()))) {
        }
        ASSERT_EQ(keys.readsEnded, reads);
    }

    // Waits through the store's notifications until `done` holds; false after 30 s.
    bool waitForStore(const std::function<bool()>& done) {
        QSignalSpy changed(store.get(), &StoryboardStore::changed);
        const QDeadlineTimer deadline(30000);
        while (!done()) {
            if (!changed.wait(static_cast<int>(deadline.remainingTime()))) {
                return done();
            }
        }
        return true;
    }

    Json fileJson() const { return Json::parse(readFile(path)); }

    test::TempFolder folder;
    fs::path path;
    HeldKeyStore keys{folder.file("keys/anthropic.key")};
    test::MessagesServer server{kKey};
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    test::ScriptedHost player{messenger, kPlayerChannel};
    MethodChannelCapture capture{messenger};
    QByteArray frame = test::solidPng({64, 36}, QColor(40, 120, 200));
    std::shared_ptr<StoryboardStore> store;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    StoryboardScreen* screen = nullptr;
};

TEST_F(AiActionTest, WithNoKeyTheDialogOffersThePanelAndTheKeyEnteredThereRunsTheAssist) {
    open(transcribed());
    ASSERT_NO_FATAL_FAILURE(clickForDialog());
    kiv::Dialog* shown = dialog();

    // What the dialog says and holds.
    EXPECT_EQ(shown->findChild<QLabel*>("keyDialogTitle")->text(), "Bring your own Claude key");
    auto* text = shown->findChild<QLabel*>("keyDialogText");
    EXPECT_EQ(text->text(),
              "AI titles and chapters run on YOUR Anthropic key \u2014 your account, your bill, "
              "no credit meters. The key is stored only on this computer.");
    QWidget* content = shown->findChild<QWidget*>("keyDialogContent");
    EXPECT_EQ(content->width(), 420);
    EXPECT_FALSE(panel()->hasKey());
    // The title shows once: the panel's own line says that no key is stored.
    const QString title = shown->findChild<QLabel*>("keyDialogTitle")->text();
    QStringList visibleTexts;
    for (const QLabel* label : shown->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            visibleTexts << label->text();
        }
    }
    EXPECT_EQ(visibleTexts.count(title), 1) << visibleTexts.join(" | ").toStdString();
    EXPECT_TRUE(visibleTexts.contains("No key stored")) << visibleTexts.join(" | ").toStdString();
    EXPECT_EQ(panel()->geometry().top() - text->geometry().bottom() - 1, 12);
    EXPECT_EQ(panel()->width(), 420);
    auto* done = shown->findChild<QPushButton*>("keyDialogDone");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text(), "Done");
    EXPECT_EQ(shown->findChildren<QPushButton*>().size(), 3) << "Done, and the panel's two";
    // The panel grew when its read came in: the dialog shows it whole, Done below it, and stays
    // centred in the window.
    EXPECT_LE(std::abs(shown->panel()->geometry().center().y() - shown->height() / 2), 1);
    const QRect panelInDialog(panel()->mapTo(shown->panel(), QPoint(0, 0)), panel()->size());
    EXPECT_TRUE(shown->panel()->rect().contains(panelInDialog));
    EXPECT_GT(done->mapTo(shown->panel(), QPoint(0, 0)).y(), panelInDialog.bottom());
    EXPECT_TRUE(shown->panel()->rect().contains(
        QRect(done->mapTo(shown->panel(), QPoint(0, 0)), done->size())));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(store->aiBusy());

    // The user enters the key and saves it, then presses Done.
    auto* field = panel()->findChild<QLineEdit*>("byokey-field");
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QString("  ") + kKey);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(panel()->hasKey());
    EXPECT_EQ(readFile(keys.path()), kKey);
    server.enqueue(answer("Entered in the dialog"));
    QTest::mouseClick(done, Qt::LeftButton);
    ASSERT_TRUE(waitForStore([&] { return !server.requests().empty() && !store->aiBusy(); }));

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("x-api-key"), kKey);
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(fileJson()["ai"]["title"], "Entered in the dialog");
    EXPECT_EQ(screen->titleBar()->title(), "Entered in the dialog");
    ASSERT_NO_FATAL_FAILURE(waitForDialogGone());
}

TEST_F(AiActionTest, ClosingTheDialogWithoutAKeySendsNothingAndSaysNothing) {
    struct Case {
        const char* how;
        std::function<void()> close;
        bool unreadableKeyFile;
    };
    const Case cases[] = {
        {"Done",
         [this] {
             QTest::mouseClick(dialog()->findChild<QPushButton*>("keyDialogDone"), Qt::LeftButton);
         },
         false},
        {"Escape", [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, false},
        {"a click on the scrim",
         [this] { QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(3, 3)); }, false},
        // A folder where the key file should be cannot be read: no key, so the dialog comes.
        {"Done over an unreadable key file",
         [this] {
             QTest::mouseClick(dialog()->findChild<QPushButton*>("keyDialogDone"), Qt::LeftButton);
         },
         true},
    };
    open(transcribed());
    const std::string before = readFile(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.unreadableKeyFile) {
            fs::create_directories(keys.path());
        }
        const int readsBefore = keys.readsEnded;
        ASSERT_NO_FATAL_FAILURE(clickForDialog());
        EXPECT_FALSE(panel()->isLoading());
        EXPECT_EQ(panel()->problem().startsWith("Your saved key could not be read. Cannot "),
                  c.unreadableKeyFile)
            << "over an unreadable file the panel says so: " << panel()->problem().toStdString();
        QSignalSpy busy(store.get(), &StoryboardStore::changed);
        c.close();
        // The run's first read, the panel's, and the run's last: it finds no key and ends there.
        ASSERT_NO_FATAL_FAILURE(waitForReads(readsBefore + 3));
        ASSERT_NO_FATAL_FAILURE(waitForDialogGone());
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(busy.count(), 0) << "the store was not asked";
        EXPECT_EQ(store->errorText(), std::nullopt);
        EXPECT_FALSE(screen->errorLine()->isVisible());
        EXPECT_TRUE(screen->aiAction()->isEnabled());
        EXPECT_EQ(readFile(path), before);
    }
}

TEST_F(AiActionTest, AStoredKeyGoesStraightToTheRequestWithTheSpinnerMeanwhile) {
    test::runTask(keys.write(kKey));
    open(transcribed());
    server.enqueue(answer("Straight through"));
    clickAi();
    // Once the key has been read (off the UI thread), the request is out.
    ASSERT_TRUE(waitForStore([&] { return store->aiBusy(); }));
    EXPECT_FALSE(screen->aiAction()->isEnabled());
    EXPECT_FALSE(screen->aiAction()->isVisible()) << "the spinner stands in for the icon";
    EXPECT_TRUE(screen->transcribeAction()->isEnabled());
    EXPECT_EQ(dialog(), nullptr);

    ASSERT_TRUE(waitForStore([&] { return !store->aiBusy(); }));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers.at("x-api-key"), kKey);
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_EQ(screen->titleBar()->title(), "Straight through");
    EXPECT_TRUE(screen->aiAction()->isEnabled());
    EXPECT_TRUE(screen->aiAction()->isVisible());
    EXPECT_EQ(dialog(), nullptr) << "no dialog at any point";
    EXPECT_EQ(keys.readsEnded, 1);
}

TEST_F(AiActionTest, ThePageGoingWhileNoKeyIsReadEndsTheRun) {
    // Nothing to show the dialog over, so nothing happens.
    open(transcribed());
    keys.holdReads();
    clickAi();
    delete screen;
    keys.release();
    ASSERT_NO_FATAL_FAILURE(waitForReads(1));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiActionTest, ThePageGoingWhileAKeyIsReadLeavesTheAssistToTheStore) {
    // The run holds the store, which asks the model, writes the answer, and then goes.
    test::runTask(keys.write(kKey));
    open(transcribed());
    server.enqueue(answer("After the page"));
    keys.holdReads();
    clickAi();
    delete screen;
    QSignalSpy gone(store.get(), &QObject::destroyed);
    store.reset();
    keys.release();
    ASSERT_TRUE(gone.wait(30000));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(fileJson()["ai"]["title"], "After the page");
    EXPECT_EQ(dialog(), nullptr);
}

TEST_F(AiActionTest, ThePageGoingUnderTheDialogClosesIt) {
    // The editor's page goes while the dialog is up with no key entered: the dialog closes and
    // the run ends without a request.
    open(transcribed());
    ASSERT_NO_FATAL_FAILURE(clickForDialog());
    QPointer<kiv::Dialog> shown = dialog();
    delete screen;
    ASSERT_NO_FATAL_FAILURE(waitForReads(3));  // the run's two and the panel's
    ASSERT_NO_FATAL_FAILURE(waitForDialogGone());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiActionTest, TheWindowGoingUnderTheDialogEndsTheWaitAndTheSavedKeyStillCounts) {
    // The user saved a key, then the whole window went: the run wakes, finds the key and the
    // store it holds answers.
    open(transcribed());
    ASSERT_NO_FATAL_FAILURE(clickForDialog());
    panel()->findChild<QLineEdit*>("byokey-field")->setText(kKey);
    QTest::mouseClick(panel()->findChild<QPushButton*>("byokey-save"), Qt::LeftButton);
    ASSERT_TRUE(panel()->hasKey());
    server.enqueue(answer("Saved before the window went"));
    QSignalSpy gone(store.get(), &QObject::destroyed);
    store.reset();
    window.reset();
    ASSERT_TRUE(gone.wait(30000));
    EXPECT_EQ(keys.readsEnded, 3);  // the run's two and the panel's
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(fileJson()["ai"]["title"], "Saved before the window went");
}

// A real take: a movie from ffmpeg, its sidecar as the recorder writes it (a pause mark and a
// scrapped range), cues on the kept pieces, a key stored on the computer. Pressing the AI action
// puts the answer into the file on disk and the title into the title bar.
TEST_F(AiActionTest, ARealTakesAnswerLandsInTheFileAndTheTitleBar) {
    const fs::path movie = folder.file("Brimloft 2025-02-03 at 09.05.07.mp4");
    ASSERT_NO_FATAL_FAILURE(test::makeTestMovie(movie, 4));
    const std::int64_t durationMs = test::probeDurationMs(movie);
    ASSERT_GE(durationMs, 3900);
    ASSERT_LE(durationMs, 4200);
    TakeSegments take = buildTakeSegments(durationMs, {1500}, {ScrapRange{2000, 3000}});
    ASSERT_EQ(take.segments.size(), 4u);
    Sidecar sidecar{.generator = "brimloft/0.1.0",
                    .file = movie.filename().string(),
                    .durationMs = durationMs,
                    .segments = take.segments,
                    .order = take.order,
                    .extra = Json{{"createdAt", "2025-02-03T09:05:07.000Z"}}};
    sidecar.cues = {{take.segments[0].id, 300, 1200, "Welcome to the demo."},
                    {take.segments[3].id, 3100, 3800, "Now the export."}};
    open(sidecar, sidecarPathFor(movie.string()));
    EXPECT_EQ(screen->titleBar()->title(), "Brimloft 2025-02-03 at 09.05.07.mp4");
    test::runTask(keys.write(kKey));

    server.enqueue(test::messages_api::text(
        "```json\n"
        R"({"title": "Export demo", "summary": "A welcome, then the export.", "chapters": )"
        R"([{"atSeconds": 0, "title": "Welcome"}, {"atSeconds": 2.1, "title": "Export"},)"
        R"( {"atSeconds": 99, "title": "Past the end"}]})"
        "\n```"));
    clickAi();
    ASSERT_TRUE(waitForStore([&] { return store->aiBusy(); }));
    ASSERT_TRUE(waitForStore([&] { return !store->aiBusy(); }));
    ASSERT_EQ(store->errorText(), std::nullopt);

    // The prompt carried the cut's length and its cues in cut time (the scrap took a second).
    ASSERT_EQ(server.requests().size(), 1u);
    const Json sent = Json::parse(server.requests()[0].body.toStdString());
    const std::int64_t cutMs = durationMs - 1000;
    EXPECT_EQ(sent["messages"][0]["content"],
              "Transcript of a " + std::to_string(std::llround(cutMs / 1000.0)) +
                  "-second screen recording (timestamps are seconds from the start):\n\n"
                  "[0.30s] Welcome to the demo.\n[2.10s] Now the export.");

    // On disk, read back as the library and the share page will read it.
    const Json written = fileJson();
    EXPECT_EQ(written["ai"]["title"], "Export demo");
    EXPECT_EQ(written["aiSummary"]["summary"], "A welcome, then the export.");
    EXPECT_EQ(written["aiSummary"]["provider"], "byo-claude");
    const Sidecar reread = readSidecarFile(path);
    EXPECT_EQ(reread.chapters, (std::vector<Chapter>{{0, "Welcome"}, {2100, "Export"}}));
    EXPECT_EQ(reread.segments, take.segments);
    EXPECT_EQ(reread.order, take.order);
    // On the screen.
    EXPECT_EQ(screen->titleBar()->title(), "Export demo");
    EXPECT_TRUE(screen->aiAction()->isEnabled());
    EXPECT_FALSE(screen->errorLine()->isVisible());
}

}  // namespace
}  // namespace brimloft

#include "ai_action_test.moc"
