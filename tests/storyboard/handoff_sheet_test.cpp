// The handoff sheet over a real store: the cut's length, the cards while the store works, what each
// choice leaves behind (a "Saved to" notice that shows the file in its folder, a link on the
// clipboard and a notice, or the store's message on the sheet), and a Drive publish of a real movie through loopback Google.
#include "storyboard/ui/handoff_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_theme/theme.h"
#include "host/export/export_plan.h"
#include "kiv_ui/error_line.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/theme_scope.h"
#include "store_ops_fixture.h"
#include "tests/sharing/sharing_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/test_movie.h"

namespace brimloft::test {
namespace {

namespace fs = std::filesystem;
using Choice = HandoffSheet::Choice;
using Step = FakeGoogle::DriveStep;

// These are the three cards that start store work; the Brimloft link card is left out because it
// has no action.
constexpr Choice kWorking[] = {HandoffSheet::plainFile, HandoffSheet::shareFolder,
                               HandoffSheet::googleDrive};

// Remembers what the sheet asked the desktop to show.
class RecordingShell final : public SystemShell {
  public:
    // Records every open request and reports success, so the sheet carries on as if the desktop
    // had handled it.
    bool open(const std::string& pathOrUrl) override {
        opened.push_back(pathOrUrl);
        return true;
    }
    // Reveals are kept in order, so a test can check that exactly one path was shown.
    void reveal(const std::string& path) override { revealed.push_back(path); }

    std::vector<std::string> opened;
    std::vector<std::string> revealed;
};

// Runs the sheet over a real store together with loopback Google, the scripted browser and the
// fake clock.
class HandoffSheetTest : public StoreOpsFixture<GoogleFixture> {
  protected:
    HandoffSheetTest() {
        // The sheet's panel width is checked against this 900 px window; 460 px is expected.
        window.resize(900, 800);
        // The theme is installed on the window, so ThemeScope::of(sheet) finds it from inside the
        // sheet.
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
    }

    void showSheet() { showSheet(config()); }
    void showSheet(DriveConfig drive) {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The sheet gets the scripted browser's opener, so the Drive card's sign-in goes through
        // the scripted browser rather than a real one.
        sheet = showHandoffSheet(&window, store, shell,
                                 HandoffDrive{.config = drive, .openBrowser = browser.opener()});
        ASSERT_TRUE(sheet->isOpen());
    }

    // Clicks the card widget, the way a user would.
    void tap(Choice choice) { QTest::mouseClick(sheet->card(choice), Qt::LeftButton); }

    // Waits for the store's running operation to end.
    void awaitIdle() {
        // The spy exists before exporting() is read. The loop goes on waiting because changed may
        // fire while the export still runs, and each wait allows up to 60 s.
        QSignalSpy changed(store.get(), &StoryboardStore::changed);
        while (store->exporting()) {
            ASSERT_TRUE(changed.wait(60000)) << "the store never finished";
        }
    }

    bool spinnerShows(Choice choice) const {
        const kiv::ProgressSpinner* spinner = sheet->card(choice)->spinner();
        // A spinner counts as shown only when it exists, is visible and is animating; the link
        // card has none.
        return spinner != nullptr && spinner->isVisible() && spinner->isSpinning();
    }

    kiv::NoticeBar* notices() { return kiv::NoticeBar::of(&window); }

    // The notice says where `written` was saved; its button shows it in the file manager, once.
    void expectSavedNotice(const fs::path& written) {
        ASSERT_TRUE(notices()->isShowingNotice());
        EXPECT_EQ(notices()->currentText().toStdString(), "Saved to " + written.string());
        QPushButton* action = notices()->actionButton();
        ASSERT_TRUE(action->isVisible());
        EXPECT_EQ(action->text().toStdString(), "Show in folder");
        // Nothing may be revealed before the button is pressed, and exactly the written path must
        // be revealed after it; the press also closes the notice.
        EXPECT_TRUE(shell.revealed.empty()) << "shown before the button was pressed";
        QTest::mouseClick(action, Qt::LeftButton);
        EXPECT_EQ(shell.revealed, std::vector<std::string>{written.string()});
        EXPECT_FALSE(notices()->isShowingNotice());
    }

    QWidget window;
    RecordingShell shell;
    // A QPointer is used because the sheet deletes itself once closed; the pointer then reads null
    // instead of dangling.
    QPointer<HandoffSheet> sheet;
};

// Returns a sidecar whose single segment A keeps the whole duration and is the only one in the
// order.
Sidecar oneKept(std::int64_t durationMs) {
    return Sidecar{.generator = "brimloft/0.1.0",
                   .file = "Take 1.mp4",
                   .durationMs = durationMs,
                   .segments = {seg("A", 0, durationMs)},
                   .order = {"A"}};
}

TEST(HandoffCutTextTest, WholeSecondsWithHalvesRoundedAwayFromZero) {
    // The cut is rounded to whole seconds with halves away from zero: 1499 ms gives 1s, 1500 ms
    // gives 2s and -1500 ms gives -2s. The last case is far past the 32-bit range.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0s"},
        {499, "0s"},
        {500, "1s"},
        {1499, "1s"},
        {1500, "2s"},
        {2500, "3s"},
        {-1500, "-2s"},
        {-1499, "-1s"},
        {59999, "60s"},
        {3600000, "3600s"},
        {10'800'000'499, "10800000s"},
    };
    for (const auto& [ms, seconds] : cases) {
        // Each case is tagged with its millisecond value, so a failure names the input.
        EXPECT_EQ(HandoffSheet::cutText(ms).toStdString(),
                  std::string(seconds) + " cut \u00b7 the original recording is untouched")
            << ms;
    }
}

TEST_F(HandoffSheetTest, ShowsTheStoresCutLengthAndFollowsItsEdits) {
    // 1,499 ms kept and a deleted millisecond after it.
    Sidecar sidecar = oneKept(1499);
    // The duration is 1500 ms and B is deleted over 1499 to 1500, so 1499 ms is kept, which rounds
    // to 1s.
    sidecar.durationMs = 1500;
    sidecar.segments.push_back(seg("B", 1499, 1500, "deleted"));
    open(sidecar);
    showSheet();
    EXPECT_EQ(sheet->cutLine()->text().toStdString(),
              "1s cut \u00b7 the original recording is untouched");

    // An edit while the sheet is open shows at once: restoring B makes 1,500 ms, which is 2 s.
    store->restoreSegment("B");
    // There is no wait between the edit and the check, so the cut line must follow the store
    // synchronously.
    EXPECT_EQ(sheet->cutLine()->text().toStdString(),
              "2s cut \u00b7 the original recording is untouched");
    EXPECT_FALSE(sheet->errorLine()->isVisible());
}

TEST_F(HandoffSheetTest, OffersFourChoicesInThisComputersWords) {
    open(twoPieces());
    showSheet();
    const kiv::ThemeData& theme = kiv::ThemeScope::of(sheet);
    const char* titles[] = {"Plain file", "Your cloud", "Google Drive", "Brimloft link"};
    // Cards are reached by Choice 0 to 3 in the order of the titles. Only the Brimloft link card
    // lacks an action, and it is drawn in the outline colour instead of primary.
    for (int i = 0; i < 4; ++i) {
        const HandoffCard* card = sheet->card(static_cast<Choice>(i));
        EXPECT_EQ(card->title().toStdString(), titles[i]);
        EXPECT_EQ(card->hasAction(), i != HandoffSheet::brimloftLink) << titles[i];
        EXPECT_EQ(card->iconColor(),
                  theme.color(i == HandoffSheet::brimloftLink ? theme.scheme.outline
                                                              : theme.scheme.primary))
            << titles[i];
    }
    const auto subtitle =
        sheet->card(HandoffSheet::plainFile)->findChild<QLabel*>("handoffCardSubtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text().toStdString(), "Never leaves this computer.");
    // No text anywhere on the sheet names another desktop.
    for (const QLabel* label : sheet->findChildren<QLabel*>()) {
        // Every label on the sheet is searched for each of these words.
        for (const char* word : {"Mac", "Finder", "QuickTime", "\u2318"}) {
            EXPECT_FALSE(label->text().contains(word)) << label->text().toStdString();
        }
    }
    EXPECT_EQ(sheet->panel()->width(), 460);  // as wide as it may be in a 900 px window
}

TEST_F(HandoffSheetTest, WhileTheStoreExportsTheWorkingCardsSpinAndIgnoreTaps) {
    open(twoPieces());
    showSheet();
    // Holding the export reply keeps the store busy, so the busy state of the cards can be
    // observed.
    ReplyGate& gate = host.hold("export");
    tap(HandoffSheet::plainFile);
    ASSERT_TRUE(store->exporting());
    for (const Choice choice : kWorking) {
        EXPECT_TRUE(sheet->card(choice)->busy());
        EXPECT_TRUE(spinnerShows(choice)) << choice;
    }

    // Whichever card started the work, none of the three starts another.
    for (const Choice choice : kWorking) {
        // Both a click and Space are tried on every card; none may start a second export, open the
        // browser or upload.
        tap(choice);
        QTest::keyClick(sheet->card(choice), Qt::Key_Space);
    }
    // processEvents lets any queued reaction to those taps run before the counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.count("export"), 1);
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(google.uploads.empty());

    gate.release();
    awaitIdle();
    for (const Choice choice : kWorking) {
        EXPECT_FALSE(sheet->card(choice)->busy());
        EXPECT_FALSE(spinnerShows(choice)) << choice;
    }
    // The held export came from the plain-file card, so its notice is the "Saved to" one; it is
    // cleared before the next tap.
    EXPECT_TRUE(notices()->currentText().startsWith("Saved to "));
    notices()->clear();

    // Cleared, the cards work again.
    tap(HandoffSheet::shareFolder);
    awaitIdle();
    EXPECT_EQ(host.count("export"), 2);
    // The share folder is named after the take, followed by an em dash and "share".
    EXPECT_TRUE(notices()->currentText().endsWith("Take 1 \u2014 share"));
    EXPECT_TRUE(sheet->isOpen());
}

TEST_F(HandoffSheetTest, TheBrimloftLinkCardNeverReactsNorSpins) {
    open(twoPieces());
    showSheet();
    // The spy is set before any tap, so every notice shown during the test is counted.
    QSignalSpy shown(notices(), &kiv::NoticeBar::noticeShown);
    HandoffCard* linkCard = sheet->card(HandoffSheet::brimloftLink);
    EXPECT_EQ(linkCard->spinner(), nullptr);
    EXPECT_FALSE(linkCard->isClickable());

    // A click, Return and an event flush cover every way the card could be activated.
    const auto tapEveryWay = [&] {
        tap(HandoffSheet::brimloftLink);
        QTest::keyClick(linkCard, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    tapEveryWay();
    // The link card is tried again while another card's export is held, to check that it stays
    // idle in that state too.
    ReplyGate& gate = host.hold("export");
    tap(HandoffSheet::plainFile);
    ASSERT_TRUE(store->exporting());
    EXPECT_FALSE(linkCard->busy());
    EXPECT_TRUE(linkCard->findChildren<kiv::ProgressSpinner*>().empty());
    tapEveryWay();
    gate.release();
    awaitIdle();

    EXPECT_EQ(host.count("export"), 1);  // the plain file's own
    EXPECT_TRUE(browser.opened.empty());
    EXPECT_TRUE(google.uploads.empty());
    // The plain file's own notice only.
    ASSERT_EQ(shown.count(), 1);
    EXPECT_TRUE(shown[0][0].toString().startsWith("Saved to "));
    EXPECT_TRUE(sheet->isOpen());
}

TEST_F(HandoffSheetTest, AFileOrFolderExportSaysWhereItWasSavedAndShowsItInItsFolder) {
    // written names the file or folder expected in the recordings folder. When it is empty the
    // export is made to fail, and message is the text the store and the sheet must show instead.
    struct Case {
        Choice choice;
        std::string written;  // empty: the export fails
        const char* message = nullptr;
    };
    const Case cases[] = {
        {HandoffSheet::plainFile, "Take 1 \u2014 cut.mp4"},
        {HandoffSheet::shareFolder, "Take 1 \u2014 share"},
        {HandoffSheet::plainFile, "", "The export did not finish: disk full."},
        {HandoffSheet::shareFolder, "", "The export did not finish: disk full."},
    };
    open(twoPieces());
    showSheet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        // These are reset for each case, so reveals and notices from the previous case do not
        // count.
        shell.revealed.clear();
        notices()->clear();
        if (c.written.empty()) {
            // The host's export reply fails with this reason, which the store words as "The export
            // did not finish: disk full."
            host.fail("export", "disk full");
        }
        tap(c.choice);
        awaitIdle();
        // A failure leaves no notice; the store's message shows on the sheet's error line instead.
        if (c.written.empty()) {
            EXPECT_FALSE(notices()->isShowingNotice());
            EXPECT_EQ(store->errorText(), c.message);
            EXPECT_EQ(sheet->errorLine()->text().toStdString(), c.message);
            EXPECT_TRUE(sheet->errorLine()->isVisible());
            continue;
        }
        const fs::path expected = fs::path(recordings.path()) / c.written;
        EXPECT_TRUE(fs::exists(expected));
        expectSavedNotice(expected);
        EXPECT_EQ(store->errorText(), std::nullopt);
        EXPECT_FALSE(sheet->errorLine()->isVisible());
        // A file or folder export only reveals; it never asks the shell to open anything.
        EXPECT_TRUE(shell.opened.empty());
    }
    EXPECT_TRUE(sheet->isOpen());  // no choice closes it
}

TEST_F(HandoffSheetTest, ClosingTheSheetLetsTheExportFinishAndSaySo) {
    open(twoPieces());
    showSheet();
    ReplyGate& gate = host.hold("export");
    tap(HandoffSheet::shareFolder);
    // Both spies are made while the sheet still exists, before closing it can delete it.
    QSignalSpy finished(sheet.data(), &kiv::Dialog::finished);
    QSignalSpy deleted(sheet.data(), &QObject::destroyed);
    // Escape on a card closes the sheet while the export reply is still held.
    QTest::keyClick(sheet->card(HandoffSheet::plainFile), Qt::Key_Escape);
    ASSERT_EQ(finished.count(), 1);
    // The sheet may already be gone by now, so the check passes either on a null pointer or on its
    // destroyed signal within 5 s.
    ASSERT_TRUE(sheet.isNull() || deleted.wait(5000));  // gone once closed

    // The export finishes only after the sheet has gone, and its notice still appears on the
    // window's notice bar.
    gate.release();
    awaitIdle();
    const fs::path folder = fs::path(recordings.path()) / "Take 1 \u2014 share";
    EXPECT_TRUE(fs::exists(folder / "index.html"));
    expectSavedNotice(folder);
}

TEST_F(HandoffSheetTest, AFailedUploadStaysOnTheSheetInTheErrorColourWithoutANotice) {
    const std::string refused = R"({"error": {"code": 403, "message": "Rate limit"}})";
    // Drive refuses to start the upload session with a 403, and the store's message must carry the
    // raw response body.
    google.driveAnswers[Step::sessionStart] = CannedResponse::json(403, refused);
    open(twoPieces());
    showSheet();
    // The clipboard is seeded so that "before" surviving proves no link was copied.
    QGuiApplication::clipboard()->setText("before");
    QSignalSpy shown(notices(), &kiv::NoticeBar::noticeShown);

    tap(HandoffSheet::googleDrive);
    ASSERT_TRUE(store->exporting());
    awaitIdle();

    // The expected text is the store's message verbatim, status and JSON body included.
    const std::string expected = "Bad state: Drive upload could not start (403): " + refused;
    EXPECT_EQ(store->errorText(), expected);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isOpen());
    QLabel* error = sheet->errorLine();
    EXPECT_EQ(error->text().toStdString(), expected);
    // Plain text, so the JSON body shows literally instead of being read as markup.
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown.count(), 0);
    EXPECT_FALSE(notices()->isShowingNotice());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(browser.opened.size(), 1u);  // the first use signed in

    // The message is drawn whole inside the grown panel, in the theme's error colour.
    ASSERT_TRUE(settle([&] {
        // The error line must be visible and its bottom edge must fall inside the panel, which
        // shows the panel grew to fit it.
        return error->isVisible() && error->mapTo(sheet->panel(), QPoint(0, error->height())).y() <=
                                         sheet->panel()->height();
    }));
    // Its height is at least what the wrapped text needs at its width, so no line of the message
    // is clipped.
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    // Every pixel is the background, the error colour, or an edge blend of the two.
    const kiv::ThemeData& theme = kiv::ThemeScope::of(sheet);
    const QColor red = theme.color(theme.scheme.error);
    const QImage drawn = error->grab().toImage();
    // Pixels are counted by colour, and the most frequent colour is taken as the background.
    std::map<QRgb, int> counts;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            ++counts[drawn.pixel(x, y)];
        }
    }
    const QColor background(
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first);
    // along is the RGB step from the background to the error colour; length is its squared size,
    // which must exceed 0.1 so the two colours can be told apart.
    const double along[] = {red.redF() - background.redF(), red.greenF() - background.greenF(),
                            red.blueF() - background.blueF()};
    const double length = along[0] * along[0] + along[1] * along[1] + along[2] * along[2];
    ASSERT_GT(length, 0.1);
    int inErrorColour = 0;
    int inOtherInk = 0;
    for (const auto& [rgb, count] : counts) {
        const QColor pixel(rgb);
        const double offset[] = {pixel.redF() - background.redF(),
                                 pixel.greenF() - background.greenF(),
                                 pixel.blueF() - background.blueF()};
        // Each colour is projected onto that line. t is how far along it lies, clamped to 0 to 1,
        // and residual is its largest per-channel distance from the line: the background gives t
        // 0, the error colour t 1, and both have residual 0.
        const double t = std::clamp(
            (offset[0] * along[0] + offset[1] * along[1] + offset[2] * along[2]) / length, 0.0,
            1.0);
        double residual = 0;
        for (int i = 0; i < 3; ++i) {
            residual = std::max(residual, std::abs(offset[i] - t * along[i]));
        }
        // A colour more than 0.12 off the line is ink of another colour. A colour on the line and
        // beyond 0.9 of the way counts as the error colour, while the blends in between count as
        // neither.
        if (residual > 0.12) {
            inOtherInk += count;
        } else if (t > 0.9) {
            inErrorColour += count;
        }
    }
    // At least 20 pixels must be in the error colour, and no pixel in any other ink.
    EXPECT_GT(inErrorColour, 20);
    EXPECT_EQ(inOtherInk, 0);
}

TEST_F(HandoffSheetTest, TheDriveSignInShowsItsAddressToCopyAndCancelEndsIt) {
    // The browser stays on the sign-in page without completing it, so the sheet waits in its
    // sign-in state.
    browser.behaviour = ScriptedBrowser::Behaviour::stay;
    open(twoPieces());
    showSheet();
    EXPECT_FALSE(sheet->signInRow()->isVisible());
    QGuiApplication::clipboard()->setText("before");
    QSignalSpy shown(notices(), &kiv::NoticeBar::noticeShown);

    tap(HandoffSheet::googleDrive);
    ASSERT_TRUE(settle([&] { return sheet->signInRow()->isVisible(); }));
    ASSERT_EQ(browser.opened.size(), 1u);
    // The address on the sheet must equal the opened URL in its fully encoded form.
    const QString address = browser.opened[0].toString(QUrl::FullyEncoded);
    EXPECT_EQ(sheet->signInAddress()->text(), address);
    EXPECT_TRUE(sheet->signInAddress()->isReadOnly());
    EXPECT_TRUE(sheet->card(HandoffSheet::googleDrive)->busy());
    // Nothing is exported while the sign-in is still pending.
    EXPECT_EQ(host.count("export"), 0) << "rendered before the sign-in";

    QTest::mouseClick(sheet->copySignInAddress(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);

    // Cancelling ends the operation with no error, notice, export or upload, and the clipboard
    // keeps the address copied before.
    QTest::mouseClick(sheet->cancelSignIn(), Qt::LeftButton);
    awaitIdle();
    EXPECT_FALSE(sheet->signInRow()->isVisible());
    EXPECT_FALSE(sheet->errorLine()->isVisible()) << "a cancel is no failure";
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_FALSE(sheet->card(HandoffSheet::googleDrive)->busy());
    EXPECT_EQ(host.count("export"), 0);
    EXPECT_TRUE(google.uploads.empty());
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
}

TEST_F(HandoffSheetTest, WithoutAnOAuthClientTheSheetPointsToSettingsAndRendersNothing) {
    open(twoPieces());
    DriveConfig none = config();
    // Clearing both built-in client fields leaves no OAuth client.
    none.builtInClientId.clear();
    none.builtInClientSecret.clear();
    showSheet(none);
    tap(HandoffSheet::googleDrive);
    awaitIdle();
    EXPECT_EQ(sheet->errorLine()->text().toStdString(),
              "No Google OAuth client is set: add your own under Settings \u2192 Google Drive.");
    EXPECT_TRUE(sheet->errorLine()->isVisible());
    // The missing client is reported before the browser opens or any export runs.
    EXPECT_EQ(host.count("export"), 0);
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(HandoffSheetTest, OnlyTheSheetsOwnFailuresShowOnItAndEachCanBeDismissed) {
    open(twoPieces());
    showSheet();
    // The editor's AI action without a key: the editor's message, not the sheet's.
    runTask(store->aiAssist(std::nullopt));
    ASSERT_TRUE(store->errorText());
    EXPECT_FALSE(sheet->errorLine()->isVisible());
    EXPECT_TRUE(sheet->errorLine()->text().isEmpty());

    host.fail("export", "disk full");
    tap(HandoffSheet::plainFile);
    awaitIdle();
    ASSERT_TRUE(sheet->errorLine()->isVisible());
    EXPECT_EQ(sheet->errorLine()->text().toStdString(), "The export did not finish: disk full.");

    // Dismissing the error box hides the line and also clears the store's error.
    QTest::mouseClick(sheet->errorBox()->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->errorLine()->isVisible());
    EXPECT_EQ(store->errorText(), std::nullopt);
}

// A real take: a short movie made by ffmpeg (the shared test movie), cut by the real export engine,
// published through loopback Google with the browser completing the first sign-in.
class HandoffRealTakeTest : public HandoffSheetTest {
  protected:
    void SetUp() override {
        // Makes the test movie as Take 1.mp4, then answers the host's export call with the real
        // export engine.
        ASSERT_NO_FATAL_FAILURE(makeTestMovie(recordings.file("Take 1.mp4"), 3));
        host.on("export", [this](const ChannelValue& arguments) -> ChannelValue {
            const ChannelMap& map = arguments.asMap();
            std::vector<brimloft::SourceRange> ranges;
            // Each segment in the request becomes a source range from inMs to outMs, in the order
            // the request gives.
            for (const ChannelValue& piece : map.find("segments")->asList()) {
                ranges.push_back(
                    {piece.asMap().find("inMs")->asInt(), piece.asMap().find("outMs")->asInt()});
            }
            const std::string out = map.find("outPath")->asString();
            // The callback always returns false, so the render runs to the end.
            brimloft::host::exportMovie(map.find("path")->asString(), ranges, out,
                                        [] { return false; });
            // What went up to Drive, kept for the checks (the store removes its own copy).
            fs::copy_file(out, rendered, fs::copy_options::overwrite_existing);
            // The output path is returned as the export's reply.
            return out;
        });
    }

    // Kept 0 to 1200 and 2000 to 3000, with a scrapped piece between: a 2.2 s cut.
    static Sidecar realTake() {
        return Sidecar{
            .generator = "brimloft/0.1.0",
            .file = "Take 1.mp4",
            .durationMs = 3000,
            .segments = {seg("A", 0, 1200), seg("S", 1200, 2000, "deleted"), seg("B", 2000, 3000)},
            .order = {"A", "B"}};
    }

    // Keeps a copy of the uploaded render, because the store removes its own.
    fs::path rendered = recordings.file("rendered.mp4");
};

TEST_F(HandoffRealTakeTest, PublishingCopiesExactlyTheLinkAndSaysSo) {
    open(realTake());
    showSheet();
    // 1200 ms plus 1000 ms kept is 2200 ms, which rounds to 2s.
    EXPECT_EQ(sheet->cutLine()->text().toStdString(),
              "2s cut \u00b7 the original recording is untouched");
    QGuiApplication::clipboard()->setText("before");
    QSignalSpy shown(notices(), &kiv::NoticeBar::noticeShown);

    tap(HandoffSheet::googleDrive);
    // Allows up to 120 s for the real render, sign-in and upload; on a failure the store's message
    // is printed.
    ASSERT_TRUE(shown.wait(120000)) << store->errorText().value_or("(no message)");

    ASSERT_EQ(google.uploads.size(), 1u);
    // The expected link is built from the viewer host and the file id the fake server gave the
    // upload.
    const std::string link =
        "https://drive.google.com/file/d/" + google.uploads[0].fileId + "/view?usp=drivesdk";
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), link);
    ASSERT_EQ(shown.count(), 1);
    EXPECT_EQ(shown[0][0].toString().toStdString(), "Published \u2014 link copied: " + link);
    EXPECT_EQ(notices()->currentText().toStdString(), "Published \u2014 link copied: " + link);
    EXPECT_EQ(browser.opened.size(), 1u);
    // Exactly the uploaded file was shared, and nothing else.
    EXPECT_EQ(google.sharedFileIds, std::vector<std::string>{google.uploads[0].fileId});
    awaitIdle();
    EXPECT_EQ(store->errorText(), std::nullopt);
    EXPECT_TRUE(sheet->isOpen());
    // The publish is recorded in the sidecar under handoff.publishes with the same link.
    EXPECT_EQ(fileJson()["handoff"]["publishes"][0]["url"], link);

    // Drive received the rendered cut byte for byte, and it is a 2.2 s movie.
    QFile file(QString::fromStdString(rendered.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The SHA-256 of the bytes the fake server received must equal the hash of the kept render.
    EXPECT_EQ(google.uploads[0].sha256,
              QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    // The render must be within 100 ms of the 2200 ms that were kept.
    EXPECT_NEAR(probeDurationMs(rendered), 2200, 100);
}

}  // namespace
}  // namespace brimloft::test
