// The editor's "Hand off" sheet: a modal dialog offering the cut as a plain movie file, as a share
// folder, or as a Google Drive upload with its link copied, and a hosted link that is not offered
// yet. The sheet does no work itself: each choice starts a store operation, and the sheet shows the
// store's progress and message. UI thread only.
#pragma once

#include <QIcon>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/system_shell.h"
#include "kiv_ui/card.h"
#include "kiv_ui/dialog.h"
#include "sharing/drive_config.h"
#include "sharing/google_auth.h"
#include "storyboard/storyboard_store.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace brimloft {

namespace kiv {
class ErrorLine;
class NoticeBar;
class ProgressSpinner;
}  // namespace kiv

// The outside parts of a Drive publish started from the sheet; tests point them at loopback peers.
struct HandoffDrive {
    // The OAuth client's file and Google's hosts. Read again (`load`) at every publish, so that a
    // client saved in Settings meanwhile is the one used.
    DriveConfig config{};
    // Where the sign-in shows Google's consent page; empty: the desktop's browser.
    OpenBrowser openBrowser{};
};

// One choice of the sheet: icon, title, subtitle and detail, and a spinner while the store works.
// A card without an action is shown as inactive and never responds.
class HandoffCard : public kiv::Card {
    Q_OBJECT
  public:
    using Icon = QIcon (*)(const QColor& color);

    HandoffCard(Icon icon, const QString& title, const QString& subtitle, const QString& detail,
                std::function<void()> onTap, QWidget* parent = nullptr);

    bool hasAction() const { return static_cast<bool>(_onTap); }
    bool busy() const { return _busy; }
    // While busy a card with an action shows its spinner and ignores taps.
    void setBusy(bool busy);

    QString title() const;
    // The spinner; null on a card without an action.
    kiv::ProgressSpinner* spinner() const { return _spinner; }
    // The colour the icon is drawn in now (primary, or outline when inactive).
    QColor iconColor() const;

  private:
    std::function<void()> _onTap;
    bool _busy = false;
    QLabel* _title;
    kiv::ProgressSpinner* _spinner = nullptr;
};

class HandoffSheet : public kiv::Dialog {
    Q_OBJECT
  public:
    enum Choice { plainFile, shareFolder, googleDrive, brimloftLink };

    // `shell` and what `drive` refers to must outlive every operation the sheet starts (the
    // application's live for the whole run).
    HandoffSheet(QWidget* owner, std::shared_ptr<StoryboardStore> store, SystemShell& shell,
                 HandoffDrive drive = {});

    // Brings the cut's length, the cards' spinners and the message up to the store.
    void refresh();

    HandoffCard* card(Choice choice) const { return _cards[choice]; }
    QLabel* cutLine() const { return _cutLine; }
    // The sheet's own failures only (the plain file, the share folder, Drive); the line closes
    // with its dismiss button.
    QLabel* errorLine() const;
    kiv::ErrorLine* errorBox() const { return _error; }
    // Shown while the Drive sign-in waits for the browser: the address to copy, Copy, Cancel.
    QWidget* signInRow() const { return _signIn; }
    QLineEdit* signInAddress() const { return _signInAddress; }
    QPushButton* copySignInAddress() const { return _copyAddress; }
    QPushButton* cancelSignIn() const { return _cancelSignIn; }

    // "<N>s cut · the original recording is untouched", N the cut's whole seconds, halves rounded
    // away from zero.
    static QString cutText(std::int64_t totalMs);

  private:
    std::shared_ptr<StoryboardStore> _store;
    SystemShell& _shell;
    HandoffDrive _drive;
    QLabel* _cutLine;
    kiv::ErrorLine* _error;
    QWidget* _signIn;
    QLineEdit* _signInAddress;
    QPushButton* _copyAddress;
    QPushButton* _cancelSignIn;
    std::array<HandoffCard*, 4> _cards{};
};

// "Saved to <path>": the notice after a plain export or a share folder, whose action
// (`kShowInFolder`) shows the path in the file manager.
QString savedText(const std::string& path);
inline constexpr const char* kShowInFolder = "Show in folder";

// Shows the sheet over the window holding `parent` and gives it back open; it deletes itself when
// closed (await `kiv::Dialog::finished` to wait for that). Closing it stops nothing the store runs.
HandoffSheet* showHandoffSheet(QWidget* parent, std::shared_ptr<StoryboardStore> store,
                               SystemShell& shell, HandoffDrive drive = {});

// The sheet's Drive choice without the sheet: reads the Drive configuration, signs in first when
// needed (a missing client is reported before anything renders), publishes the cut through the
// store, and on success puts exactly the link on the clipboard and
// shows "Published — link copied: <link>" on `notices` (when it still exists) for 4 seconds. A
// failure is left in the store's message.
QCoro::Task<void> publishCutFromSheet(std::shared_ptr<StoryboardStore> store, HandoffDrive drive,
                                      QPointer<kiv::NoticeBar> notices);

}  // namespace brimloft
