/*
 * Tests the settings page and the Drive panel as widgets: they are driven by clicks on selectors,
 * toggles, buttons and the folder dialog, and checked both on what they show and on what lands in
 * prefs.json, drive_config.json and drive_token.json under a temporary home. SettingsTest builds a
 * themed window and opens a SettingsScreen over a fresh PrefsStore and an in-memory key store.
 * DrivePanelTest rebuilds its DrivePanel on each open, so a test can change files on disk and
 * reopen the panel to see them read back. Failures are provoked by putting a plain file or a
 * folder where a file or folder is expected, and are read from the NoticeBar's noticeShown signal.
 */
#include "settings/settings_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_core/prefs_store.h"
#include "app_theme/theme.h"
#include "base/files.h"
#include "base/home_paths.h"
#include "kiv_ai/key_store.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/segmented_selector.h"
#include "kiv_ui/switch.h"
#include "kiv_ui/toggle_row.h"
#include "kiv_ui/theme_scope.h"
#include "settings/drive_panel.h"
#include "sharing/google_auth.h"
#include "tests/support/http_peers/fake_google.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/without_rights_override.h"

namespace brimloft {
namespace {

namespace fs = std::filesystem;

// Keeps the AI key in memory so the page can read, write and clear it without a real key store;
// each coroutine completes at once, and read yields nullopt until a write.
class MemoryKeyStore : public kiv::AiKeyStore {
  public:
    QCoro::Task<std::optional<std::string>> read() override { co_return key; }
    QCoro::Task<void> write(std::string value) override {
        key = value;
        co_return;
    }
    QCoro::Task<void> clear() override {
        key.reset();
        co_return;
    }
    std::optional<std::string> key;
};

// Creates missing parent folders first, so a test can write into a fresh temporary home; the
// stream is a temporary closed at the end of the statement, so the text is on disk before the next
// line reads it.
void writeText(const fs::path& path, const std::string& text) {
    createFolders(path.parent_path());
    std::ofstream(path) << text;
}

// Keeps only the permission bits, so an owner-only file compares equal to 0600 whatever its type
// bits; a failing stat is recorded with the path, and the zeroed struct then yields 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Clicks at the centre of the segment's own rectangle, so the selector's own hit testing picks the
// segment, as for a user.
void click(kiv::SegmentedSelector* selector, int segment) {
    QTest::mouseClick(selector, Qt::LeftButton, {}, selector->segmentRect(segment).center());
}

// A DriveConfig as a build without a built-in client has it.
DriveConfig ownClientBuild() {
    DriveConfig config;
    // With both cleared, the panel opens on its own-client fields, and Connect without a saved
    // client ends in a notice (see the Drive tests below).
    config.builtInClientId.clear();
    config.builtInClientSecret.clear();
    return config;
}

class SettingsTest : public ::testing::Test {
  protected:
    // The tall window lets every group lay out; the light theme is installed before any page
    // exists, so ThemeScope::of finds it, and the margin-free layout is where open adds the page.
    SettingsTest() {
        window.resize(640, 1200);
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }

    // The settings folder under the temporary home, where prefs.json is read and written.
    fs::path support() const { return configDir(); }

    // The PrefsStore is made only here, so a prefs.json a test writes before calling open is what
    // it loads; the page is added to the window's layout and is owned by the window.
    SettingsScreen& open(SettingsNavigation navigation = {}) {
        prefs = std::make_unique<PrefsStore>();
        screen = new SettingsScreen(*prefs, keys, std::move(navigation), ownClientBuild());
        window.layout()->addWidget(screen);
        window.show();
        return *screen;
    }

    // Label texts in findChildren order; a null name matches every label, which is how the Wayland
    // test searches all text.
    QStringList texts(const char* name) const {
        QStringList found;
        for (QLabel* label : window.findChildren<QLabel*>(name)) {
            found << label->text();
        }
        return found;
    }

    // Members are destroyed in reverse order: the window, and with it the page, goes before the
    // PrefsStore and key store it refers to, and the temporary home outlives everything that
    // writes into it.
    test::TempHome home;
    MemoryKeyStore keys;
    std::unique_ptr<PrefsStore> prefs;
    QWidget window;
    SettingsScreen* screen = nullptr;
};

TEST_F(SettingsTest, SelectorsShowStoredValuesAndNothingForOthers) {
    struct Case {
        const char* file;
        int quality;
        int frameRate;
    };
    // Stored 1920/3840 and 30/60 map to segments 0 and 1; values the selectors do not offer select
    // nothing (-1), and each selector is judged on its own value, so 3840 with 120 gives 1 and -1.
    const Case cases[] = {
        {R"({"maxEdge": 1920, "fps": 30})", 0, 0},
        {R"({"maxEdge": 3840, "fps": 60})", 1, 1},
        {R"({"maxEdge": 2560, "fps": 24})", -1, -1},
        {R"({"maxEdge": 3840, "fps": 120})", 1, -1},
    };
    for (const Case& c : cases) {
        writeText(support() / "prefs.json", c.file);
        // A fresh store and page per case, built after the file is written, so each reads only its
        // own case.
        PrefsStore store;
        SettingsScreen page(store, keys, {}, ownClientBuild());
        EXPECT_EQ(page.qualitySelector()->selectedIndex(), c.quality) << c.file;
        EXPECT_EQ(page.frameRateSelector()->selectedIndex(), c.frameRate) << c.file;
        EXPECT_FALSE(page.qualitySelector()->showsSelectedIcon());
    }
}

TEST_F(SettingsTest, ChoosingOnAnUnknownValueStoresIt) {
    writeText(support() / "prefs.json", R"({"maxEdge": 2560, "fps": 24})");
    SettingsScreen& page = open();
    // From unknown values, quality segment 1 and frame-rate segment 0 store 3840 and 30, the pairs
    // the cases above show at those indexes.
    click(page.qualitySelector(), 1);
    click(page.frameRateSelector(), 0);
    EXPECT_EQ(prefs->maxEdge(), 3840);
    EXPECT_EQ(prefs->fps(), 30);
    EXPECT_EQ(page.qualitySelector()->selectedIndex(), 1);
    EXPECT_EQ(page.frameRateSelector()->selectedIndex(), 0);
    const auto saved = nlohmann::json::parse(readFile(support() / "prefs.json"));
    EXPECT_EQ(saved["maxEdge"], 3840);
    EXPECT_EQ(saved["fps"], 30);

    // The selected segment again changes nothing.
    QSignalSpy changes(prefs.get(), &PrefsStore::changed);
    // Segment 0 is already selected, so this click must emit no PrefsStore::changed.
    click(page.frameRateSelector(), 0);
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(SettingsTest, CameraCornerShowsAndStoresTheCornerByName) {
    writeText(support() / "prefs.json", R"({"cameraCorner": "topRight"})");
    SettingsScreen& page = open();
    // "topRight" is segment 1; segment 2 stores "bottomLeft" and segment 3 "bottomRight".
    EXPECT_EQ(page.cameraCornerSelector()->selectedIndex(), 1);
    click(page.cameraCornerSelector(), 2);
    EXPECT_EQ(prefs->cameraCorner(), "bottomLeft");
    EXPECT_EQ(page.cameraCornerSelector()->selectedIndex(), 2);
    const auto saved = nlohmann::json::parse(readFile(support() / "prefs.json"));
    EXPECT_EQ(saved["cameraCorner"], "bottomLeft");
    click(page.cameraCornerSelector(), 3);
    // A second store built from the file shows the last click was saved, not only held in memory.
    EXPECT_EQ(PrefsStore().cameraCorner(), "bottomRight");
}

TEST_F(SettingsTest, CountdownAndPointerRowsShowAndStoreTheirSettings) {
    // An X11 session without a Wayland display, so the click-highlight toggle is enabled.
    const test::ScopedEnv x11Session("XDG_SESSION_TYPE", "x11");
    const test::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    writeText(support() / "prefs.json", R"({"countdownSeconds": 5, "showCursor": false})");
    SettingsScreen& page = open();
    // Five countdown seconds are segment 2; the click on segment 1 below stores 3.
    EXPECT_EQ(page.countdownSelector()->selectedIndex(), 2);
    EXPECT_FALSE(page.showCursorRow()->value());
    EXPECT_FALSE(page.highlightClicksRow()->value());
    EXPECT_TRUE(page.highlightClicksRow()->toggle()->isEnabled());

    click(page.countdownSelector(), 1);
    page.showCursorRow()->toggle()->click();
    page.highlightClicksRow()->toggle()->click();
    EXPECT_EQ(prefs->countdownSeconds(), 3);
    EXPECT_TRUE(prefs->showCursor());
    EXPECT_TRUE(prefs->highlightClicks());
    EXPECT_EQ(page.countdownSelector()->selectedIndex(), 1);
    EXPECT_TRUE(page.showCursorRow()->value());
    EXPECT_TRUE(page.highlightClicksRow()->value());
    // A new store reads the file back, showing the clicks were written and not only kept in
    // memory.
    const PrefsStore saved;
    EXPECT_EQ(saved.countdownSeconds(), 3);
    EXPECT_TRUE(saved.highlightClicks());
}

TEST_F(SettingsTest, HighlightClicksSaysItWorksOnX11OnlyInAWaylandSession) {
    const test::ScopedEnv waylandSession("XDG_SESSION_TYPE", "wayland");
    writeText(support() / "prefs.json", R"({"highlightClicks": true})");
    SettingsScreen& page = open();
    // Under Wayland the toggle is disabled and shows off even though true is stored.
    EXPECT_FALSE(page.highlightClicksRow()->toggle()->isEnabled());
    EXPECT_FALSE(page.highlightClicksRow()->value()) << "no ring can be drawn there";
    EXPECT_TRUE(texts(nullptr).join('\n').contains("X11 only"));
    // click() on a disabled button does nothing, so the stored true must survive.
    page.highlightClicksRow()->toggle()->click();
    EXPECT_TRUE(prefs->highlightClicks()) << "the stored choice waits for an X11 session";
}

TEST_F(SettingsTest, FailedSetterShowsItsTextAndKeepsTheStoredChoice) {
    // A plain file where the settings folder should be: the preferences cannot be written, for
    // the superuser too.
    writeText(support(), "not a folder");
    // The page opens even though its folder is a plain file; only the first write fails.
    SettingsScreen& page = open();
    auto* notices = kiv::NoticeBar::of(&page);
    QSignalSpy shown(notices, &kiv::NoticeBar::noticeShown);

    click(page.qualitySelector(), 1);

    // Exactly one notice for one failed write.
    ASSERT_EQ(shown.size(), 1);
    const QString text = shown.at(0).at(0).toString();
    EXPECT_TRUE(text.contains("brimloft")) << text.toStdString();
    EXPECT_EQ(notices->currentText(), text);
    // With no readable preferences the store reports 1920, segment 0, and the failed write must
    // leave both there.
    EXPECT_EQ(prefs->maxEdge(), 1920) << "the value that could not be written is not kept";
    EXPECT_EQ(page.qualitySelector()->selectedIndex(), 0);
}

// The folder dialog the "Change…" button opens, once it shows.
QFileDialog* openFolderDialog(SettingsScreen& page) {
    // The dialog is looked up by object name among the page's children; a null is recorded and
    // returned, so callers assert before use.
    QTest::mouseClick(page.recordingsFolderButton(), Qt::LeftButton);
    auto* dialog = page.findChild<QFileDialog*>("recordingsFolderDialog");
    EXPECT_NE(dialog, nullptr);
    return dialog;
}

// The row shows the folder as "~/…"; a folder chosen in the dialog is stored and shown, one
// Brimloft cannot write to is refused with a notice, and a cancel changes nothing.
TEST_F(SettingsTest, RecordingsFolderRowChoosesAFolderItCanWriteTo) {
    SettingsScreen& page = open();
    // The default folder under the temporary home, with the home part shown as "~".
    EXPECT_EQ(page.recordingsFolderLabel()->fullText(), "~/Videos/Brimloft");
    EXPECT_EQ(page.recordingsFolderButton()->text(), "Change\u2026");

    const fs::path takes = fs::path(home.path()) / "Takes";
    createFolders(takes);
    QFileDialog* dialog = openFolderDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    QSignalSpy changed(prefs.get(), &PrefsStore::changed);
    dialog->selectFile(QString::fromStdString(takes.string()));
    static_cast<QDialog*>(dialog)->accept();
    // The chosen path is stored as given, one change is emitted, and the file holds the same
    // string.
    EXPECT_EQ(prefs->recordingsFolder(), takes.string());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(page.recordingsFolderLabel()->fullText(), "~/Takes");
    EXPECT_EQ(nlohmann::json::parse(readFile(support() / "prefs.json"))["recordingsFolder"],
              takes.string());

    // A folder without the right to write: refused, and said.
    const fs::path locked = fs::path(home.path()) / "Locked";
    createFolders(locked);
    // Leaves the owner read and enter rights but no write right.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    auto* notices = kiv::NoticeBar::of(&page);
    QSignalSpy shown(notices, &kiv::NoticeBar::noticeShown);
    dialog = openFolderDialog(page);
    ASSERT_NE(dialog, nullptr);
    {
        // The locked folder is chosen only inside this scope, so the missing write right decides
        // the outcome.
        const test::WithoutRightsOverride likeAnyUser;
        dialog->selectFile(QString::fromStdString(locked.string()));
        static_cast<QDialog*>(dialog)->accept();
    }
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).at(0).toString().toStdString(),
              "Brimloft cannot write to " + locked.string() +
                  ". Choose a folder you can write to.");
    // The refused folder is not stored; the earlier choice stays.
    EXPECT_EQ(prefs->recordingsFolder(), takes.string());

    // A cancel leaves the folder.
    dialog = openFolderDialog(page);
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    EXPECT_EQ(prefs->recordingsFolder(), takes.string());
    // Still one change across the refused and the cancelled choice.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(SettingsTest, GroupTitlesInCapitalsInTheOutlineColour) {
    open();
    // The four group titles, in page order and in capitals.
    EXPECT_EQ(texts("groupTitle"),
              QStringList({"RECORDING", "HOTKEYS", "AI \u2014 BRING YOUR OWN KEY",
                           "GOOGLE DRIVE PUBLISHING"}));
    const kiv::ThemeData& theme = kiv::ThemeScope::of(screen);
    for (QLabel* title : window.findChildren<QLabel*>("groupTitle")) {
        EXPECT_EQ(title->palette().color(QPalette::WindowText), theme.color(theme.scheme.outline));
        // The tolerance of 1/64 matches spacing kept in 64ths.
        EXPECT_NEAR(title->font().letterSpacing(), 1.1, 1.0 / 64);  // kept in 64ths
    }
}

TEST_F(SettingsTest, ThemeSwitchKeepsTheLooksOfTitlesAndKeyCaps) {
    open();
    // The theme is swapped on the live window, so titles must be recoloured to the dark outline
    // and caps keep the fixed font.
    kiv::ThemeScope::find(&window)->setTheme(brimloftTheme(kiv::Brightness::dark));
    const kiv::ThemeData& dark = kiv::ThemeScope::of(screen);
    ASSERT_EQ(dark.brightness(), kiv::Brightness::dark);
    for (QLabel* title : window.findChildren<QLabel*>("groupTitle")) {
        EXPECT_EQ(title->palette().color(QPalette::WindowText), dark.color(dark.scheme.outline));
        EXPECT_NEAR(title->font().letterSpacing(), 1.1, 1.0 / 64);
    }
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QLabel* cap : window.findChildren<QLabel*>("keyCap")) {
        EXPECT_EQ(cap->font().family(), fixed.family());
    }
}

TEST_F(SettingsTest, KeyCapsNameLinuxKeysInTheFixedWidthFont) {
    open();
    // The three default hotkeys, in order, each as one key cap.
    EXPECT_EQ(texts("keyCap"), QStringList({"Alt+Super+R", "Alt+Super+P", "Alt+Super+Backspace"}));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (QLabel* cap : window.findChildren<QLabel*>("keyCap")) {
        EXPECT_EQ(cap->font().family(), fixed.family());
        EXPECT_EQ(QFontInfo(cap->font()).fixedPitch(), QFontInfo(fixed).fixedPitch());
        // The caps' family differs from the page's, so the fixed font is really set on them and
        // not inherited.
        EXPECT_NE(cap->font().family(), screen->font().family());
    }
}

// On a Wayland desktop the keys are the desktop's: the ones its portal bound, or, without one,
// the commands to bind in its keyboard settings, each copied by its own button.
TEST_F(SettingsTest, HotkeysShowTheDesktopsKeysOrTheCommandsToBind) {
    open();
    // An empty entry is an unbound key: three entries give two caps and a "not bound" note.
    screen->showBoundHotkeys({"Ctrl+Alt+R", "", "Alt+Super+BackSpace"});
    EXPECT_EQ(texts("keyCap"), QStringList({"Ctrl+Alt+R", "Alt+Super+BackSpace"}));
    EXPECT_TRUE(texts("settingsNote").contains("not bound"));

    const std::vector<settings_views::HotkeyCommand> commands{
        {"Record / stop", "brimloft --toggle-recording"},
        {"Pause / resume", "brimloft --toggle-pause"},
        {"Scrap last 10 s", "brimloft --scrap"}};
    // Showing commands replaces the bound-key rows instead of adding to them.
    screen->showHotkeyCommands(commands);
    EXPECT_EQ(texts("keyCap"), QStringList({"brimloft --toggle-recording",
                                            "brimloft --toggle-pause", "brimloft --scrap"}));
    EXPECT_FALSE(texts("settingsNote").contains("not bound")) << "the earlier rows are gone";
    EXPECT_EQ(texts("settingsNote").filter("keyboard settings").size(), 1);
    const QList<QPushButton*> copies = window.findChildren<QPushButton*>("copyCommand");
    ASSERT_EQ(copies.size(), 3);
    // Clicking last to first shows each button copies its own command rather than the one written
    // last.
    for (int i = 2; i >= 0; --i) {
        QTest::mouseClick(copies[i], Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), commands[static_cast<std::size_t>(i)].command);
    }
}

TEST_F(SettingsTest, NoTextNamesAnotherSystem) {
    open();
    QStringList shown;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        shown << label->text();
    }
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        shown << button->text();
    }
    for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
        shown << field->placeholderText();
    }
    // Label, button and placeholder texts are all collected; this phrase must be among them, so
    // the list is known to hold the page's text before the words are checked.
    EXPECT_TRUE(shown.join(' ').contains("stored only on this computer"));
    for (const QString& text : shown) {
        for (const char* word : {"Mac", "Finder", "QuickTime", "\u2318", "\u2325", "\u232b"}) {
            EXPECT_FALSE(text.contains(QString::fromUtf8(word))) << text.toStdString();
        }
    }
}

TEST_F(SettingsTest, BackClosesThePage) {
    int closes = 0;
    // The close callback counts calls, so exactly one close per back click is checked.
    open(SettingsNavigation{.close = [&closes] { ++closes; }});
    auto* bar = window.findChild<kiv::AppBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->title(), "Settings");
    ASSERT_TRUE(bar->backButton()->isVisibleTo(&window));
    bar->backButton()->click();
    EXPECT_EQ(closes, 1);
}

class DrivePanelTest : public ::testing::Test {
  protected:
    DrivePanelTest() {
        window.resize(600, 300);
        kiv::ThemeScope::install(&window, brimloftTheme(kiv::Brightness::light));
        new QVBoxLayout(&window);
    }

    // Deletes the previous panel first, so reopening reads the files afresh and findChild sees
    // only one panel's parts; the first call deletes null.
    DrivePanel& open(DriveConfig config = ownClientBuild()) {
        delete panel;
        panel = new DrivePanel(std::move(config));
        window.layout()->addWidget(panel);
        panel->show();
        window.show();
        return *panel;
    }

    template <typename T>
    T* part(const char* name) const {
        T* found = window.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Judged relative to the window, so it checks the panel's own show and hide state.
    bool shows(const char* name) const { return part<QWidget>(name)->isVisibleTo(&window); }

    void signIn() const {
        // A token file in the settings folder is enough for a panel opened afterwards to count as
        // connected.
        writeText(fs::path(configDir()) / "drive_token.json",
                  R"({"access":"ya29.a","refresh":"1//r","expiry":0})");
    }

    // The home is declared first, so it outlives the window and panel that use its folders.
    test::TempHome home;
    QWidget window;
    DrivePanel* panel = nullptr;
};

TEST_F(DrivePanelTest, ConnectedAndNotConnectedLooks) {
    open();
    EXPECT_FALSE(panel->isConnected());
    EXPECT_EQ(part<QPushButton>("driveConnect")->text(), "Connect Google Drive");
    EXPECT_FALSE(shows("driveDisconnect"));
    EXPECT_FALSE(shows("driveConnected"));

    signIn();
    // Reopened because the panel reads the token file when it is built.
    open();
    EXPECT_TRUE(panel->isConnected());
    EXPECT_EQ(part<QPushButton>("driveConnect")->text(), "Reconnect");
    EXPECT_TRUE(shows("driveDisconnect"));
    EXPECT_TRUE(shows("driveConnected"));
    EXPECT_EQ(part<QLabel>("driveConnected")->text(), "\u25cf connected");
    EXPECT_EQ(part<QLabel>("driveConnected")->palette().color(QPalette::WindowText),
              QColor(0x38, 0x8E, 0x3C));

    // Disconnect deletes the token file and returns the panel to its not-connected look.
    part<QPushButton>("driveDisconnect")->click();
    EXPECT_FALSE(fs::exists(fs::path(configDir()) / "drive_token.json"));
    EXPECT_EQ(part<QPushButton>("driveConnect")->text(), "Connect Google Drive");
    EXPECT_FALSE(shows("driveDisconnect"));
    EXPECT_FALSE(shows("driveConnected"));
}

TEST_F(DrivePanelTest, FailedSignOutShowsItsText) {
    signIn();
    open();
    ASSERT_TRUE(panel->isConnected());
    // The token file turns into a folder with something in it: it cannot be deleted.
    const fs::path tokens = fs::path(configDir()) / "drive_token.json";
    fs::remove(tokens);
    writeText(tokens / "held", "");
    QSignalSpy shown(kiv::NoticeBar::of(panel), &kiv::NoticeBar::noticeShown);
    part<QPushButton>("driveDisconnect")->click();
    ASSERT_EQ(shown.size(), 1);
    // Only the start of the text is fixed; the rest of the notice is left open.
    EXPECT_TRUE(shown.at(0).at(0).toString().startsWith("Cannot delete"))
        << shown.at(0).at(0).toString().toStdString();
}

TEST_F(DrivePanelTest, ConnectWithoutAnyClientEndsInANotice) {
    open();
    QSignalSpy shown(kiv::NoticeBar::of(panel), &kiv::NoticeBar::noticeShown);
    part<QPushButton>("driveConnect")->click();
    // The notice may come at once or after the sign-in attempt returns, so the spy is either
    // already filled or waited on.
    ASSERT_TRUE(shown.size() == 1 || shown.wait(5000));
    // Where to set one, in this program's own words: no file path, no build option.
    EXPECT_EQ(shown.at(0).at(0).toString().toStdString(),
              "No Google OAuth client is set: add your own under Settings \u2192 Google Drive.");
    EXPECT_FALSE(panel->isConnecting());
    EXPECT_TRUE(part<QPushButton>("driveConnect")->isEnabled());
    EXPECT_EQ(part<QPushButton>("driveConnect")->text(), "Connect Google Drive");
}

TEST_F(DrivePanelTest, OwnClientIsWrittenOwnerOnlyAndReadBack) {
    const fs::path file = fs::path(configDir()) / "drive_config.json";
    // An earlier file readable by everyone is replaced by one for the owner alone.
    writeText(file, R"({"clientId": "old", "clientSecret": "older"})");
    // The earlier file starts world-readable; the save below must leave it at 0600.
    fs::permissions(file, fs::perms(0644));
    open();
    ASSERT_TRUE(panel->showsOwnClient()) << "a build without a client opens the fields";
    EXPECT_TRUE(shows("driveClientHelper"));
    EXPECT_TRUE(part<QLabel>("driveClientHelper")->text().contains("no built-in client"));
    EXPECT_EQ(part<QLineEdit>("driveClientId")->text(), "old");
    EXPECT_EQ(part<QLineEdit>("driveClientSecret")->echoMode(), QLineEdit::Password);

    // Surrounding spaces are typed on purpose: the saved id has them trimmed.
    part<QLineEdit>("driveClientId")->setText(" 123-abc.apps.googleusercontent.com ");
    part<QLineEdit>("driveClientSecret")->setText("GOCSPX-secret");
    part<QPushButton>("driveSaveClient")->click();

    EXPECT_EQ(modeOf(file), 0600u);
    // ordered_json keeps the keys in file order, so the dump checks the exact layout written.
    const auto saved = nlohmann::ordered_json::parse(readFile(file));
    EXPECT_EQ(saved.dump(), R"({"clientId":"123-abc.apps.googleusercontent.com",)"
                            R"("clientSecret":"GOCSPX-secret"})");
    EXPECT_EQ(panel->auth().config().clientId(), "123-abc.apps.googleusercontent.com");
    // No temporary file is left beside the saved one.
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".drive_config.json.tmp"));
    }

    // A fresh panel reads both fields back from the file.
    open();
    EXPECT_EQ(part<QLineEdit>("driveClientId")->text(), "123-abc.apps.googleusercontent.com");
    EXPECT_EQ(part<QLineEdit>("driveClientSecret")->text(), "GOCSPX-secret");
}

TEST_F(DrivePanelTest, WithoutABuiltInClientTheFieldsStayAndNothingOffersOne) {
    open();
    EXPECT_TRUE(shows("driveClientId"));
    // Without a built-in client there is nothing to toggle back to, so the toggle stays hidden.
    EXPECT_FALSE(shows("driveOwnClientToggle"));
    for (const QPushButton* button : panel->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isVisible() && button->text().contains("built-in"))
            << button->text().toStdString();
    }
    part<QLineEdit>("driveClientId")->setText("typed");

    // The first client makes the settings folder.
    part<QPushButton>("driveSaveClient")->click();
    const fs::path file = fs::path(configDir()) / "drive_config.json";
    // The folder the save made still gets an owner-only file.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(nlohmann::json::parse(readFile(file))["clientId"], "typed");
}

TEST_F(DrivePanelTest, SavedOwnClientSignsInAndTheButtonWaitsMeanwhile) {
    test::FakeGoogle google;
    test::ScriptedBrowser browser;
    DriveConfig config = ownClientBuild();
    // Every endpoint points at the fake server, so the whole sign-in stays local.
    config.endpoints = {google.origin(), google.origin(), google.origin(), google.origin(),
                        google.origin()};
    open(config);
    part<QLineEdit>("driveClientId")->setText(QString::fromStdString(google.clientId));
    part<QLineEdit>("driveClientSecret")->setText(QString::fromStdString(google.clientSecret));
    part<QPushButton>("driveSaveClient")->click();

    auto* connectButton = part<QPushButton>("driveConnect");
    // Set on the panel's own auth, so the connect below opens the scripted browser.
    panel->auth().openBrowser = browser.opener();
    QSignalSpy shown(kiv::NoticeBar::of(panel), &kiv::NoticeBar::noticeShown);
    shown.clear();  // the save's own notice
    bool waitedDisabled = false;
    // Runs while connect is in progress, so it samples the button mid-flow and checks the address
    // carries the saved client id.
    browser.onOpen = [&](const QUrl& address) {
        waitedDisabled =
            connectButton->text() == "Waiting for browser\u2026" && !connectButton->isEnabled();
        EXPECT_EQ(QUrlQuery(address).queryItemValue("client_id").toStdString(), google.clientId);
    };
    connectButton->click();
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(shown.at(0).at(0).toString(), "Connected \u2014 Drive publishing is ready.");
    EXPECT_TRUE(waitedDisabled);
    // One code exchange for one connect.
    EXPECT_EQ(google.codeExchanges, 1);
    EXPECT_TRUE(panel->isConnected());
    EXPECT_EQ(connectButton->text(), "Reconnect");
    EXPECT_TRUE(connectButton->isEnabled());
    EXPECT_TRUE(shows("driveConnected"));
    EXPECT_EQ(modeOf(fs::path(configDir()) / "drive_token.json"), 0600u);
}

TEST_F(DrivePanelTest, FailedClientSaveShowsItsText) {
    open();
    // A plain file where the settings folder should be.
    writeText(configDir(), "not a folder");
    QSignalSpy shown(kiv::NoticeBar::of(panel), &kiv::NoticeBar::noticeShown);
    part<QLineEdit>("driveClientId")->setText("id");
    part<QPushButton>("driveSaveClient")->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown.at(0).at(0).toString().contains("saved")) << "no success on a failure";
    // The failed save leaves the panel's file client id empty, as nothing reached the disk.
    EXPECT_EQ(panel->config().fileClientId, "") << "the panel keeps what is on disk";
}

TEST_F(DrivePanelTest, BuiltInClientKeepsTheFieldsClosed) {
    DriveConfig config;
    // Setting both built-in values is what keeps the own-client fields closed.
    config.builtInClientId = "built-in.apps.googleusercontent.com";
    config.builtInClientSecret = "built-in-secret";
    open(config);
    EXPECT_FALSE(panel->showsOwnClient());
    EXPECT_FALSE(shows("driveClientId"));
    auto* toggle = part<QPushButton>("driveOwnClientToggle");
    ASSERT_TRUE(shows("driveOwnClientToggle"));
    EXPECT_EQ(toggle->text(), "Advanced: use your own OAuth client");

    // Opened and closed again, the fields keep what was typed.
    toggle->click();
    ASSERT_TRUE(shows("driveClientId"));
    EXPECT_EQ(toggle->text(), "Use the built-in Brimloft client");
    part<QLineEdit>("driveClientId")->setText("typed");
    toggle->click();
    EXPECT_FALSE(shows("driveClientId"));
    toggle->click();
    EXPECT_EQ(part<QLineEdit>("driveClientId")->text(), "typed");
}

}  // namespace
}  // namespace brimloft
