// The key panel over a scripted key store: loading, the two states, save and remove with their
// failures, the hidden entry, and a panel closed while its store is still working.
#include "kiv_ui/byokey_panel.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <memory>

#include "base/errors.h"
#include "kiv_ai/key_store.h"
#include "themed_window.h"

namespace brimloft::kiv {
namespace {

using test::ThemedWindow;

// A key store that records its calls, can fail each operation, and can hold a read or a write
// until released.
class ScriptedKeyStore : public QObject, public AiKeyStore {
    Q_OBJECT
  public:
    QCoro::Task<std::optional<std::string>> read() override {
        ++reads;
        if (holdRead) {
            co_await qCoro(this, &ScriptedKeyStore::released);
        }
        ++readsEnded;
        if (failRead) {
            throw FileError("Cannot open \"anthropic.key\": Permission denied");
        }
        co_return key;
    }
    QCoro::Task<void> write(std::string newKey) override {
        writes.push_back(newKey);
        if (holdWrite) {
            co_await qCoro(this, &ScriptedKeyStore::released);
        }
        ++writesEnded;
        if (failWrite) {
            throw FileError("Cannot write \"anthropic.key\": No space left on device");
        }
        key = newKey;
    }
    QCoro::Task<void> clear() override {
        ++clears;
        if (failClear) {
            throw FileError("Cannot delete \"anthropic.key\": Read-only file system");
        }
        key.reset();
        co_return;
    }

    std::string exposure() const override { return exposed; }

    void release() { emit released(); }

    std::optional<std::string> key;
    std::string exposed;
    bool holdRead = false;
    bool holdWrite = false;
    bool failRead = false;
    bool failWrite = false;
    bool failClear = false;
    int reads = 0;
    int readsEnded = 0;
    int writesEnded = 0;
    int clears = 0;
    std::vector<std::string> writes;

  signals:
    void released();
};

class KeyPanelTest : public ::testing::Test {
  protected:
    // Puts a panel on the window and shows it, which starts its read.
    void open() {
        panel = new BYOKeyPanel(store);
        t.layout->addWidget(panel);
        t.layout->addStretch();
        ASSERT_TRUE(t.show());
    }

    QWidget* card() const { return panel->findChild<QWidget*>("byokey-panel"); }
    QLabel* status() const { return panel->findChild<QLabel*>("byokey-status"); }
    QPushButton* removeButton() const { return panel->findChild<QPushButton*>("byokey-clear"); }
    QPushButton* saveButton() const { return panel->findChild<QPushButton*>("byokey-save"); }
    QLineEdit* field() const { return panel->findChild<QLineEdit*>("byokey-field"); }
    // The line that says what failed; empty while it is hidden.
    QString problem() const {
        auto* line = panel->findChild<QLabel*>("byokey-problem");
        return line->isVisible() ? line->text() : QString();
    }
    // How many pixels of the status icon are the active green.
    int greenIconPixels() const {
        const QImage icon = panel->findChild<QLabel*>("byokey-icon")->pixmap().toImage();
        return test::countNear(icon, icon.rect(), QColor(0x38, 0x8E, 0x3C), 6);
    }
    void type(const QString& text) {
        field()->setFocus();
        QTest::keyClicks(field(), text);
    }

    ScriptedKeyStore store;
    ThemedWindow t;
    BYOKeyPanel* panel = nullptr;
};

TEST_F(KeyPanelTest, WhileLoadingItShowsNothingAndTakesNoRoom) {
    store.holdRead = true;
    store.key = "sk-ant-stored";
    open();
    EXPECT_TRUE(panel->isLoading());
    EXPECT_FALSE(card()->isVisible());
    EXPECT_EQ(panel->height(), 0);

    QSignalSpy loaded(panel, &BYOKeyPanel::stateChanged);
    store.release();
    ASSERT_TRUE(loaded.wait());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_TRUE(card()->isVisible());
    EXPECT_EQ(status()->text(), "AI features active (your key)");
}

TEST_F(KeyPanelTest, WithoutAKey) {
    open();
    EXPECT_EQ(store.reads, 1);
    EXPECT_FALSE(panel->hasKey());
    EXPECT_EQ(status()->text(), "No key stored");
    EXPECT_FALSE(removeButton()->isVisible());
    EXPECT_EQ(field()->placeholderText(), "sk-ant-…");
    EXPECT_EQ(saveButton()->text(), "Save");
    EXPECT_EQ(greenIconPixels(), 0);
    const auto* explanation = panel->findChild<QLabel*>("byokey-explanation");
    EXPECT_EQ(explanation->text(),
              "Your key stays on this device and is never synced. Without a key everything else "
              "works: recording, editing, transcription and hand-off; only AI titles, summaries "
              "and chapters need one.");
}

TEST_F(KeyPanelTest, WithAKey) {
    store.key = "sk-ant-stored";
    open();
    EXPECT_TRUE(panel->hasKey());
    EXPECT_EQ(status()->text(), "AI features active (your key)");
    EXPECT_TRUE(removeButton()->isVisible());
    EXPECT_EQ(removeButton()->text(), "Remove");
    EXPECT_EQ(field()->placeholderText(), "Enter a new key to replace");
    EXPECT_GT(greenIconPixels(), 20);
    EXPECT_TRUE(field()->text().isEmpty()) << "the stored key is never put into the field";
}

TEST_F(KeyPanelTest, TheEntryIsHidden) {
    open();
    type("sk-ant-secret");
    EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field()->displayText(), QString(13, QChar(0x2022)));
}

TEST_F(KeyPanelTest, ABlankEntryIsNotSaved) {
    open();
    type("   ");
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(store.writes.empty());
    EXPECT_FALSE(panel->hasKey());
}

TEST_F(KeyPanelTest, SaveStoresTheTrimmedKeyAndEmptiesTheField) {
    open();
    type("  sk-ant-new  ");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(store.writes, std::vector<std::string>{"sk-ant-new"});
    EXPECT_TRUE(field()->text().isEmpty());
    EXPECT_EQ(status()->text(), "AI features active (your key)");
    EXPECT_TRUE(removeButton()->isVisible());

    type("sk-ant-replacement");
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(store.writes.back(), "sk-ant-replacement");
    EXPECT_EQ(store.reads, 1) << "the store is read once, when the panel first shows";
}

TEST_F(KeyPanelTest, AFailedSaveKeepsTheEntryAndTheStatusAndSaysWhy) {
    store.failWrite = true;
    open();
    EXPECT_EQ(problem(), "");
    type("sk-ant-new");
    QSignalSpy changed(panel, &BYOKeyPanel::stateChanged);
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(store.writes.size(), 1u);
    EXPECT_EQ(field()->text(), "sk-ant-new");
    EXPECT_EQ(status()->text(), "No key stored");
    EXPECT_EQ(problem(),
              "The key was not saved. Cannot write \"anthropic.key\": No space left on device");
    EXPECT_FALSE(problem().contains("sk-ant-new")) << "the key itself is never shown";
    EXPECT_EQ(changed.count(), 1) << "a dialog around the panel makes room for the line";

    // The next save that works takes the line away.
    store.failWrite = false;
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(status()->text(), "AI features active (your key)");
    EXPECT_EQ(problem(), "");
}

TEST_F(KeyPanelTest, RemoveClearsTheStatusButNotTheEntry) {
    store.key = "sk-ant-stored";
    open();
    type("draft");
    QTest::mouseClick(removeButton(), Qt::LeftButton);
    EXPECT_EQ(store.clears, 1);
    EXPECT_EQ(status()->text(), "No key stored");
    EXPECT_FALSE(removeButton()->isVisible());
    EXPECT_EQ(field()->text(), "draft");
}

TEST_F(KeyPanelTest, AFailedRemoveKeepsTheStatusAndSaysWhy) {
    store.key = "sk-ant-stored";
    store.failClear = true;
    open();
    QTest::mouseClick(removeButton(), Qt::LeftButton);
    EXPECT_EQ(store.clears, 1);
    EXPECT_EQ(status()->text(), "AI features active (your key)");
    EXPECT_EQ(problem(),
              "The key was not removed. Cannot delete \"anthropic.key\": Read-only file system");
    EXPECT_FALSE(problem().contains("sk-ant-stored"));
}

TEST_F(KeyPanelTest, AnUnreadableKeyEndsTheLoadingAndSaysSo) {
    store.failRead = true;
    store.holdRead = true;
    store.key = "sk-ant-stored";
    open();
    QSignalSpy loaded(panel, &BYOKeyPanel::stateChanged);
    store.release();
    ASSERT_TRUE(loaded.wait());
    EXPECT_FALSE(panel->isLoading());
    EXPECT_TRUE(card()->isVisible());
    EXPECT_GT(panel->height(), 0);
    EXPECT_FALSE(panel->hasKey());
    EXPECT_EQ(status()->text(), "No key stored");
    EXPECT_EQ(problem(),
              "Your saved key could not be read. Cannot open \"anthropic.key\": "
              "Permission denied");
    EXPECT_FALSE(problem().contains("sk-ant-stored"));
    EXPECT_TRUE(field()->isEnabled());

    // A new key saved over it ends the complaint.
    type("sk-ant-new");
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    EXPECT_EQ(store.writes, std::vector<std::string>{"sk-ant-new"});
    EXPECT_TRUE(panel->hasKey());
    EXPECT_EQ(problem(), "");
}

// When the store finds the key open to other users, the panel says so, beside any failure,
// until a save makes the key the user's alone.
TEST_F(KeyPanelTest, AKeyOpenToOtherUsersIsPointedOut) {
    store.key = "sk-ant-stored";
    store.exposed = "Other users of this computer can read your key file.";
    open();
    auto* line = panel->findChild<QLabel*>("byokey-exposure");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isLoading(); }));
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(line->text(), "Other users of this computer can read your key file.");
    EXPECT_EQ(panel->exposure(), line->text());

    store.failWrite = true;
    type("sk-ant-new");
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.writesEnded == 1; }));
    EXPECT_NE(problem(), "");
    EXPECT_TRUE(line->isVisible());

    store.failWrite = false;
    store.exposed.clear();
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.writesEnded == 2; }));
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(panel->exposure(), "");
}

TEST_F(KeyPanelTest, ClosedWhileTheStoreWorks) {
    // The panel goes away while its read, then its write, is out; the operations end without
    // touching it.
    store.holdRead = true;
    open();
    delete panel;
    store.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.readsEnded == 1; }));

    store.holdRead = false;
    store.holdWrite = true;
    open();
    type("sk-ant-late");
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    delete panel;
    store.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.writesEnded == 1; }));
    EXPECT_EQ(store.key, "sk-ant-late");
}

}  // namespace
}  // namespace brimloft::kiv

#include "byokey_panel_test.moc"
