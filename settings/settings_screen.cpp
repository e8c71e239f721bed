/*
 * Builds the settings page: an app bar with a back button over a scrolling column of titled groups
 * for recording options, hotkeys, the AI key panel and the Drive panel. Every selector and toggle
 * writes through `_choose`, which stores the new value in the PrefsStore, puts the previous one
 * back when the write throws, then calls `_refresh`; `_refresh` is also connected to the store's
 * `changed` signal and sets every control from the store. The hotkey group's rows are replaced as
 * a whole by `_setHotkeyRows`: first with the listed default keys, later by showBoundHotkeys or
 * showHotkeyCommands. Messages go to the window's NoticeBar.
 */
#include "settings/settings_screen.h"

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <variant>

#include "app_core/prefs_store.h"
#include "base/display_server.h"
#include "base/home_paths.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/byokey_panel.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/segmented_selector.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "kiv_ui/themed_label.h"
#include "kiv_ui/toggle_row.h"
#include "settings/drive_panel.h"

namespace brimloft {
namespace settings_views {

// Linear search by value; -1 when the stored value is not one of the choices.
int indexOf(const std::vector<Choice>& choices, std::int64_t value) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

// Same search by corner name; the index found here is also the value the corner selector hands to
// `_choose`.
int cornerIndex(const std::string& name) {
    for (std::size_t i = 0; i < kCameraCorners.size(); ++i) {
        if (name == kCameraCorners[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Labels in `kCameraCorners` order, so segment i stands for `kCameraCorners[i]`.
QStringList cornerLabels() {
    QStringList labels;
    for (const Corner& corner : kCameraCorners) {
        labels << QString::fromUtf8(corner.label);
    }
    return labels;
}

}  // namespace

}  // namespace settings_views

namespace {

using kiv::ThemedLabel;
using settings_views::Choice;

constexpr std::chrono::milliseconds kNoticeTime{4000};
const QString kOwnKeysNote =
    "Global \u2014 they work whichever window is in front. Rebinding comes later.";

// Falls back to onSurface when the scheme's outline is 0, taken as unset.
QColor quietColour(const kiv::ThemeData& theme) {
    return theme.color(theme.scheme.outline != 0 ? theme.scheme.outline : theme.scheme.onSurface);
}

QStringList labelsOf(const std::vector<Choice>& choices) {
    QStringList labels;
    for (const Choice& choice : choices) {
        labels << QString::fromUtf8(choice.label);
    }
    return labels;
}

// The label on the left of a row, the control at its right end.
QHBoxLayout* row(const QString& label, QWidget* control) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 4, 0, 4);
    auto* text = new QLabel(label);
    // Plain text, so a label containing `<` or `&` is shown as written rather than read as rich
    // text.
    text->setTextFormat(Qt::PlainText);
    // Stretch 1 on the label takes all spare width, pushing the control to the right end.
    layout->addWidget(text, 1);
    layout->addWidget(control);
    return layout;
}

// A row whose label has a second line under it (the folder it names).
QHBoxLayout* twoLineRow(const QString& label, QLabel* second, QWidget* control) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 4, 0, 4);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* text = new QLabel(label);
    text->setTextFormat(Qt::PlainText);
    lines->addWidget(text);
    lines->addWidget(second);
    layout->addLayout(lines, 1);
    // The control is centred vertically against both lines of the label.
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return layout;
}

QLabel* note(const QString& text) {
    auto* label =
        new ThemedLabel(text, "settingsNote", [](ThemedLabel& self, const kiv::ThemeData& theme) {
            self.setFont(theme.font(theme.text.bodySmall));
            self.setTextColour(quietColour(theme));
        });
    label->setWordWrap(true);
    return label;
}

// A key cap: the keys in the fixed-width font on a faint rounded plate with a hairline edge,
// painted here because a widget style sheet would replace the font.
class KeyCap : public ThemedLabel {
  public:
    explicit KeyCap(const QString& keys)
        : ThemedLabel(keys, "keyCap", [](ThemedLabel& self, const kiv::ThemeData& theme) {
              // The callback receives the ThemedLabel base; the cast holds because this callback
              // is only ever given to a KeyCap.
              static_cast<KeyCap&>(self)._dressCap(theme);
          }) {
        setContentsMargins(9, 3, 9, 3);  // 8 x 2 inside the 1-pixel edge
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(_edge, 1));
        painter.setBrush(_fill);
        // The half-pixel inset puts the 1-px pen on pixel centres, so the edge is sharp and lies
        // wholly inside the widget; corners have radius 5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.end();
        // The plate is painted first and QLabel then draws the keys over it.
        QLabel::paintEvent(event);
    }

  private:
    void _dressCap(const kiv::ThemeData& theme) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // 12.5 px at 96 dpi in points: 12.5 × 72 / 96 = 9.375 pt.
        font.setPointSizeF(12.5 * 72.0 / 96.0);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        setFont(font);
        _fill = theme.color(theme.scheme.surfaceContainerHighest != 0
                                ? theme.scheme.surfaceContainerHighest
                                : theme.scheme.surface);
        // 40 % opacity keeps the plate faint on whatever surface it sits.
        _fill.setAlphaF(0.4f);
        _edge = theme.divider.color;
        // Repaints so the plate takes the new colours at once.
        update();
    }

    QColor _fill;
    QColor _edge;
};

QLabel* keyCap(const QString& keys) {
    return new KeyCap(keys);
}

// A titled group: the title in capitals, 8 px, the children across the full width (their text
// left-aligned), 22 px below.
QWidget* group(const QString& title,
               const std::vector<std::variant<QWidget*, QLayout*, int>>& children) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 22);
    column->setSpacing(0);
    auto* heading = new ThemedLabel(title.toUpper(), "groupTitle",
                                    [](ThemedLabel& self, const kiv::ThemeData& theme) {
                                        QFont font = theme.font(theme.text.labelSmall);
                                        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
                                        self.setFont(font);
                                        self.setTextColour(quietColour(theme));
                                    });
    column->addWidget(heading);
    column->addSpacing(8);
    // An int child is vertical space in pixels, e.g. the 4 between a row and its note.
    for (const auto& child : children) {
        if (const auto* widget = std::get_if<QWidget*>(&child)) {
            column->addWidget(*widget);
        } else if (const auto* layout = std::get_if<QLayout*>(&child)) {
            column->addLayout(*layout);
        } else {
            column->addSpacing(std::get<int>(child));
        }
    }
    return box;
}

}  // namespace

SettingsScreen::SettingsScreen(PrefsStore& prefs, kiv::AiKeyStore& keyStore,
                               SettingsNavigation navigation, DriveConfig driveConfig,
                               QWidget* parent)
    : QWidget(parent),
      _prefs(prefs),
      _navigation(std::move(navigation)),
      _quality(new kiv::SegmentedSelector(labelsOf(settings_views::kQualityChoices))),
      _frameRate(new kiv::SegmentedSelector(labelsOf(settings_views::kFrameRateChoices))),
      _folder(new kiv::ElidedLabel),
      _chooseFolder(new QPushButton("Change\u2026")),
      _cameraCorner(new kiv::SegmentedSelector(settings_views::cornerLabels())),
      _countdown(new kiv::SegmentedSelector(labelsOf(settings_views::kCountdownChoices))),
      _showCursor(new kiv::ToggleRow("Show the cursor")),
      _highlightClicks(new kiv::ToggleRow("Highlight clicks")),
      _drive(new DrivePanel(std::move(driveConfig))) {
    setObjectName("settingsScreen");
    auto* bar = new kiv::AppBar("Settings");
    bar->setBackButtonVisible(true);
    // Back does nothing when the navigation was given no `close` handler.
    connect(bar, &kiv::AppBar::backRequested, this, [this] {
        if (_navigation.close) {
            _navigation.close();
        }
    });

    _quality->setObjectName("qualitySelector");
    _frameRate->setObjectName("frameRateSelector");
    _cameraCorner->setObjectName("cameraCornerSelector");
    _countdown->setObjectName("countdownSelector");
    for (kiv::SegmentedSelector* selector : {_quality, _frameRate, _cameraCorner, _countdown}) {
        selector->setShowSelectedIcon(false);
    }
    // Each selector hands `_choose` a setter, the value stored now (for rollback) and the chosen
    // value; `.at` throws std::out_of_range for an index past the list.
    connect(_quality, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        _choose([this](std::int64_t value) { _prefs.setMaxEdge(value); }, _prefs.maxEdge(),
                settings_views::kQualityChoices.at(static_cast<std::size_t>(index)).value);
    });
    connect(_frameRate, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        _choose([this](std::int64_t value) { _prefs.setFps(value); }, _prefs.fps(),
                settings_views::kFrameRateChoices.at(static_cast<std::size_t>(index)).value);
    });
    // The corner is stored by name but `_choose` carries numbers, so both the previous and the
    // chosen value are indices and the setter maps an index back to a name: segment 2 stores
    // `kCameraCorners[2].name`.
    connect(_cameraCorner, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        const auto setCorner = [this](std::int64_t chosen) {
            _prefs.setCameraCorner(
                settings_views::kCameraCorners.at(static_cast<std::size_t>(chosen)).name);
        };
        _choose(setCorner, settings_views::cornerIndex(_prefs.cameraCorner()), index);
    });
    connect(_countdown, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        _choose([this](std::int64_t value) { _prefs.setCountdownSeconds(value); },
                _prefs.countdownSeconds(),
                settings_views::kCountdownChoices.at(static_cast<std::size_t>(index)).value);
    });
    _showCursor->setObjectName("showCursorRow");
    _highlightClicks->setObjectName("highlightClicksRow");
    // Any change in the store resets the whole page from it, including changes made elsewhere.
    connect(&_prefs, &PrefsStore::changed, this, &SettingsScreen::_refresh);
    _folder->setObjectName("recordingsFolder");
    _folder->setProperty(kiv::kLabelRoleProperty, "small");
    _chooseFolder->setObjectName("recordingsFolderButton");
    _chooseFolder->setProperty(kiv::kButtonKindProperty, kiv::kOutlinedButton);
    connect(_chooseFolder, &QPushButton::clicked, this, &SettingsScreen::_chooseRecordingsFolder);

    _hotkeyRows = new QWidget;
    // Starts empty; `_setHotkeyRows` gives it its text.
    _hotkeysNote = note({});
    std::vector<std::pair<QString, QWidget*>> hotkeys;
    for (const settings_views::Hotkey& hotkey : settings_views::kHotkeys) {
        hotkeys.emplace_back(QString::fromUtf8(hotkey.label),
                             keyCap(QString::fromUtf8(hotkey.keys)));
    }
    // The first rows show each listed hotkey with its default keys.
    _setHotkeyRows(hotkeys, kOwnKeysNote);
    auto* keyPanel = new kiv::BYOKeyPanel(keyStore);

    auto* content = new QWidget;
    content->setObjectName("settingsContent");
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(20, 20, 20, 20);
    list->setSpacing(0);
    list->addWidget(group("Recording",
                          {row("Quality", _quality), row("Frame rate", _frameRate),
                           twoLineRow("Recordings folder", _folder, _chooseFolder), 4,
                           note("Applies from the next take. 4K and 60fps make bigger files \u2014 "
                                "they're your files, so it's your call."),
                           row("Camera corner", _cameraCorner), 4,
                           note("On Wayland the camera square is drawn into the take at this "
                                "corner, since the desktop places windows itself."),
                           row("Countdown before recording", _countdown), _showCursor,
                           _highlightClicks}));
    list->addWidget(group("Hotkeys", {_hotkeyRows, 4, _hotkeysNote}));
    auto* keyGroup = group(
        "AI \u2014 bring your own key",
        {keyPanel, 6,
         note("Titles, summaries, and chapters run on your Anthropic account \u2014 typically "
              "under a cent per take. The key is stored only on this computer and never synced.")});
    list->addWidget(keyGroup);
    list->addWidget(group(
        "Google Drive publishing",
        {_drive, 6,
         note("Click Connect and approve in your browser \u2014 that's it. Scope is drive.file: "
              "Brimloft can only touch files it created, and your tokens stay on this computer. "
              "We never see your Drive or your Google login.")}));
    list->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("settingsScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar);
    page->addWidget(scroll, 1);

    // Sets every control from the store before the page is first shown.
    _refresh();
}

void SettingsScreen::_refresh() {
    _quality->setSelectedIndex(indexOf(settings_views::kQualityChoices, _prefs.maxEdge()));
    _frameRate->setSelectedIndex(indexOf(settings_views::kFrameRateChoices, _prefs.fps()));
    _folder->setFullText(QString::fromStdString(homeShortened(_prefs.recordingsFolder())));
    _cameraCorner->setSelectedIndex(settings_views::cornerIndex(_prefs.cameraCorner()));
    _countdown->setSelectedIndex(
        indexOf(settings_views::kCountdownChoices, _prefs.countdownSeconds()));
    // The toggle handler is set again on every refresh; the bool goes through `_choose` as 0 or 1
    // and the setter turns it back with `!= 0`.
    _showCursor->set(_prefs.showCursor(), {}, [this](bool show) {
        _choose([this](std::int64_t value) { _prefs.setShowCursor(value != 0); },
                _prefs.showCursor(), show);
    });
    // A Wayland desktop gives no program the clicks made in others' windows.
    if (displayServer() == DisplayServer::wayland) {
        // On Wayland the row shows false, an explanation and no handler, whatever the stored
        // value.
        _highlightClicks->set(false, "Works on X11 only: Wayland keeps clicks private.", {});
        // Returning here skips giving the row the store's value and its handler.
        return;
    }
    const auto setHighlight = [this](std::int64_t value) { _prefs.setHighlightClicks(value != 0); };
    _highlightClicks->set(_prefs.highlightClicks(), "A brief ring where you click, in the movie.",
                          [this, setHighlight](bool highlight) {
                              _choose(setHighlight, _prefs.highlightClicks(), highlight);
                          });
}

void SettingsScreen::_chooseRecordingsFolder() {
    // Window-modal and not awaited: the page stays responsive to the event loop, and a native
    // dialog (the desktop's own, or its portal's) answers through the same signal.
    auto* dialog = new QFileDialog(this, "Choose the recordings folder");
    dialog->setObjectName("recordingsFolderDialog");
    // The dialog has the page as parent and deletes itself when closed, so none pile up across
    // uses.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setDirectory(QString::fromStdString(_prefs.recordingsFolder()));
    // Emitted only when a folder is accepted; cancelling changes nothing.
    connect(dialog, &QFileDialog::fileSelected, this, &SettingsScreen::_useRecordingsFolder);
    dialog->open();
}

void SettingsScreen::_useRecordingsFolder(const QString& folder) {
    const std::string path = folder.toStdString();
    // As the user the program runs as, with its rights: a folder it cannot write to would only
    // fail at the next take.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        _notify("Brimloft cannot write to " + folder + ". Choose a folder you can write to.");
        return;
    }
    // Kept before the write so a failed one can be rolled back.
    const std::string previous = _prefs.recordingsFolder();
    try {
        _prefs.setRecordingsFolder(path);
    } catch (const std::exception& error) {
        _notify(QString::fromStdString(error.what()));
        // As with the selectors: the next take goes where the file says, not to a choice that
        // was never stored.
        try {
            _prefs.setRecordingsFolder(previous);
        } catch (const std::exception&) {
            // The file could not be written before either: it still names `previous`.
        }
    }
    // Refreshes on every path, so the label shows what the store holds afterwards.
    _refresh();
}

void SettingsScreen::_notify(const QString& text) {
    if (kiv::NoticeBar* notices = kiv::NoticeBar::of(this)) {
        notices->showNotice(text, kNoticeTime);
    }
}

// Shared by every control: it notifies and rolls back on a throwing setter, then refreshes so the
// control shows the store's value rather than the click.
void SettingsScreen::_choose(const std::function<void(std::int64_t)>& setter, std::int64_t previous,
                             std::int64_t value) {
    try {
        setter(value);
    } catch (const std::exception& error) {
        _notify(QString::fromStdString(error.what()));
        // The store keeps a value it could not write; put the saved one back so the page (and
        // the next take) do not show a choice that was never stored.
        try {
            setter(previous);
        } catch (const std::exception&) {
            // The file could not be written before either: it still holds `previous`.
        }
    }
    _refresh();
}

void SettingsScreen::showBoundHotkeys(const std::vector<QString>& keys) {
    std::vector<std::pair<QString, QWidget*>> rows;
    for (std::size_t i = 0; i < settings_views::kHotkeys.size(); ++i) {
        // Entries missing from `keys` count as not bound; extra entries are ignored.
        const QString bound = i < keys.size() ? keys[i] : QString();
        rows.emplace_back(QString::fromUtf8(settings_views::kHotkeys[i].label),
                          bound.isEmpty() ? static_cast<QWidget*>(note("not bound"))
                                          : keyCap(bound));
    }
    _setHotkeyRows(rows, "Bound by your desktop, which also lets you change them in its keyboard "
                         "settings.");
}

void SettingsScreen::showHotkeyCommands(
    const std::vector<settings_views::HotkeyCommand>& commands) {
    std::vector<std::pair<QString, QWidget*>> rows;
    for (const settings_views::HotkeyCommand& command : commands) {
        // A container so the command cap and its Copy button fill one control slot in a row.
        auto* control = new QWidget;
        auto* line = new QHBoxLayout(control);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(keyCap(command.command));
        auto* copy = new QPushButton("Copy");
        copy->setObjectName("copyCommand");
        copy->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
        // The command text is captured by value, so the button keeps its own copy.
        connect(copy, &QPushButton::clicked, this, [this, text = command.command] {
            QGuiApplication::clipboard()->setText(text);
            _notify("Copied \u201c" + text + "\u201d");
        });
        line->addWidget(copy);
        rows.emplace_back(command.label, control);
    }
    _setHotkeyRows(rows, "This desktop gives Brimloft no global keys: bind these commands to keys "
                         "in its keyboard settings.");
}

void SettingsScreen::_setHotkeyRows(const std::vector<std::pair<QString, QWidget*>>& rows,
                                    const QString& noteText) {
    // The old rows' layouts go with the old layout, their widgets with their parent.
    delete _hotkeyRows->layout();
    // Direct children only: the labels and controls of the old rows, whose own children are
    // deleted with them.
    qDeleteAll(_hotkeyRows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    // Possible only because the old layout was deleted first; Qt does not replace a widget's
    // existing layout.
    auto* column = new QVBoxLayout(_hotkeyRows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto& [label, control] : rows) {
        column->addLayout(row(label, control));
    }
    // Only the note's text changes; the note widget itself stays in the group.
    _hotkeysNote->setText(noteText);
}

}  // namespace brimloft
