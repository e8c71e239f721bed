// The editor of one recording: a title bar with the recording's title and the editor's actions,
// the preview, play controls and scrubber, the edit buttons, the proposal of pauses to remove, the
// filmstrip, the strip of deleted segments, the error line over the preview and the transcript panel, and the
// editor's keys. Everything it shows
// comes from its store; closing the screen stops the player. UI thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "storyboard/ui/assist_dialog.h"
#include "storyboard/storyboard_store.h"
#include "storyboard/ui/timeline_views.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace brimloft {

namespace kiv {
class AppBar;
class ErrorLine;
class IconButton;
class ProgressSpinner;
}  // namespace kiv

// What the screen's controls lead to beyond the store. An empty operation is one that has not
// arrived yet: its action shows disabled.
struct StoryboardActions {
    // Closes the editor's page (the back arrow).
    std::function<void()> close{};
    // Makes the native player view inside `parent`; empty: the preview stays black while the
    // player holds a cut.
    std::function<QWidget*(QWidget* parent)> playerView{};
    std::function<void()> transcribe{};
    // Renders the cut and opens it in the desktop's movie player.
    std::function<void()> previewCut{};
    // The AI action's key store and client maker; the screen runs the assist itself.
    AiAssistSetup aiAssist{};
    // Opens the handoff sheet.
    std::function<void()> handOff{};
};

class StoryboardScreen : public QWidget {
    Q_OBJECT
  public:
    StoryboardScreen(std::shared_ptr<StoryboardStore> store, StoryboardActions actions = {},
                     QWidget* parent = nullptr);
    // Stops the player: the page is gone.
    ~StoryboardScreen() override;

    StoryboardStore& store() const { return *_store; }

    // Brings every part up to the store's values; the store's notifications call it.
    void refresh();

    // The parts, for tests and screenshots.
    kiv::AppBar* titleBar() const { return _bar; }
    kiv::IconButton* transcribeAction() const { return _transcribe; }
    // "Transcribing… 42%" beside the spinner while a transcription runs; hidden otherwise.
    QLabel* transcribeProgress() const { return _transcribeProgress; }
    kiv::IconButton* previewAction() const { return _preview; }
    kiv::IconButton* aiAction() const { return _ai; }
    kiv::IconButton* undoAction() const { return _undo; }
    kiv::IconButton* redoAction() const { return _redo; }
    kiv::IconButton* deletedAction() const { return _showDeleted; }
    QPushButton* handOffAction() const { return _handOff; }
    QPushButton* tightenAction() const { return _tighten; }
    storyboard_views::TightenBar* tightenBar() const { return _tightenBar; }
    storyboard_views::Preview* preview() const { return _previewView; }
    storyboard_views::Scrubber* scrubber() const { return _scrubber; }
    storyboard_views::TrimBar* trimBar() const { return _trimBar; }
    storyboard_views::Filmstrip* filmstrip() const { return _filmstrip; }
    storyboard_views::DeletedStrip* deletedStrip() const { return _deleted; }
    storyboard_views::TranscriptPanel* transcript() const { return _transcript; }
    // The message's text; its box (`errorBox`) floats over the preview's foot, so showing it
    // never takes height from the preview, and closes with its dismiss button.
    QLabel* errorLine() const;
    kiv::ErrorLine* errorBox() const { return _error; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // What the title bar shows: the title, the actions' looks and enabled states.
    void _refreshTitleBar(bool cutChanged);
    void _restyleIcons();
    // The AI action: the key dialog when no key is stored, then the store's assist.
    void _runAiAssist();

    std::shared_ptr<StoryboardStore> _store;
    StoryboardActions _actions;
    std::optional<std::uint64_t> _revision;

    kiv::AppBar* _bar;
    QStackedWidget* _transcribeSlot;
    kiv::IconButton* _transcribe;
    kiv::ProgressSpinner* _transcribeSpinner;
    QLabel* _transcribeProgress;
    kiv::IconButton* _preview;
    QStackedWidget* _aiSlot;
    kiv::IconButton* _ai;
    kiv::ProgressSpinner* _aiSpinner;
    kiv::IconButton* _undo;
    kiv::IconButton* _redo;
    kiv::IconButton* _showDeleted;
    QPushButton* _tighten;
    QPushButton* _handOff;

    storyboard_views::Preview* _previewView;
    storyboard_views::Scrubber* _scrubber;
    storyboard_views::TrimBar* _trimBar;
    storyboard_views::TightenBar* _tightenBar;
    storyboard_views::Filmstrip* _filmstrip;
    storyboard_views::DeletedStrip* _deleted;
    kiv::ErrorLine* _error;
    storyboard_views::TranscriptPanel* _transcript;

    bool _hasCues = false;
    std::optional<bool> _shownDeletedEye;
};

}  // namespace brimloft
