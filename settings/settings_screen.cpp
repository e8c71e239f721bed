#include "settings/settings_screen.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <chrono>
#include <variant>

#include "app_core/prefs_store.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/byokey_panel.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/segmented_selector.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/themed_label.h"
#include "settings/drive_panel.h"

namespace brimloft {
namespace settings_views {

int indexOf(const std::vector<Choice>& choices, std::int64_t value) {
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

int cornerIndex(const std::string& name) {
    for (std::size_t i = 0; i < kCameraCorners.size(); ++i) {
        if (name == kCameraCorners[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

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
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text, 1);
    layout->addWidget(control);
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
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        painter.end();
        QLabel::paintEvent(event);
    }

  private:
    void _dressCap(const kiv::ThemeData& theme) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSizeF(12.5 * 72.0 / 96.0);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
        setFont(font);
        _fill = theme.color(theme.scheme.surfaceContainerHighest != 0
                                ? theme.scheme.surfaceContainerHighest
                                : theme.scheme.surface);
        _fill.setAlphaF(0.4f);
        _edge = theme.divider.color;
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
      _cameraCorner(new kiv::SegmentedSelector(settings_views::cornerLabels())),
      _drive(new DrivePanel(std::move(driveConfig))) {
    setObjectName("settingsScreen");
    auto* bar = new kiv::AppBar("Settings");
    bar->setBackButtonVisible(true);
    connect(bar, &kiv::AppBar::backRequested, this, [this] {
        if (_navigation.close) {
            _navigation.close();
        }
    });

    _quality->setObjectName("qualitySelector");
    _frameRate->setObjectName("frameRateSelector");
    _cameraCorner->setObjectName("cameraCornerSelector");
    for (kiv::SegmentedSelector* selector : {_quality, _frameRate, _cameraCorner}) {
        selector->setShowSelectedIcon(false);
    }
    connect(_quality, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        _choose([this](std::int64_t value) { _prefs.setMaxEdge(value); }, _prefs.maxEdge(),
                settings_views::kQualityChoices.at(static_cast<std::size_t>(index)).value);
    });
    connect(_frameRate, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        _choose([this](std::int64_t value) { _prefs.setFps(value); }, _prefs.fps(),
                settings_views::kFrameRateChoices.at(static_cast<std::size_t>(index)).value);
    });
    connect(_cameraCorner, &kiv::SegmentedSelector::segmentChosen, this, [this](int index) {
        const auto setCorner = [this](std::int64_t chosen) {
            _prefs.setCameraCorner(
                settings_views::kCameraCorners.at(static_cast<std::size_t>(chosen)).name);
        };
        _choose(setCorner, settings_views::cornerIndex(_prefs.cameraCorner()), index);
    });
    connect(&_prefs, &PrefsStore::changed, this, &SettingsScreen::_refresh);

    auto* hotkeys = new QVBoxLayout;
    hotkeys->setContentsMargins(0, 0, 0, 0);
    hotkeys->setSpacing(0);
    for (const settings_views::Hotkey& hotkey : settings_views::kHotkeys) {
        hotkeys->addLayout(
            row(QString::fromUtf8(hotkey.label), keyCap(QString::fromUtf8(hotkey.keys))));
    }
    auto* keyPanel = new kiv::BYOKeyPanel(keyStore);

    auto* content = new QWidget;
    content->setObjectName("settingsContent");
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(20, 20, 20, 20);
    list->setSpacing(0);
    list->addWidget(group("Recording",
                          {row("Quality", _quality), row("Frame rate", _frameRate), 4,
                           note("Applies from the next take. 4K and 60fps make bigger files \u2014 "
                                "they're your files, so it's your call."),
                           row("Camera corner", _cameraCorner), 4,
                           note("On Wayland the camera square is drawn into the take at this "
                                "corner, since the desktop places windows itself.")}));
    list->addWidget(group("Hotkeys", {hotkeys, 4,
                                      note("Global \u2014 they work while any app is frontmost. "
                                           "Rebinding comes later.")}));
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

    _refresh();
}

void SettingsScreen::_refresh() {
    _quality->setSelectedIndex(indexOf(settings_views::kQualityChoices, _prefs.maxEdge()));
    _frameRate->setSelectedIndex(indexOf(settings_views::kFrameRateChoices, _prefs.fps()));
    _cameraCorner->setSelectedIndex(settings_views::cornerIndex(_prefs.cameraCorner()));
}

void SettingsScreen::_choose(const std::function<void(std::int64_t)>& setter, std::int64_t previous,
                             std::int64_t value) {
    try {
        setter(value);
    } catch (const std::exception& error) {
        if (kiv::NoticeBar* notices = kiv::NoticeBar::of(this)) {
            notices->showNotice(QString::fromStdString(error.what()), kNoticeTime);
        }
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

}  // namespace brimloft
