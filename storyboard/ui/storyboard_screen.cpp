/*
 * Shows one recording's cut for editing: a title bar of actions, the preview with the store's
 * message floating over its foot, a column of timeline views, and a transcript panel on the right.
 * Every `StoryboardStore::changed` calls `refresh`, which copies the store's state into the
 * widgets and touches only what differs; the constructor connects it and runs it once. Buttons and
 * key presses call the store or the `StoryboardActions` callbacks and never change widgets
 * directly. Destroying the screen calls the store's `closePage`.
 */
#include "storyboard/ui/storyboard_screen.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/start_detached.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/error_line.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "storyboard/ui/editor_icons.h"

namespace brimloft {

using namespace storyboard_views;

namespace {

// An action whose spinner stands in for its icon while its operation runs.
QStackedWidget* spinnerSlot(kiv::IconButton* button, kiv::ProgressSpinner* spinner) {
    auto* slot = new QStackedWidget;
    auto* spinnerCell = new QWidget;
    auto* layout = new QHBoxLayout(spinnerCell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    spinner->setDiameter(18);
    spinner->setStrokeWidth(2);
    // The order of these two calls sets index 0 to the button and index 1 to the spinner, which is
    // what `_refreshTitleBar`'s `setCurrentIndex(busy ? 1 : 0)` relies on.
    slot->addWidget(button);
    slot->addWidget(spinnerCell);
    // Fixed at the button's own hint, so swapping in the spinner does not resize the slot or shift
    // the rest of the bar.
    slot->setFixedSize(button->sizeHint());
    return slot;
}

// "Transcribing…" until the host tells how far it has come, then the share of the movie done.
QString transcribeProgressText(const std::optional<TranscribeProgress>& progress) {
    // No progress, or a total of zero or less, shows the bare text; this also keeps the division
    // below from dividing by zero.
    if (!progress || progress->totalMs <= 0) {
        return "Transcribing\u2026";
    }
    // Clamped so the percentage stays within 0–100, and integer division rounds down: 45000 of
    // 60000 gives 75%, 59999 of 60000 gives 99%, and 70000 of 60000 gives 100%.
    const std::int64_t done = std::clamp<std::int64_t>(progress->doneMs, 0, progress->totalMs);
    return QString("Transcribing\u2026 %1%").arg(done * 100 / progress->totalMs);
}

// `refresh` runs on every store change, so these helpers call a setter only when the value
// differs.
template <typename W>
void setEnabledIfChanged(W* widget, bool enabled) {
    if (widget->isEnabled() != enabled) {
        widget->setEnabled(enabled);
    }
}

template <typename W>
void setToolTipIfChanged(W* widget, const QString& tip) {
    if (widget->toolTip() != tip) {
        widget->setToolTip(tip);
    }
}

}  // namespace

StoryboardScreen::StoryboardScreen(std::shared_ptr<StoryboardStore> store,
                                   StoryboardActions actions, QWidget* parent)
    : QWidget(parent),
      _store(std::move(store)),
      _actions(std::move(actions)),
      _bar(new kiv::AppBar),
      _transcribe(new kiv::IconButton),
      _transcribeSpinner(new kiv::ProgressSpinner),
      _transcribeProgress(new QLabel),
      _preview(new kiv::IconButton),
      _ai(new kiv::IconButton),
      _aiSpinner(new kiv::ProgressSpinner),
      _undo(new kiv::IconButton),
      _redo(new kiv::IconButton),
      _showDeleted(new kiv::IconButton),
      _tighten(new QPushButton("Tighten")),
      _handOff(new QPushButton("Hand off")),
      _previewView(new Preview(_store, _actions.playerView)),
      _scrubber(new Scrubber(_store)),
      _trimBar(new TrimBar(_store)),
      _tightenBar(new TightenBar(_store)),
      _filmstrip(new Filmstrip(_store)),
      _deleted(new DeletedStrip(_store)),
      _error(new kiv::ErrorLine),
      _transcript(new TranscriptPanel(_store)) {
    // Strong focus lets the screen itself receive the shortcuts handled in `keyPressEvent`.
    setObjectName("storyboardScreen");
    setFocusPolicy(Qt::StrongFocus);

    // Title bar.
    _bar->setBackButtonVisible(true);
    // The back button and the actions never take focus, so Space and the other keys keep reaching
    // the screen instead of pressing a focused button.
    _bar->backButton()->setFocusPolicy(Qt::NoFocus);
    connect(_bar, &kiv::AppBar::backRequested, this, [this] {
        if (_actions.close) {
            _actions.close();
        }
    });
    for (kiv::IconButton* action : {_transcribe, _preview, _ai, _undo, _redo, _showDeleted}) {
        action->setRole(kiv::IconButton::Role::appBarAction);
        action->setFocusPolicy(Qt::NoFocus);
    }
    _transcribe->setObjectName("transcribeAction");
    _preview->setObjectName("previewAction");
    _ai->setObjectName("aiAction");
    _undo->setObjectName("undoAction");
    _redo->setObjectName("redoAction");
    _showDeleted->setObjectName("deletedAction");
    _handOff->setObjectName("handOffAction");
    // From here on the slots, not the bare buttons, are what the bar holds for transcribe and AI.
    _transcribeSlot = spinnerSlot(_transcribe, _transcribeSpinner);
    _aiSlot = spinnerSlot(_ai, _aiSpinner);
    _tighten->setObjectName("tightenAction");
    _tighten->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    _tighten->setIconSize(QSize(18, 18));
    _tighten->setFocusPolicy(Qt::NoFocus);
    _tighten->setToolTip("Remove the pauses");
    _transcribeProgress->setObjectName("transcribeProgress");
    _transcribeProgress->hide();
    _bar->addTrailing(_tighten);
    _bar->addTrailing(_transcribeProgress);
    _bar->addTrailing(_transcribeSlot);
    _bar->addTrailing(_preview);
    _bar->addTrailing(_aiSlot);
    _bar->addTrailing(_undo);
    _bar->addTrailing(_redo);
    _bar->addTrailing(_showDeleted);
    auto* handOffCell = new QWidget;
    auto* handOffLayout = new QHBoxLayout(handOffCell);
    handOffLayout->setContentsMargins(8, 0, 8, 0);
    handOffLayout->addWidget(_handOff);
    _bar->addTrailing(handOffCell);
    _handOff->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    _handOff->setIconSize(QSize(18, 18));
    _handOff->setFocusPolicy(Qt::NoFocus);
    _preview->setToolTip("Preview the cut (opens in your movie player)");
    _ai->setToolTip("AI title & chapters \u2014 your own Claude key, no credit meters");
    _undo->setToolTip("Undo (Ctrl+Z)");
    _redo->setToolTip("Redo (Ctrl+Shift+Z)");

    // Each returned lambda refers to the member of `_actions` itself and checks it at every click,
    // so an empty action makes its button do nothing.
    const auto run = [](const std::function<void()>& action) {
        return [&action] {
            if (action) {
                action();
            }
        };
    };
    connect(_transcribe, &QAbstractButton::clicked, this, run(_actions.transcribe));
    connect(_preview, &QAbstractButton::clicked, this, run(_actions.previewCut));
    // Goes through `_runAiAssist`, which does nothing without keys.
    connect(_ai, &QAbstractButton::clicked, this, [this] { _runAiAssist(); });
    connect(_handOff, &QPushButton::clicked, this, run(_actions.handOff));
    // `tighten` returns a task; it is started detached and its progress shows through
    // `findingPauses` and `pauseProposal` in `refresh`.
    connect(_tighten, &QPushButton::clicked, this, [this] { startDetached(_store->tighten()); });
    connect(_undo, &QAbstractButton::clicked, this, [this] { _store->undo(); });
    connect(_redo, &QAbstractButton::clicked, this, [this] { _store->redo(); });
    connect(_showDeleted, &QAbstractButton::clicked, this, [this] { _store->toggleShowDeleted(); });

    // Body: the column on the left, the transcript on the right.
    _error->setObjectName("errorBox");
    _error->label()->setObjectName("errorLine");
    _error->setFloating(true);
    connect(_error, &kiv::ErrorLine::dismissed, this, [this] { _store->dismissError(); });
    // The message shares the preview's cell, over its foot: the preview keeps its size.
    auto* previewCell = new QGridLayout;
    previewCell->setContentsMargins(0, 0, 0, 0);
    previewCell->addWidget(_previewView, 0, 0);
    auto* errorInset = new QVBoxLayout;
    errorInset->setContentsMargins(12, 12, 12, 12);
    errorInset->addStretch(1);
    errorInset->addWidget(_error);
    previewCell->addLayout(errorInset, 0, 0);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(previewCell, 1);
    column->addWidget(_scrubber);
    column->addWidget(_trimBar);
    column->addWidget(_tightenBar);
    column->addWidget(_filmstrip);
    column->addWidget(_deleted);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addLayout(column, 1);
    body->addWidget(_transcript);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(_bar);
    root->addLayout(body, 1);

    // When find closes, focus returns to the screen so the shortcuts keep working.
    connect(_transcript, &TranscriptPanel::findClosed, this,
            [this] { setFocus(Qt::OtherFocusReason); });

    // Runs before the first `refresh` and clears `_shownDeletedEye`, so that refresh always draws
    // the eye icon.
    _restyleIcons();
    connect(_store.get(), &StoryboardStore::changed, this, &StoryboardScreen::refresh);
    refresh();
}

QLabel* StoryboardScreen::errorLine() const {
    return _error->label();
}

StoryboardScreen::~StoryboardScreen() {
    _store->closePage();
}

// Work that depends on the cut (title, tooltip, cues flag, and the `cutChanged` passed to the
// views) happens only when the session's revision differs from the last one seen.
void StoryboardScreen::refresh() {
    const EditSession& session = _store->session();
    const bool cutChanged = _revision != session.revision();
    if (cutChanged) {
        _revision = session.revision();
        _hasCues = !session.sidecar().cues.empty();
    }
    _refreshTitleBar(cutChanged);
    _previewView->refresh();
    _scrubber->refresh();
    _trimBar->refresh();
    _tightenBar->refresh();
    const bool proposing = _store->pauseProposal().has_value();
    // Hidden equal to wanted-visible means the two disagree; only then is `setVisible` called. The
    // same test guards each view below.
    if (_tightenBar->isHidden() == proposing) {
        _tightenBar->setVisible(proposing);
    }
    _filmstrip->refresh(cutChanged);

    _deleted->refresh(cutChanged);
    // The strip shows only when the store's toggle is on and the strip has deleted segments to
    // show.
    const bool deletedShown = _store->showDeleted() && _deleted->hasDeleted();
    if (_deleted->isHidden() == deletedShown) {
        _deleted->setVisible(deletedShown);
    }

    const auto& error = _store->errorText();
    _error->setText(error ? QString::fromStdString(*error) : QString());
    if (_error->isHidden() == error.has_value()) {
        _error->setVisible(error.has_value());
        if (error) {
            // Raised when it appears so it paints above the preview it shares the grid cell with.
            _error->raise();
        }
    }

    _transcript->refresh(cutChanged);
    // `_hasCues` is updated only on a revision change, so the panel appears or disappears with the
    // cut, not on other store changes.
    if (_transcript->isHidden() == _hasCues) {
        _transcript->setVisible(_hasCues);
    }
}

void StoryboardScreen::_refreshTitleBar(bool cutChanged) {
    const StoryboardStore& store = *_store;
    const EditSession& session = store.session();
    if (cutChanged) {
        const Sidecar& sidecar = session.sidecar();
        // The AI title when the sidecar has one, else the file name.
        _bar->setTitle(QString::fromStdString(sidecar.aiTitle.value_or(sidecar.file)));
        setToolTipIfChanged(_transcribe,
                            _hasCues ? QString("Re-transcribe")
                                     : "Transcribe on this computer (audio never leaves it)");
    }
    // A cut of zero or negative length disables preview, hand off and tighten below.
    const bool cutEmpty = session.cut().totalMs() <= 0;
    const bool transcribing = store.transcribing();
    const bool exporting = store.exporting();

    setEnabledIfChanged(_transcribe, _actions.transcribe && !transcribing);
    _transcribeSlot->setCurrentIndex(transcribing ? 1 : 0);
    const QString progressText = transcribing ? transcribeProgressText(store.transcribeProgress())
                                              : QString();
    if (_transcribeProgress->text() != progressText) {
        _transcribeProgress->setText(progressText);
    }
    if (_transcribeProgress->isHidden() == transcribing) {
        _transcribeProgress->setVisible(transcribing);
    }
    setEnabledIfChanged(_preview, _actions.previewCut && !cutEmpty && !exporting);
    // AI needs keys and stays off while an AI run or a transcription is going on.
    setEnabledIfChanged(_ai, _actions.aiAssist.keys && !store.aiBusy() && !transcribing);
    _aiSlot->setCurrentIndex(store.aiBusy() ? 1 : 0);
    setEnabledIfChanged(_undo, session.history().canUndo());
    setEnabledIfChanged(_redo, session.history().canRedo());
    setEnabledIfChanged(_handOff, _actions.handOff && !cutEmpty && !exporting);
    const bool findingPauses = store.findingPauses();
    // Also off while a proposal is pending; the tighten bar shows it, and Escape cancels it.
    setEnabledIfChanged(_tighten, !cutEmpty && !findingPauses && !store.pauseProposal());
    const QString tightenLabel =
        findingPauses ? QString("Finding pauses\u2026") : QString("Tighten");
    if (_tighten->text() != tightenLabel) {
        _tighten->setText(tightenLabel);
    }
    const QString handOffLabel = exporting ? QString("Exporting\u2026") : QString("Hand off");
    if (_handOff->text() != handOffLabel) {
        _handOff->setText(handOffLabel);
    }

    // `_shownDeletedEye` remembers which eye was last drawn; an empty value forces a redraw, so a
    // colour change still repaints the icon.
    const bool shown = store.showDeleted();
    if (_shownDeletedEye != shown) {
        _shownDeletedEye = shown;
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        const QColor color = theme.color(theme.scheme.onSurfaceVariant);
        _showDeleted->setIcon(shown ? editor_icons::eyeCrossed(color) : editor_icons::eye(color));
        _showDeleted->setToolTip(shown ? "Hide deleted segments" : "Show deleted segments");
    }
}

// The icons are drawn in one colour taken from the theme, so they are rebuilt whenever the palette
// changes; hand off uses on-primary because it is a filled button, and tighten uses primary.
void StoryboardScreen::_restyleIcons() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    const QColor color = theme.color(theme.scheme.onSurfaceVariant);
    _transcribe->setIcon(editor_icons::subtitles(color));
    _preview->setIcon(kiv::icons::play(color));
    _ai->setIcon(editor_icons::sparkle(color));
    _undo->setIcon(editor_icons::undo(color));
    _redo->setIcon(editor_icons::redo(color));
    _handOff->setIcon(editor_icons::share(theme.color(theme.scheme.onPrimary)));
    _tighten->setIcon(editor_icons::tighten(theme.color(theme.scheme.primary)));
    // Forces the next `_refreshTitleBar` to redraw the eye in the new colour.
    _shownDeletedEye.reset();
}

void StoryboardScreen::_runAiAssist() {
    // Guarded here as well, since `*keys` is dereferenced below.
    if (_actions.aiAssist.keys) {
        startDetached(
            runAiAssist(_store, this, *_actions.aiAssist.keys, _actions.aiAssist.makeClient));
    }
}

void StoryboardScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Restyle first: `_refreshTitleBar(false)` then sees `_shownDeletedEye` empty and redraws
        // the eye, without redoing the cut-dependent work.
        _restyleIcons();
        _refreshTitleBar(false);
    }
}

void StoryboardScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus on every show, so shortcuts work without a click first.
    setFocus(Qt::OtherFocusReason);
}

void StoryboardScreen::keyPressEvent(QKeyEvent* event) {
    // Each key acts only with no modifier beyond the one it names; a held key repeats.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    StoryboardStore& store = *_store;
    if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_Z) {
        store.undo();
        return;
    }
    if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_F) {
        // Ctrl+F opens find only while the transcript is shown, and is consumed either way.
        if (!_transcript->isHidden()) {
            _transcript->openFind();
        }
        return;
    }
    if ((modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Z) ||
        (modifiers == Qt::ControlModifier && event->key() == Qt::Key_Y)) {
        store.redo();
        return;
    }
    // Any other modifier combination goes to the base class, which leaves it to the parents.
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space:
            // `togglePlay` returns a task, started detached so the key handler returns at once.
            startDetached(store.togglePlay());
            return;
        case Qt::Key_S:
            store.splitHere();
            return;
        case Qt::Key_I:
            store.setMarkIn();
            return;
        case Qt::Key_O:
            store.setMarkOut();
            return;
        case Qt::Key_X:
            store.snipMarkedRange();
            return;
        case Qt::Key_BracketLeft:
            store.trimStartHere();
            return;
        case Qt::Key_BracketRight:
            store.trimEndHere();
            return;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            // Lines chosen in the transcript go before the segment under the playhead.
            if (!_transcript->selectedCues().empty()) {
                _transcript->cutSelected();
            } else if (const auto id = store.session().selectedId()) {
                store.deleteSegment(*id);
            }
            return;
        case Qt::Key_Escape:
            // Escape drops a pending tighten proposal.
            store.cancelTighten();
            return;
        default:
            // Unhandled keys go to the base class, which ignores them so they reach the parent
            // widgets.
            QWidget::keyPressEvent(event);
    }
}

}  // namespace brimloft
