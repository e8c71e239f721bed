/*
 * Tests the library screen. They first check its text helpers for a take's age and title, then
 * build a LibraryScreen over a temporary folder of takes. A scripted host answers thumbnail
 * requests and a shell records what it is asked to open. The fixture writes each take's movie and
 * sidecar with backdated times. open() then creates the store and screen, shows the window and
 * waits for the first scan's changed signal. Tests find widgets by object name and read only what
 * is visible. Scans, search answers and pictures arrive asynchronously, so they are awaited
 * through QSignalSpy or settle instead of being assumed.
 */
#include "library/ui/library_screen.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include "app_theme/theme.h"
#include "base/system_shell.h"
#include "base/time_text.h"
#include "core/sidecar.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/theme_scope.h"
#include "host_client/capture_channel.h"
#include "tests/support/run_task.h"
#include "tests/support/scripted_host/scripted_host.h"
#include "tests/support/settle.h"
#include "tests/support/scripted_host/stills.h"
#include "tests/support/temp_folder.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using library_views::cardTitle;
using library_views::_when;

TEST(LibraryTextTest, AgeText) {
    // A fixed "now" keeps the cases independent of the real clock.
    const WallTime now = sys_days{year{2025} / March / 9} + 12h;
    const std::pair<WallTime::duration, std::string> cases[] = {
        {0s, "0m ago"},           {59min + 59s, "59m ago"}, {1h, "1h ago"},
        {23h + 59min, "23h ago"}, {24h, "yesterday"},       {47h + 59min, "yesterday"},
        {-3min - 10s, "-3m ago"},  // a clock set back
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(_when(now - age, now), text);
    }
    // From 48 hours on, the local date of the recording.
    const WallTime old = now - 48h;
    // The expected date is computed in the local time zone, so the check holds in any zone.
    const std::time_t seconds = system_clock::to_time_t(old);
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[16];
    std::strftime(expected, sizeof expected, "%Y-%m-%d", &local);
    EXPECT_EQ(_when(old, now), expected);
}

TEST(LibraryTextTest, TakesNamedByTheRecorderReadAsTheirDateAndTime) {
    // Only the exact recorder pattern with a real date and time becomes a weekday, day, month and
    // hours:minutes, with the seconds dropped and a " (n)" suffix kept. A missing second, extra
    // words, a prefix, 29 Feb in a non-leap year, month 13 and hour 24 all show unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"Brimloft 2026-12-17 at 08.05.09", "Thu 17 Dec, 08:05"},
        {"Brimloft 2026-12-17 at 23.59.59", "Thu 17 Dec, 23:59"},
        {"Brimloft 2024-02-29 at 00.00.00", "Thu 29 Feb, 00:00"},
        {"Brimloft 2026-01-04 at 17.30.00 (2)", "Sun 4 Jan, 17:30 (2)"},
        // Anything else is a title of its own, shown as it is.
        {"Quarterly Review", "Quarterly Review"},
        {"Brimloft 2026-12-17 at 08.05", "Brimloft 2026-12-17 at 08.05"},
        {"Brimloft 2026-12-17 at 08.05.09 draft", "Brimloft 2026-12-17 at 08.05.09 draft"},
        {"Brimloft 2025-02-29 at 08.05.09", "Brimloft 2025-02-29 at 08.05.09"},
        {"Brimloft 2026-13-01 at 08.05.09", "Brimloft 2026-13-01 at 08.05.09"},
        {"Brimloft 2026-12-17 at 24.05.09", "Brimloft 2026-12-17 at 24.05.09"},
        {"My Brimloft 2026-12-17 at 08.05.09", "My Brimloft 2026-12-17 at 08.05.09"},
        {"", ""},
    };
    for (const auto& [name, shown] : cases) {
        EXPECT_EQ(cardTitle(name).toStdString(), shown) << name;
    }
}

// Records each open target and returns true, without launching anything.
class RecordingShell : public SystemShell {
  public:
    bool open(const std::string& target) override {
        opened.push_back(target);
        return true;
    }
    void reveal(const std::string&) override {}
    std::vector<std::string> opened;
};

QByteArray pngOf(QColor colour) {
    return test::solidPng({32, 18}, colour);
}

// A scan may end before its caller returns (the disk can be quicker than the hand-over), so a
// notification already caught counts as well as one still to come.
bool notified(QSignalSpy& spy) {
    // Waits for up to five seconds.
    return !spy.isEmpty() || spy.wait(5000);
}

using test::settle;

class LibraryScreenTest : public ::testing::Test {
  protected:
    LibraryScreenTest() {
        // Every thumbnail request gets a red picture, which a later test looks for on a card.
        host.answer("thumbnail", pngOf(Qt::red));
        window.resize(980, 700);
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
        new QVBoxLayout(&window);
        // Zero margins let the screen fill the window.
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // A take made `minutesAgo`, as the recorder dates it, and last saved then too.
    fs::path add(const std::string& base, Sidecar sidecar, int minutesAgo) {
        sidecar.file = base + ".mp4";
        // A sidecar without segments gets one whole segment of 65 400 ms, which a card shows as
        // 1:05.
        if (sidecar.segments.empty()) {
            sidecar.durationMs = 65400;
            sidecar.segments = {Segment{.id = "seg_01", .sourceInMs = 0, .sourceOutMs = 65400}};
            sidecar.order = {"seg_01"};
        }
        // createdAt dates the take, while the sidecar's write time is backdated separately below.
        sidecar.extra["createdAt"] = isoUtc(system_clock::now() - minutes(minutesAgo));
        // An empty movie beside the sidecar completes the take.
        std::ofstream(folder.file(base + ".mp4"));
        const fs::path path = folder.file(base + ".showfile.json");
        writeSidecarFile(path, sidecar);
        fs::last_write_time(path, fs::file_time_type::clock::now() - minutes(minutesAgo));
        return path;
    }

    LibraryScreen& open(LibraryNavigation navigation = {}) {
        // The index lives in a separate cache folder, so it is not one of the takes in the library
        // folder.
        store =
            std::make_shared<LibraryStore>(folder.path(), cache.file("library.sqlite").string());
        screen = new LibraryScreen(store, capture, shell, std::move(navigation),
                                   [] { return system_clock::now(); });
        window.layout()->addWidget(screen);
        // The spy exists before show(), and the first scan starts when the screen is shown.
        QSignalSpy scanned(store.get(), &LibraryStore::changed);
        window.show();
        EXPECT_TRUE(notified(scanned)) << "the page scans when it is first shown";
        return *screen;
    }

    // Sorted by y, then x, so index 0 is the first card in reading order.
    std::vector<QWidget*> shownCards() const {
        std::vector<QWidget*> cards;
        for (QWidget* card : window.findChildren<QWidget*>("libraryCard")) {
            if (card->isVisible()) {
                cards.push_back(card);
            }
        }
        std::sort(cards.begin(), cards.end(), [](QWidget* a, QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        return cards;
    }
    static QString titleOf(QWidget* card) {
        return card->findChild<QLabel*>("cardTitle")->toolTip();
    }
    QString emptyText() const {
        auto* empty = window.findChild<QLabel*>("libraryEmpty");
        // A hidden empty-state label reads as "", so tests can assert that there is no message.
        return empty->isVisible() ? empty->text() : QString();
    }

    test::TempFolder folder;
    test::TempFolder cache;
    ChannelMessenger messenger;
    test::ScriptedHost host{messenger};
    MethodChannelCapture capture{messenger};
    RecordingShell shell;
    std::shared_ptr<LibraryStore> store;
    QWidget window;
    LibraryScreen* screen = nullptr;
};

TEST_F(LibraryScreenTest, EmptyStatesQuoteTheQueryAsTyped) {
    open();
    EXPECT_EQ(
        emptyText(),
        "No takes yet \u2014 hit Record.\nEverything you record lands here as ordinary files.");
    // A query of spaces counts as a query, and it is checked at once without waiting for the
    // index.
    window.findChild<QLineEdit*>("librarySearch")->setText("   ");
    EXPECT_EQ(emptyText(), "Nothing matches \"   \" in any title or transcript.");
    QSignalSpy searched(store.get(), &LibraryStore::changed);
    window.findChild<QLineEdit*>("librarySearch")->setText("<b>x</b> ");
    ASSERT_TRUE(notified(searched)) << "the index answers";
    EXPECT_EQ(emptyText(), "Nothing matches \"<b>x</b> \" in any title or transcript.");
    // Plain text keeps "<b>" from being rendered as markup.
    EXPECT_EQ(window.findChild<QLabel*>("libraryEmpty")->textFormat(), Qt::PlainText);
}

TEST_F(LibraryScreenTest, CardsShowTitleMetaBadgeAndPictureAndSearchingAsksForNoPicture) {
    Sidecar exported{.aiTitle = "Quarterly Review"};
    exported.extra["handoff"] = {{"exports", nlohmann::ordered_json::array({{{"kind", "file"}}})}};
    // 180 minutes old with an aiTitle and one file export, so this card shows "Quarterly Review",
    // "3h ago" and the published badge.
    add("Review", exported, 180);
    add("Take 1", {}, 5);
    open();

    std::vector<QWidget*> cards = shownCards();
    ASSERT_EQ(cards.size(), 2u);
    // The five-minute-old take comes first.
    EXPECT_EQ(titleOf(cards[0]), "Take 1");
    EXPECT_EQ(titleOf(cards[1]), "Quarterly Review");
    EXPECT_EQ(cards[1]->findChild<QLabel*>("cardMeta")->text(),
              "1:05 \u00b7 3h ago \u00b7 1 segment");
    EXPECT_TRUE(cards[1]->findChild<QLabel*>("publishedBadge")->isVisible());
    EXPECT_FALSE(cards[0]->findChild<QLabel*>("publishedBadge")->isVisible());
    // The card's width to height ratio is held near 32:27.
    EXPECT_NEAR(double(cards[0]->width()) / cards[0]->height(), 32.0 / 27.0, 0.02);
    EXPECT_LE(cards[0]->width(), 240);

    // Both pictures arrive, asked for once each.
    ASSERT_TRUE(settle([&] { return host.count("thumbnail") == 2; }));
    const ChannelValue asked = host.lastArguments("thumbnail");
    EXPECT_EQ(asked.asMap().find("atMs")->asInt(), 0);
    EXPECT_EQ(asked.asMap().find("maxWidth")->asInt(), 320);
    ASSERT_TRUE(settle([&] {
        const QImage shot = cards[0]->grab().toImage();
        return shot.pixelColor(shot.width() / 2, 20) == QColor(Qt::red);
    })) << "the picture covers the top of the card";

    QLineEdit* search = window.findChild<QLineEdit*>("librarySearch");
    QSignalSpy searched(store.get(), &LibraryStore::changed);
    QTest::keyClicks(search, "review");
    // Several keystrokes can bring several answers, so waiting continues until one card remains or
    // a wait times out.
    while (shownCards().size() != 1 && searched.wait(5000)) {
    }
    EXPECT_EQ(shownCards().size(), 1u) << "the index answers the last query";
    search->clear();
    // Clearing the query shows both cards again without waiting for a signal.
    EXPECT_EQ(shownCards().size(), 2u);
    // Pending events are processed, so any late thumbnail request would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.count("thumbnail"), 2) << "typing asks the host for no new pictures";
}

TEST_F(LibraryScreenTest, UntitledTakesShowTheirTimeAreFoundByTheirNameAndAMissSaysSo) {
    // Untitled, so its card shows the time from its name. The second take's aiTitle replaces its
    // name.
    add("Brimloft 2026-12-17 at 08.05.09", {}, 5);
    add("Brimloft 2026-12-17 at 09.40.00", {.aiTitle = "Onboarding walk-through"}, 10);
    open();
    std::vector<QWidget*> cards = shownCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(titleOf(cards[0]), "Thu 17 Dec, 08:05");
    EXPECT_EQ(titleOf(cards[1]), "Onboarding walk-through");

    // The name the recorder gave still finds the take; a query nothing matches says so in place
    // of the grid.
    QLineEdit* search = window.findChild<QLineEdit*>("librarySearch");
    QSignalSpy searched(store.get(), &LibraryStore::changed);
    // Only the untitled take is expected to match.
    search->setText("brimloft");
    while (shownCards().size() != 1 && searched.wait(5000)) {
    }
    ASSERT_EQ(shownCards().size(), 1u);
    EXPECT_EQ(titleOf(shownCards()[0]), "Thu 17 Dec, 08:05");
    EXPECT_EQ(emptyText(), "");
    search->setText("quarterly");
    while (!shownCards().empty() && searched.wait(5000)) {
    }
    EXPECT_TRUE(shownCards().empty());
    EXPECT_EQ(emptyText(), "Nothing matches \"quarterly\" in any title or transcript.");
    search->clear();
    EXPECT_EQ(shownCards().size(), 2u);
    EXPECT_EQ(emptyText(), "");
}

TEST_F(LibraryScreenTest, PlayOpensTheUntouchedMovieWithoutOpeningTheEditor) {
    add("Take 1", {}, 5);
    int opened = 0;
    open(LibraryNavigation{
        .openStoryboard = [&](const LibraryEntry&, std::function<void()>) { ++opened; }});
    std::vector<QWidget*> cards = shownCards();
    ASSERT_EQ(cards.size(), 1u);
    auto* play = cards[0]->findChild<kiv::IconButton*>("playOriginal");
    EXPECT_EQ(play->toolTip(), "Play the original");
    // The play button sends the movie's path to the shell, and the storyboard callback stays
    // unused.
    QTest::mouseClick(play, Qt::LeftButton, {}, play->rect().center());
    EXPECT_EQ(shell.opened, (std::vector<std::string>{folder.file("Take 1.mp4").string()}));
    EXPECT_EQ(opened, 0);
}

TEST_F(LibraryScreenTest, ComingBackFromTheEditorRescansAndTheEditedRecordingKeepsItsPlace) {
    const fs::path older = add("Older", {}, 60);
    add("Newer", {}, 5);
    std::function<void()> closeEditor;
    std::string openedPath;
    open(LibraryNavigation{
        .openStoryboard = [&](const LibraryEntry& entry, std::function<void()> afterClose) {
            openedPath = entry.sidecarPath;
            closeEditor = std::move(afterClose);
        }});
    // The click needs the second card laid out with a real height.
    ASSERT_TRUE(settle([&] { return shownCards().size() == 2 && shownCards()[1]->height() > 40; }));
    ASSERT_EQ(titleOf(shownCards()[1]), "Older");
    QTest::mouseClick(shownCards()[1], Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(openedPath, older.string());
    ASSERT_TRUE(closeEditor);

    // The editor saves an edit, which makes the sidecar the last one written; closing it
    // rescans, and the take stays where its age puts it, with the edit shown.
    Sidecar edited = readSidecarFile(older);
    edited.aiTitle = "Older, edited";
    // The rewrite makes this sidecar the newest written, yet "1h ago" comes from its 60-minute-old
    // createdAt.
    writeSidecarFile(older, edited);
    QSignalSpy rescanned(store.get(), &LibraryStore::changed);
    closeEditor();
    ASSERT_TRUE(notified(rescanned));
    ASSERT_TRUE(settle([&] { return titleOf(shownCards()[1]) == "Older, edited"; }));
    EXPECT_EQ(titleOf(shownCards()[0]), "Newer");
    EXPECT_EQ(shownCards()[1]->findChild<QLabel*>("cardMeta")->text(),
              "1:05 \u00b7 1h ago \u00b7 1 segment");
}

// A card tells the cut: its length, rounded as the editor rounds it, and the age of the take,
// not of the last save.
TEST_F(LibraryScreenTest, ACardShowsTheCutsLengthAndTheTakesAge) {
    // Only seg_01 (0–5600 ms) is in the order, so the cut lasts 5.6 s and shows as 0:06. seg_02 is
    // marked deleted.
    Sidecar cut{.durationMs = 65400,
                .segments = {Segment{.id = "seg_01", .sourceInMs = 0, .sourceOutMs = 5600},
                             Segment{.id = "seg_02",
                                     .sourceInMs = 5600,
                                     .sourceOutMs = 65400,
                                     .state = "deleted"}},
                .order = {"seg_01"}};
    const fs::path path = add("Cut", cut, 180);
    // The age still reads 3h, from createdAt.
    fs::last_write_time(path, fs::file_time_type::clock::now());  // an edit saved just now
    open();
    std::vector<QWidget*> cards = shownCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->findChild<QLabel*>("cardMeta")->text(),
              "0:06 \u00b7 3h ago \u00b7 1 segment");
}

TEST_F(LibraryScreenTest, TakesRecoveredBeforeTheScanAreListed) {
    add("Take 1", {}, 5);
    int recoveries = 0;
    // Runs before the scan, and adds a one-minute-old take that then comes first.
    open(LibraryNavigation{.beforeScan = [&]() -> QCoro::Task<void> {
        // What recovery does for a take cut short: its sidecar appears beside its movie.
        ++recoveries;
        add("Cut short", {}, 1);
        co_return;
    }});
    ASSERT_TRUE(settle([&] { return shownCards().size() == 2; }));
    EXPECT_EQ(recoveries, 1);
    EXPECT_EQ(titleOf(shownCards()[0]), "Cut short");
}

TEST_F(LibraryScreenTest, RecordingsThatCannotBeReadAreCountedAndNamedOnDemand) {
    add("Take 1", {}, 5);
    std::ofstream(folder.file("Damaged.mp4"));
    // "media" has the wrong type in one sidecar, and the other holds cut-off JSON. The "<1>" name
    // checks that the list shows markup as text.
    std::ofstream(folder.file("Damaged.showfile.json")) << R"({"specVersion": "0.1", "media": 7})";
    std::ofstream(folder.file("Truncated <1>.showfile.json")) << R"({"media": {"file": "Tru)";
    open();
    auto* notice = window.findChild<QWidget*>("libraryUnreadable");
    auto* text = window.findChild<QLabel*>("unreadableText");
    auto* show = window.findChild<QPushButton*>("unreadableShow");
    auto* list = window.findChild<QLabel*>("unreadableList");
    ASSERT_TRUE(notice && text && show && list);

    EXPECT_EQ(shownCards().size(), 1u) << "what is listed stays as it was";
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(text->text(), "2 recordings could not be read.");
    EXPECT_EQ(show->text(), "Show");
    EXPECT_FALSE(list->isVisible()) << "the names wait until asked for";
    EXPECT_LE(notice->geometry().bottom(), window.findChild<QWidget*>("libraryScroll")->y())
        << "the notice sits above the grid";

    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(show->text(), "Hide");
    EXPECT_EQ(list->textFormat(), Qt::PlainText);
    const QStringList lines = list->text().split('\n');
    ASSERT_EQ(lines.size(), 2);
    // Each line: the file's name, then the reader's reason, which names the file and the fault.
    const struct {
        QString name;
        int line;
    } named[] = {{"Damaged.showfile.json", 0}, {"Truncated <1>.showfile.json", 1}};
    for (const auto& file : named) {
        const QString start = file.name + ": \"" +
                              QString::fromStdString(folder.file(file.name.toStdString())) + "\": ";
        EXPECT_TRUE(lines[file.line].startsWith(start)) << lines[file.line].toStdString();
        EXPECT_GT(lines[file.line].size(), start.size()) << "a reason follows the name";
    }
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(show->text(), "Show");

    // One mended: the count follows the next scan.
    fs::remove(folder.file("Truncated <1>.showfile.json"));
    // Runs a scan directly, and the count follows it.
    test::runTask(store->scan());
    EXPECT_EQ(text->text(), "1 recording could not be read.");
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_TRUE(list->text().startsWith("Damaged.showfile.json: "));
    EXPECT_FALSE(list->text().contains('\n'));

    // All read again: no notice.
    fs::remove(folder.file("Damaged.showfile.json"));
    test::runTask(store->scan());
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(shownCards().size(), 1u);
}

TEST_F(LibraryScreenTest, RecordingTheEditorRefusesShowsANoticeAndStays) {
    add("Broken", {}, 5);
    // The thrown message is expected to appear in the screen's notice bar.
    open(LibraryNavigation{.openStoryboard = [](const LibraryEntry&, std::function<void()>) {
        throw FormatError("order holds a number");
    }});
    QTest::mouseClick(shownCards()[0], Qt::LeftButton, {}, QPoint(20, 20));
    auto* notices = kiv::NoticeBar::of(screen);
    EXPECT_EQ(notices->currentText(), "order holds a number");
}

}  // namespace
}  // namespace brimloft
