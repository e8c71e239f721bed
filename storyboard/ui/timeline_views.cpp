/*
 * Builds the editor's timeline widgets: time texts, the preview, the mark strip and scrubber, the
 * edit buttons, the pause proposal bar, the filmstrip of cut pieces, the transcript panel with its
 * find bar, and the strip of deleted segments. Each widget holds the shared store and redraws only
 * in its refresh, reading the session's cut, playhead, marks, selection and proposal plus the
 * playback state. User actions go straight to store methods, and the widget shows their effect at
 * its next refresh. Most refreshes compare each value with the one on screen and touch only what
 * differs. The filmstrip, transcript and deleted strip rebuild their contents only when told the
 * cut changed.
 */
#include "storyboard/ui/timeline_views.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "base/start_detached.h"
#include "base/time_text.h"
#include "core/extension_records.h"
#include "kiv_ui/card.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "storyboard/ui/editor_icons.h"
#include "storyboard/frame_slot.h"

namespace brimloft::storyboard_views {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The colour role is passed as a pointer to a ColorScheme member, so one helper serves every role;
// the theme is the one in scope for the given widget, so colours follow a themed subtree.
QColor themeColor(const QWidget* widget, kiv::Argb kiv::ColorScheme::*member) {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(widget);
    return theme.color(theme.scheme.*member);
}

// Weight 400 is the regular weight; callers pass 700 for bold.
QFont sizedFont(const QWidget* widget, double pixels, int weight = 400) {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(widget);
    return theme.font(kiv::TextStyle{.size = pixels, .weight = weight});
}

// No bytes, or bytes that do not load as an image, give a null pixmap, which the painters below
// treat as "no frame yet".
QPixmap decoded(const std::optional<QByteArray>& bytes) {
    QPixmap pixmap;
    if (bytes) {
        pixmap.loadFromData(*bytes);
    }
    return pixmap;
}

// The stretches of the cut a proposal would take out; none without one. Compared at every
// refresh, never copied there.
const std::vector<CutSpan>& proposedSpans(const StoryboardStore& store) {
    // A function-local static, so the reference returned stays valid when there is no proposal.
    static const std::vector<CutSpan> none;
    const auto& proposal = store.pauseProposal();
    return proposal ? proposal->spans : none;
}

// Keeps a control from taking the keyboard focus, which stays with the screen for its keys.
template <typename W>
W* unfocused(W* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    return widget;
}

}  // namespace

// ---- Time texts ----

std::string stretchLength(std::int64_t ms) {
    // From 59 500 ms the whole-second form would round to 60 s, so the clock form takes over
    // there; 59 499 ms still reads "59 s".
    if (ms >= 59500) {
        return clockText(ms);
    }
    // Below 950 ms the tenths never round up to a whole second: 20 ms gives (20 + 50) / 100 = 0,
    // raised to 1, so "0.1 s"; 949 ms gives "0.9 s"; 950 ms falls through to "1 s".
    if (ms < 950) {
        // A tenth of a second, so that a short stretch never reads as nothing.
        char text[16];
        std::snprintf(text, sizeof text, "0.%lld s",
                      static_cast<long long>(std::max<std::int64_t>(1, (ms + 50) / 100)));
        return text;
    }
    // Rounded to the nearest second: 2 400 ms gives (2 400 + 500) / 1 000 = 2, so "2 s".
    return std::to_string((ms + 500) / 1000) + " s";
}

// A segment's own title wins; an untitled one lying wholly inside a scrap range (both ends
// inclusive) reads "Scrap"; any other shows its source range and length, e.g. 1 000 to 3 400 ms
// gives the two clock texts, a dash, and "2 s".
std::string deletedChipText(const Segment& segment, const std::vector<ScrapRange>& scraps) {
    if (segment.title) {
        return *segment.title;
    }
    const bool scrapped = std::any_of(scraps.begin(), scraps.end(), [&](const ScrapRange& scrap) {
        return scrap.fromMs <= segment.sourceInMs && segment.sourceOutMs <= scrap.toMs;
    });
    if (scrapped) {
        return "Scrap";
    }
    return clockText(segment.sourceInMs) + "\u2013" + clockText(segment.sourceOutMs) +
           " \u00b7 " + stretchLength(segment.sourceOutMs - segment.sourceInMs);
}

// Relies on a positive totalMs, which every caller checks first. A mark at 5 000 ms of 20 000 on a
// 400 px strip lands at 100 px, shifted 6 px left to 94.
double markGlyphX(std::int64_t markMs, std::int64_t totalMs, double stripWidth) {
    return static_cast<double>(markMs) / static_cast<double>(totalMs) * stripWidth - 6;
}

// Zero or a negative count reads as no pauses; 3 pauses saving 4 200 ms give "3 pauses · " plus
// the clock text of 4 200 and " shorter".
std::string pauseSummary(int pauses, std::int64_t savedMs) {
    if (pauses <= 0) {
        return "No pauses this long";
    }
    return std::to_string(pauses) + (pauses == 1 ? " pause" : " pauses") + " \u00b7 " +
           clockText(savedMs) + " shorter";
}

// ---- Preview ----

namespace {

// The still frame on black: at its own size, shrunk to fit when larger, keeping its aspect.
class StillFrame : public QWidget {
  public:
    explicit StillFrame(QWidget* parent) : QWidget(parent) {}
    void setFrame(QPixmap frame) {
        _frame = std::move(frame);
        update();
    }
    const QPixmap& frame() const { return _frame; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (_frame.isNull()) {
            return;
        }
        // Dividing by the device pixel ratio gives the frame's size in logical pixels, so on a
        // high-density screen it is not drawn at twice its size.
        QSizeF size = QSizeF(_frame.size()) / _frame.devicePixelRatio();
        // Only shrinks: a frame smaller than the widget keeps its own size, centred on black.
        if (size.width() > width() || size.height() > height()) {
            size = size.scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
        }
        const QRectF target((width() - size.width()) / 2, (height() - size.height()) / 2,
                            size.width(), size.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, _frame, QRectF(_frame.rect()));
    }

  private:
    QPixmap _frame;
};

}  // namespace

// The frame slot is built from `_store` in the initialiser list, which works because `_store` is
// already initialised by then.
Preview::Preview(std::shared_ptr<StoryboardStore> store,
                 std::function<QWidget*(QWidget*)> playerView, QWidget* parent)
    : QWidget(parent), _store(std::move(store)), _slot(new FrameSlot(_store, this)) {
    setObjectName("preview");
    setMinimumHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The player's view is made at once and stays on screen under the still frame: the player
    // draws into a view that already paints when its first cut loads.
    if (playerView) {
        // The returned widget is a child of the preview; refresh decides whether the still frame
        // covers it.
        _player = playerView(this);
        _player->setFocusPolicy(Qt::NoFocus);
    }
    // Made after the player's view, so as the later sibling it is stacked above it; hiding the
    // still uncovers the player.
    _still = new StillFrame(this);
    // A frame that arrives after refresh asked for it is shown here, without waiting for the next
    // refresh.
    connect(_slot, &FrameSlot::changed, this,
            [this] { static_cast<StillFrame*>(_still)->setFrame(decoded(_slot->bytes())); });
}

// True only with a player view and a hidden still, and refresh hides the still only while playback
// holds a loaded cut.
bool Preview::showsPlayer() const {
    return _player != nullptr && _still->isHidden();
}

const QPixmap& Preview::frame() const {
    return static_cast<StillFrame*>(_still)->frame();
}

void Preview::refresh() {
    const bool loaded = _store->playback().loaded();
    // The still frame shows whenever no loaded cut can be shown by a player view, including when
    // there is no player view at all.
    const bool still = !(loaded && _player != nullptr);
    // Visibility is set only when it differs, so a refresh with nothing new causes no show or hide
    // events.
    if (_still->isHidden() == still) {
        _still->setVisible(still);
    }
    const EditSession& session = _store->session();
    // With nothing loaded, the playhead's place in the output is turned into a source position for
    // the frame; a playhead locate cannot place asks for no frame.
    const auto located = loaded ? std::nullopt : session.cut().locate(session.playheadMs());
    // While the player holds the cut no frame is asked for (without a player view: black).
    _slot->show(located ? std::optional(located->sourceMs) : std::nullopt);
    if (_slot->key() != _frameKey) {
        // A new 500 ms step: empty until its frame arrives (a cached one arrives at once).
        _frameKey = _slot->key();
        static_cast<StillFrame*>(_still)->setFrame(decoded(_slot->bytes()));
    }
}

// Black under the children: what shows before the player paints and around a still that does not
// fill the preview.
void Preview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

// The player's view and the still frame have no layout; each resize stretches both over the whole
// preview.
void Preview::resizeEvent(QResizeEvent*) {
    if (_player != nullptr) {
        _player->setGeometry(rect());
    }
    _still->setGeometry(rect());
}

// ---- Marks and scrubber ----

MarkStrip::MarkStrip(QWidget* parent) : QWidget(parent) {
    setObjectName("marks");
    // 13 px: room for a 12 px glyph placed with a line height of 1, plus a pixel.
    setFixedHeight(13);
}

// Called on every refresh; the early return keeps an unchanged strip from repainting, at the cost
// of comparing the proposed spans element by element.
void MarkStrip::set(std::optional<std::int64_t> markIn, std::optional<std::int64_t> markOut,
                    std::int64_t totalMs, const std::vector<CutSpan>& proposed) {
    if (markIn == _in && markOut == _out && totalMs == _total && proposed == _proposed) {
        return;
    }
    _in = markIn;
    _out = markOut;
    _total = totalMs;
    _proposed = proposed;
    update();
}

// The width the slider covers between the play controls and the total label; never negative on a
// narrow strip.
double MarkStrip::_stripWidth() const {
    return std::max(0, width() - kLeftInset - kRightInset);
}

// Output milliseconds scale linearly onto the strip: with 60 000 ms over 600 px, a span from 12
// 000 to 15 000 ms becomes the band from kLeftInset + 120 to kLeftInset + 150. An empty cut gives
// no bands.
std::vector<std::pair<double, double>> MarkStrip::proposedBands() const {
    std::vector<std::pair<double, double>> bands;
    if (_total <= 0) {
        return bands;
    }
    const double scale = _stripWidth() / static_cast<double>(_total);
    for (const CutSpan& span : _proposed) {
        bands.emplace_back(kLeftInset + static_cast<double>(span.startMs) * scale,
                           kLeftInset + static_cast<double>(span.endMs) * scale);
    }
    return bands;
}

// Each set mark gives one glyph and its x; no glyphs when the cut is empty, which also keeps
// markGlyphX from dividing by zero.
std::vector<std::pair<QString, double>> MarkStrip::glyphs() const {
    std::vector<std::pair<QString, double>> result;
    if (_total <= 0) {
        return result;
    }
    const double strip = _stripWidth();
    if (_in) {
        result.emplace_back(kMarkInGlyph, kLeftInset + markGlyphX(*_in, _total, strip));
    }
    if (_out) {
        result.emplace_back(kMarkOutGlyph, kLeftInset + markGlyphX(*_out, _total, strip));
    }
    return result;
}

void MarkStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A band along the strip's foot, at least a pixel wide so that a short pause still shows.
    const QColor band = themeColor(this, &kiv::ColorScheme::error);
    for (const auto& [left, right] : proposedBands()) {
        painter.fillRect(QRectF(left, height() - 5, std::max(1.0, right - left), 5), band);
    }
    const auto drawn = glyphs();
    if (drawn.empty()) {
        return;
    }
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(themeColor(this, &kiv::ColorScheme::primary));
    const QFont font = sizedFont(this, 12, 700);
    painter.setFont(font);
    // A line height of 1: the glyph's em box starts at the strip's top.
    const QFontMetricsF metrics(font);
    // Scales the ascent from the font's natural line height to a 12 px line: an ascent of 11 with
    // a height of 14 puts the baseline at about 9.4 px.
    const double baseline = metrics.ascent() * 12.0 / metrics.height();
    for (const auto& [glyph, x] : drawn) {
        painter.drawText(QPointF(x, baseline), glyph);
    }
}

ScrubSlider::ScrubSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::NoFocus);
}

// The value is found as the style places the handle: the pointer minus half the handle, over the
// width minus the handle. With a 300 px slider and a 20 px handle, a click at x 150 gives 140 of
// 280, the middle value; the base press handler then finds the handle under the pointer.
void ScrubSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (!handle.contains(event->position().toPoint())) {
            // A click on the groove jumps there, then drags on as if the handle had been taken.
            const int span = std::max(1, width() - handle.width());
            const int at = static_cast<int>(event->position().x()) - handle.width() / 2;
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), at, span));
        }
    }
    QSlider::mousePressEvent(event);
}

// Repaints only when the ticks differ; refresh calls it only after the cut's revision changes.
void ScrubSlider::setBoundaries(std::vector<std::int64_t> boundaries) {
    if (boundaries != _boundaries) {
        _boundaries = std::move(boundaries);
        update();
    }
}

// The inverse of the press mapping plus half the handle, so a tick sits where the handle's centre
// would stand at that value; values outside the slider's range are clamped to its ends.
std::vector<int> ScrubSlider::boundaryXs() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = std::max(1, width() - handle.width());
    std::vector<int> xs;
    xs.reserve(_boundaries.size());
    for (const std::int64_t at : _boundaries) {
        const int value = static_cast<int>(std::clamp<std::int64_t>(at, minimum(), maximum()));
        xs.push_back(QStyle::sliderPositionFromValue(minimum(), maximum(), value, span) +
                     handle.width() / 2);
    }
    return xs;
}

// Groove and handle are drawn in two passes by choosing the sub-controls, so the ticks land
// between them.
void ScrubSlider::paintEvent(QPaintEvent*) {
    // The groove, then the ticks on it, then the handle over them.
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    if (!_boundaries.empty()) {
        const QRect groove =
            style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        // Ticks reach 3 px above and below the groove, kept inside the widget's top and bottom.
        const int top = std::max(0, groove.center().y() - groove.height() / 2 - 3);
        const int tall = std::min(height() - top, groove.height() + 6);
        const QColor tick = themeColor(this, &kiv::ColorScheme::outline);
        for (const int x : boundaryXs()) {
            painter.fillRect(QRect(x - 1, top, 2, tall), tick);
        }
    }
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

Scrubber::Scrubber(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QWidget(parent),
      _store(std::move(store)),
      _marks(new MarkStrip),
      _play(unfocused(new kiv::IconButton)),
      _playhead(new QLabel),
      _slider(new ScrubSlider),
      _total(new QLabel) {
    setObjectName("scrubber");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(0);
    column->addWidget(_marks);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    // Fixed widths put the slider where the mark strip expects it: 96 px in, 52 px from the end.
    _play->setFixedWidth(40);
    _playhead->setFixedWidth(MarkStrip::kLeftInset - 40);
    _playhead->setAlignment(Qt::AlignCenter);
    _total->setFixedWidth(MarkStrip::kRightInset);
    _total->setAlignment(Qt::AlignCenter);
    _playhead->setObjectName("playheadTime");
    _total->setObjectName("cutLength");
    row->addWidget(_play);
    row->addWidget(_playhead);
    row->addWidget(_slider, 1);
    row->addWidget(_total);
    column->addLayout(row);
    connect(_play, &QAbstractButton::clicked, this,
            [this] { startDetached(_store->togglePlay()); });
    // Refresh sets the slider's value itself; `_updating` keeps that from echoing back as a scrub
    // to the store.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!_updating) {
            _store->scrubTo(value);
        }
    });
}

// The slider runs from 0 to the last millisecond of the cut; an empty cut gets the range 0 to 1 at
// value 0. With a 10 000 ms cut and the playhead at its end, the slider stops at 9 999 while the
// label reads the full 10 000.
void Scrubber::refresh() {
    const std::int64_t total = _store->session().cut().totalMs();
    const std::int64_t playhead = _store->session().playheadMs();
    _updating = true;
    const int maximum = total > 0 ? static_cast<int>(total - 1) : 1;
    if (_slider->maximum() != maximum) {
        _slider->setRange(0, maximum);
    }
    _slider->setValue(total > 0 ? static_cast<int>(std::clamp<std::int64_t>(playhead, 0, total - 1))
                                : 0);
    _updating = false;
    const QString playheadText = qs(clockText(playhead));
    if (_playhead->text() != playheadText) {
        _playhead->setText(playheadText);
    }
    const QString totalText = qs(clockText(total));
    if (_total->text() != totalText) {
        _total->setText(totalText);
    }
    const bool playing = _store->playback().playing();
    // `_shownPlaying` starts empty, so the first refresh always sets the icon and tooltip.
    if (_shownPlaying != playing) {
        _shownPlaying = playing;
        const QColor color = themeColor(this, &kiv::ColorScheme::onSurface);
        _play->setIcon(playing ? kiv::icons::pause(color) : kiv::icons::play(color));
        _play->setToolTip(playing ? "Pause (space)" : "Play (space)");
    }
    _marks->set(_store->session().markInMs(), _store->session().markOutMs(), total,
                proposedSpans(*_store));
    // Ticks are rebuilt only when the session's revision moves. They mark where each piece after
    // the first starts: pieces of 4 000, 3 000 and 5 000 ms put ticks at 4 000 and 7 000.
    if (_boundariesOf != _store->session().revision()) {
        _boundariesOf = _store->session().revision();
        std::vector<std::int64_t> boundaries;
        const auto& pieces = _store->session().cut().pieces();
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            boundaries.push_back(pieces[i].outputStartMs);
        }
        _slider->setBoundaries(std::move(boundaries));
    }
}

void Scrubber::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _shownPlaying.reset();  // the icon is drawn in the theme's colour
        refresh();
    }
}

// ---- Edit buttons ----

TrimBar::TrimBar(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QWidget(parent), _store(std::move(store)) {
    setObjectName("trimBar");
    // The table's order matters: the first three buttons are the marks and the snip, which
    // _rowWidth spaces at 8 px and _layout may put on a row of their own.
    struct Button {
        QString label;
        QString shortLabel;
        QString tip;
        const char* kind;
        std::function<void(StoryboardStore&)> action;
    };
    const Button buttons[] = {
        {QString(kMarkInGlyph) + " In (I)", QString(kMarkInGlyph) + " In",
         "Set the in mark at the playhead (I)", kiv::kOutlinedButton,
         [](StoryboardStore& s) { s.setMarkIn(); }},
        {QString("Out (O) ") + kMarkOutGlyph, QString("Out ") + kMarkOutGlyph,
         "Set the out mark at the playhead (O)", kiv::kOutlinedButton,
         [](StoryboardStore& s) { s.setMarkOut(); }},
        {"\u2702 Snip I\u2192O (X)", "\u2702 Snip", "Cut out what lies between the marks (X)",
         kiv::kTonalButton, [](StoryboardStore& s) { s.snipMarkedRange(); }},
        {"Split here (S)", "Split", "Split the segment at the playhead (S)", kiv::kOutlinedButton,
         [](StoryboardStore& s) { s.splitHere(); }},
        {"[ Trim start to here", "[ Trim", "Trim the segment's start to the playhead ([)",
         kiv::kOutlinedButton, [](StoryboardStore& s) { s.trimStartHere(); }},
        {"Trim end to here ]", "Trim ]", "Trim the segment's end to the playhead (])",
         kiv::kOutlinedButton, [](StoryboardStore& s) { s.trimEndHere(); }},
        {"\u232b Delete segment", "\u232b Delete",
         "Delete the selected segment (Delete or Backspace)", kiv::kOutlinedButton,
         [](StoryboardStore& s) {
             // Without a selected segment the button does nothing; refresh also disables it then.
             if (const auto id = s.session().selectedId()) {
                 s.deleteSegment(*id);
             }
         }},
    };
    // `_buttons`, `_fullLabels` and `_shortLabels` are filled in step, so one index names a button
    // and both its labels.
    for (const Button& entry : buttons) {
        auto* button = unfocused(new QPushButton(entry.label, this));
        button->setProperty(kiv::kButtonKindProperty, entry.kind);
        button->setToolTip(entry.tip);
        connect(button, &QPushButton::clicked, this,
                [this, action = entry.action] { action(*_store); });
        _buttons.push_back(button);
        _fullLabels.push_back(entry.label);
        _shortLabels.push_back(entry.shortLabel);
    }
    // Height-for-width lets the parent layout give the bar a second row when it is too narrow for
    // one.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Estimates a button's width with the other label by swapping the text's advance and keeping the
// padding: a 120 px button whose text is 80 px wide, given a 40 px label, becomes 80 px.
int TrimBar::_widthWith(std::size_t button, bool compact) const {
    // The button's padding stays; only its text changes.
    QPushButton* shown = _buttons[button];
    const QFontMetrics metrics = shown->fontMetrics();
    const QString& label = compact ? _shortLabels[button] : _fullLabels[button];
    return shown->sizeHint().width() - metrics.horizontalAdvance(shown->text()) +
           metrics.horizontalAdvance(label);
}

// 8 px between the marks and the snip, 12 px between the others.
int TrimBar::_rowWidth(int from, int to, bool compact) const {
    // The gap goes before button i: buttons 1 and 2 get 8 px, later ones 12 px. Buttons of 60, 70
    // and 90 px from 0 to 3 total 60 + 8 + 70 + 8 + 90 = 236.
    int total = 0;
    for (int i = from; i < to; ++i) {
        total += _widthWith(static_cast<std::size_t>(i), compact);
        if (i > from) {
            total += i <= 2 ? 8 : 12;
        }
    }
    return total;
}

// One centred row with the full labels where they fit, else with the short ones; where neither
// fits, the marks and the snip on a first row and the edits at the playhead on a second, each
// centred; 8 px below.
TrimBar::Layout TrimBar::_layout(int width) const {
    const int count = static_cast<int>(_buttons.size());
    if (_rowWidth(0, count, false) <= width) {
        return {false, {{0, count}}};
    }
    if (_rowWidth(0, count, true) <= width) {
        return {true, {{0, count}}};
    }
    // The two-row form is used without checking its width; a row wider than the bar starts at x 0.
    return {true, {{0, 3}, {3, count}}};
}

// The preferred width is one row of full labels.
QSize TrimBar::sizeHint() const {
    return QSize(_rowWidth(0, static_cast<int>(_buttons.size()), false),
                 _buttons[0]->sizeHint().height() + 8);
}

// Width 0 fits neither one-row form, so the minimum height is the two-row height.
QSize TrimBar::minimumSizeHint() const {
    return QSize(0, heightForWidth(0));
}

bool TrimBar::hasHeightForWidth() const {
    return true;
}

// Rows are the button height apart plus 6 px, with 8 px below: 32 px buttons give 40 px on one row
// and 78 px on two.
int TrimBar::heightForWidth(int width) const {
    const int rows = static_cast<int>(_layout(width).rows.size());
    return rows * _buttons[0]->sizeHint().height() + (rows - 1) * 6 + 8;
}

// The buttons are placed by hand; labels change only when the compact choice flips, and each row
// is centred using the same widths _layout measured.
void TrimBar::resizeEvent(QResizeEvent*) {
    const Layout layout = _layout(width());
    if (layout.compact != _compact) {
        _compact = layout.compact;
        for (std::size_t i = 0; i < _buttons.size(); ++i) {
            _buttons[i]->setText(_compact ? _shortLabels[i] : _fullLabels[i]);
        }
    }
    const int height = _buttons[0]->sizeHint().height();
    int y = 0;
    for (const auto& row : layout.rows) {
        int x = std::max(0, (width() - _rowWidth(row[0], row[1], _compact)) / 2);
        for (int i = row[0]; i < row[1]; ++i) {
            QPushButton* button = _buttons[static_cast<std::size_t>(i)];
            if (i > row[0]) {
                x += i <= 2 ? 8 : 12;
            }
            // After the label swap, a button's size hint equals what _widthWith predicted, so the
            // centring computed above holds.
            button->setGeometry(x, y, button->sizeHint().width(), height);
            x += button->sizeHint().width();
        }
        y += height + 6;
    }
}

void TrimBar::refresh() {
    const auto in = _store->session().markInMs();
    const auto out = _store->session().markOutMs();
    // Snip needs both marks with the in mark strictly before the out mark; equal marks disable it.
    const bool canSnip = in && out && *in < *out;
    if (snip()->isEnabled() != canSnip) {
        snip()->setEnabled(canSnip);
    }
    const bool selected = _store->session().selectedId().has_value();
    if (deleteSegment()->isEnabled() != selected) {
        deleteSegment()->setEnabled(selected);
    }
}

// ---- The proposal of pauses ----

TightenBar::TightenBar(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QWidget(parent),
      _store(std::move(store)),
      _summary(new QLabel),
      _remove(unfocused(new QPushButton("Remove"))),
      _cancel(unfocused(new QPushButton("Cancel"))) {
    setObjectName("tightenBar");
    _summary->setObjectName("pauseSummary");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 8);
    row->setSpacing(8);
    row->addWidget(_summary, 1);
    // This order must match `order` in refresh, which pairs each button with its length by index.
    const std::pair<const char*, PauseLength> lengths[] = {{"Gentle", PauseLength::gentle},
                                                           {"Normal", PauseLength::normal},
                                                           {"Tight", PauseLength::tight}};
    for (const auto& [label, length] : lengths) {
        auto* button = unfocused(new QPushButton(label));
        button->setCheckable(true);
        // The tooltip gives the length's minimum pause in seconds: 1 500 ms reads as 1.5.
        button->setToolTip(QString("Pauses of %1 s and longer")
                               .arg(static_cast<double>(minimumPauseMs(length)) / 1000.0));
        // A checkable button flips its own check when clicked; refresh then sets every check from
        // the store's length, so the check shown follows the store, not the click.
        connect(button, &QPushButton::clicked, this,
                [this, length = length] { _store->setPauseLength(length); });
        row->addWidget(button);
        _lengths.push_back(button);
    }
    row->addSpacing(8);
    row->addWidget(_remove);
    row->addWidget(_cancel);
    _remove->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    _cancel->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    connect(_remove, &QPushButton::clicked, this, [this] { _store->removeProposedPauses(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { _store->cancelTighten(); });
}

// Without a proposal nothing here changes; the labels and checks keep what they last showed.
void TightenBar::refresh() {
    const auto& proposal = _store->pauseProposal();
    if (!proposal) {
        return;
    }
    const QString summary =
        qs(pauseSummary(proposal->proposal.pauses, proposal->proposal.savedMs));
    if (_summary->text() != summary) {
        _summary->setText(summary);
    }
    const PauseLength order[] = {PauseLength::gentle, PauseLength::normal, PauseLength::tight};
    for (std::size_t i = 0; i < _lengths.size(); ++i) {
        QPushButton* button = _lengths[i];
        const bool chosen = order[i] == proposal->length;
        button->setChecked(chosen);
        const char* kind = chosen ? kiv::kTonalButton : kiv::kOutlinedButton;
        if (button->property(kiv::kButtonKindProperty).toString() != kind) {
            button->setProperty(kiv::kButtonKindProperty, kind);
            // The style sheet reads the kind: it looks again only when asked to.
            button->style()->unpolish(button);
            button->style()->polish(button);
        }
    }
    // Remove is enabled only when the proposal finds at least one pause.
    const bool any = proposal->proposal.pauses > 0;
    if (_remove->isEnabled() != any) {
        _remove->setEnabled(any);
    }
}

// ---- Filmstrip ----

// The row inside the filmstrip's scroll area: holds the cards and draws where a dragged card
// would land.
class FilmRow : public QWidget {
  public:
    explicit FilmRow(QWidget* parent) : QWidget(parent) {}
    // Repaints only when the marker moves or goes; an empty marker draws nothing.
    void setDropMarker(std::optional<int> x) {
        if (x != _marker) {
            _marker = x;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!_marker) {
            return;
        }
        QPainter painter(this);
        // A 3 px bar centred on the marker's x, spanning the row between the card gaps.
        painter.fillRect(
            QRect(*_marker - 1, Filmstrip::kCardGap, 3, height() - 2 * Filmstrip::kCardGap),
            themeColor(this, &kiv::ColorScheme::primary));
    }

  private:
    std::optional<int> _marker;
};

// Each card has its own frame slot, so frames arrive per card.
FilmCard::FilmCard(Filmstrip* strip, std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : kiv::Card(parent),
      _strip(strip),
      _slot(new FrameSlot(store, this)),
      _caption(new kiv::ElidedLabel),
      _length(new QLabel) {
    setRadius(8);
    setClickable(true);
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch pushes the caption to the card's foot; the space above it is the frame area
    // paintEvent fills.
    column->addStretch(1);
    auto* caption = new QVBoxLayout;
    caption->setContentsMargins(8, 4, 8, 4);
    caption->setSpacing(0);
    caption->addWidget(_caption);
    caption->addWidget(_length);
    column->addLayout(caption);
    _caption->setObjectName("caption");
    _length->setObjectName("length");
    _restyle();
    connect(_slot, &FrameSlot::changed, this, [this] {
        _frame = decoded(_slot->bytes());
        update();
    });
}

// Copies the piece's id, source start, output start and length, which the strip later needs for
// clicks, frames, proposal marks and layout. An untitled piece is named by its 1-based place:
// position 2 reads "Segment 3".
void FilmCard::present(const CutIndex::Piece& piece, std::size_t position) {
    id = piece.id;
    sourceInMs = piece.sourceInMs;
    outputStartMs = piece.outputStartMs;
    lengthMs = piece.lengthMs();
    const QString caption =
        piece.title ? qs(*piece.title) : QString("Segment %1").arg(position + 1);
    if (_caption->fullText() != caption) {
        _caption->setFullText(caption);
    }
    // The length shown is the source stretch, out minus in.
    const QString length = qs(clockText(piece.sourceOutMs - piece.sourceInMs));
    if (_length->text() != length) {
        _length->setText(length);
    }
}

// Asks for the frame at the piece's source start; the pixmap is decoded again only when the slot's
// key changes.
void FilmCard::requestFrame() {
    _slot->show(sourceInMs);
    if (_slot->key() != _frameKey) {
        _frameKey = _slot->key();
        _frame = decoded(_slot->bytes());
        update();
    }
}

// Shares are fractions of the card's width, from _markProposed; equal shares cause no repaint.
void FilmCard::setProposed(std::vector<std::pair<double, double>> shares) {
    if (shares != _proposed) {
        _proposed = std::move(shares);
        update();
    }
}

QString FilmCard::caption() const {
    return _caption->fullText();
}

QString FilmCard::length() const {
    return _length->text();
}

void FilmCard::paintEvent(QPaintEvent* event) {
    kiv::Card::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(outline());
    // The frame area ends 4 px above the caption, at the top of the caption layout's margin.
    const int captionTop = _caption->geometry().top() - 4;
    const QRect area(0, 0, width(), std::max(0, captionTop));
    if (_frame.isNull()) {
        painter.fillRect(area, QColor(0, 0, 0, 66));  // black at 26 %
    } else {
        // Expanding keeps the aspect and covers the whole area; the centred overflow is cut off by
        // the clip below.
        const QSizeF scaled =
            QSizeF(_frame.size()).scaled(QSizeF(area.size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target((area.width() - scaled.width()) / 2,
                            (area.height() - scaled.height()) / 2, scaled.width(),
                            scaled.height());
        painter.save();
        painter.setClipRect(area, Qt::IntersectClip);
        painter.drawPixmap(target, _frame, QRectF(_frame.rect()));
        painter.restore();
    }
    // What a proposal would take out: the error colour over the whole card's height, faint, with
    // a solid foot; at least 2 px so that a short pause still shows.
    const QColor error = themeColor(this, &kiv::ColorScheme::error);
    for (const auto& [from, to] : _proposed) {
        // Shares become pixels: 0.25 to 0.5 on a 160 px card give a band at 40 px, 40 px wide.
        const double left = from * width();
        const double span = std::max(2.0, (to - from) * width());
        painter.fillRect(QRectF(left, 0, span, height()), kiv::faded(error, 0.35));
        painter.fillRect(QRectF(left, height() - 4, span, 4), error);
    }
}

// The press point is kept in card coordinates; a drag has not started yet.
void FilmCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _pressAt = event->position().toPoint();
        _dragging = false;
    }
    kiv::Card::mousePressEvent(event);
}

// Without a left-button press on this card, movement is ignored.
void FilmCard::mouseMoveEvent(QMouseEvent* event) {
    if (!_pressAt || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint at = event->position().toPoint();
    // A drag starts only after the pointer has moved the platform's drag distance; raising the
    // card draws it above its neighbours while it moves.
    if (!_dragging && (at - *_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        _dragging = true;
        raise();
    }
    if (_dragging) {
        // The card follows the pointer along the row; the row marks where it would land.
        move(x() + at.x() - _pressAt->x(), y());
        // The pointer's x in the row's coordinates: the card's new left edge plus the press
        // offset.
        _strip->_dragMoved(this, x() + _pressAt->x());
    }
}

void FilmCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool dragged = _dragging;
    _pressAt.reset();
    _dragging = false;
    if (dragged && event->button() == Qt::LeftButton) {
        // A drag is not a tap: the card's press state ends without a click.
        QMouseEvent outside(QEvent::MouseButtonRelease, QPointF(-1, -1), QPointF(-1, -1),
                            Qt::LeftButton, Qt::NoButton, event->modifiers());
        kiv::Card::mouseReleaseEvent(&outside);
        // The drop place is the release point mapped into the row.
        _strip->_dropped(this, mapToParent(event->position().toPoint()).x());
        return;
    }
    kiv::Card::mouseReleaseEvent(event);
}

void FilmCard::changeEvent(QEvent* event) {
    kiv::Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _restyle();
    }
}

// Fonts and the length's colour come from the theme, so they are applied again on every palette
// change.
void FilmCard::_restyle() {
    const QFont font = sizedFont(this, 11.5);
    _caption->setFont(font);
    _length->setFont(font);
    _length->setStyleSheet(
        QString("color: %1;").arg(kiv::cssColor(themeColor(this, &kiv::ColorScheme::outline))));
}

// The row is not resized by the scroll area; _layoutCards sizes it to fit every card.
Filmstrip::Filmstrip(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QScrollArea(parent), _store(std::move(store)), _row(new FilmRow(this)) {
    setObjectName("filmstrip");
    setFixedHeight(kHeight);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setWidget(_row);
    viewport()->setAutoFillBackground(false);
    _row->setAutoFillBackground(false);
}

FilmCard* Filmstrip::cardOf(const std::string& id) const {
    const auto found = _cards.find(id);
    return found == _cards.end() ? nullptr : found->second;
}

// On a cut change the cards are rebuilt by key: a card whose key is still in the cut is reused, a
// new key gets a new card, and cards whose key has gone are deleted.
void Filmstrip::refresh(bool cutChanged) {
    if (cutChanged) {
        std::unordered_map<std::string, FilmCard*> kept;
        _order.clear();
        const auto& pieces = _store->session().cut().pieces();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // An id named twice in the cut gets a card per occurrence.
            std::string key = pieces[i].id;
            // Keys follow the occurrences in order: a cut of a, b, a gives the keys a, b and a#,
            // so the same cards come back on the next rebuild.
            while (kept.count(key) != 0) {
                key += "#";
            }
            FilmCard* card = nullptr;
            if (auto found = _cards.find(key); found != _cards.end()) {
                card = found->second;
                _cards.erase(found);
            } else {
                card = new FilmCard(this, _store, _row);
                // The click selects by the card's id at click time, which present keeps current
                // when a card is reused.
                connect(card, &kiv::Card::clicked, this,
                        [this, card] { _store->select(card->id); });
                card->hide();  // shown once it is near the view
            }
            card->present(pieces[i], i);
            card->index = static_cast<int>(i);
            kept[key] = card;
            _order.push_back(card);
        }
        // What is left in `_cards` was not claimed by any piece; a deleted card must not stay
        // highlighted.
        for (auto& [key, card] : _cards) {
            if (_highlighted == card) {
                _highlighted = nullptr;
            }
            delete card;
        }
        _cards = std::move(kept);
        _layoutCards();
        // Every card's visibility is set afresh: new ones start hidden.
        _near = {0, static_cast<int>(_order.size()) - 1};
        // Forgetting the selection leaves every border plain after _paintBorders; the selection
        // step below then highlights and scrolls to the selected card.
        _selected = std::nullopt;
        _highlighted = nullptr;
        _paintBorders();
        _requestVisibleFrames();
    }
    const auto& selected = _store->session().selectedId();
    // Only the old and new cards' borders change; the selected card is scrolled into view with
    // half its width plus a gap on each side of its centre.
    if (selected != _selected) {
        _selected = selected;
        FilmCard* now = selected ? cardOf(*selected) : nullptr;
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        if (_highlighted != nullptr) {
            _highlighted->setBorder(theme.divider.color, 1);
        }
        if (now != nullptr) {
            now->setBorder(theme.color(theme.scheme.primary), 2);
            // The strip follows the playhead: a find in the transcript, or playback.
            const QRect place = now->geometry();
            ensureVisible(place.center().x(), place.center().y(), place.width() / 2 + kCardGap, 0);
        }
        _highlighted = now;
    }
    const std::vector<CutSpan>& proposed = proposedSpans(*_store);
    // Proposal marks are recomputed only when the cut changed or the proposed spans differ.
    if (cutChanged || proposed != _proposed) {
        _proposed = proposed;
        _markProposed();
    }
}

// A span that runs past a card's end is not skipped, so it marks the next card too. A card from 10
// 000 ms, 4 000 ms long, with a span from 12 000 to 16 000 gets the share 0.5 to 1.0.
void Filmstrip::_markProposed() {
    // The spans come in cut order, as the cards do: one walk over both.
    auto span = _proposed.begin();
    for (FilmCard* card : _order) {
        const std::int64_t start = card->outputStartMs;
        const std::int64_t end = start + card->lengthMs;
        while (span != _proposed.end() && span->endMs <= start) {
            ++span;
        }
        std::vector<std::pair<double, double>> shares;
        for (auto inside = span; inside != _proposed.end() && inside->startMs < end; ++inside) {
            // A zero-length card is treated as 1 ms long, so no share divides by zero.
            const double length = static_cast<double>(std::max<std::int64_t>(1, card->lengthMs));
            shares.emplace_back(
                static_cast<double>(std::max(inside->startMs, start) - start) / length,
                static_cast<double>(std::min(inside->endMs, end) - start) / length);
        }
        card->setProposed(std::move(shares));
    }
}

// Recomputes the highlighted card from `_selected` and sets every card's border; used after a
// rebuild and on a palette change, when the theme's colours change.
void Filmstrip::_paintBorders() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    _highlighted = _selected ? cardOf(*_selected) : nullptr;
    for (FilmCard* card : _order) {
        if (card == _highlighted) {
            card->setBorder(theme.color(theme.scheme.primary), 2);
        } else {
            card->setBorder(theme.divider.color, 1);
        }
    }
}

// Card i stands at kEndSpace + i × kPitch + kCardGap, as tall as the viewport minus a gap above
// and below; the row is at least the viewport's width. A dragged card is put back into its slot
// here.
void Filmstrip::_layoutCards() {
    const int count = static_cast<int>(_order.size());
    const int height = viewport()->height();
    _row->resize(std::max(viewport()->width(), 2 * kEndSpace + count * kPitch), height);
    for (int i = 0; i < count; ++i) {
        _order[i]->setGeometry(kEndSpace + i * kPitch + kCardGap, kCardGap, kCardWidth,
                               std::max(0, height - 2 * kCardGap));
    }
}

void Filmstrip::_requestVisibleFrames() {
    if (_order.empty()) {
        return;
    }
    // Cards more than a view's width away are hidden: the row then paints and updates only the
    // few near the view, however long the cut.
    const int left = horizontalScrollBar()->value();
    const int view = viewport()->width();
    const int count = static_cast<int>(_order.size());
    // The cards from one view's width left of the view to one view's width right of it count as
    // near.
    const int first = std::max(0, (left - view - kEndSpace) / kPitch);
    const int last = std::min(count - 1, (left + 2 * view - kEndSpace) / kPitch);
    // Only the cards near the view now or at the last call can change: a scroll costs the view's
    // cards, not the cut's.
    const int from = std::clamp(std::min(first, _near.first), 0, count);
    const int to = std::clamp(std::max(last, _near.second), -1, count - 1);
    _near = {first, last};
    for (int i = from; i <= to; ++i) {
        FilmCard* card = _order[static_cast<std::size_t>(i)];
        const bool near = i >= first && i <= last;
        if (card->isHidden() == near) {
            card->setVisible(near);
        }
        if (near) {
            card->requestFrame();
        }
    }
}

// Gives the slot the dragged card would take, from 0 to the card count: past the middle of card i,
// the slot is i + 1.
int Filmstrip::dropIndexAt(int x) const {
    const int count = static_cast<int>(_order.size());
    // Card i's middle stands at kEndSpace + i * kPitch + kPitch / 2.
    const int past = x - kEndSpace - kPitch / 2;
    if (past < 0) {
        return 0;
    }
    return std::min(count, past / kPitch + 1);
}

void Filmstrip::_dragMoved(FilmCard*, int rowX) {
    // The marker stands at the left edge of the slot's pitch.
    _row->setDropMarker(kEndSpace + dropIndexAt(rowX) * kPitch);
}

void Filmstrip::_dropped(FilmCard* card, int rowX) {
    _row->setDropMarker(std::nullopt);
    const int from = card->index;
    const int to = dropIndexAt(rowX);
    // Slot `from` lies just before the card and slot `from + 1` just after it, so both leave the
    // order as it is.
    if (to == from || to == from + 1) {
        _layoutCards();  // back to its place: the cut does not change
        return;
    }
    _store->reorderKept(from, to);
    _layoutCards();  // also when the store refused: the card goes back to a slot
}

void Filmstrip::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    _layoutCards();
    _requestVisibleFrames();
}

// A resize of the viewport alone does not reach resizeEvent, so the cards are laid out here too.
bool Filmstrip::viewportEvent(QEvent* event) {
    const bool handled = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::Resize) {
        // The scroll bar coming or going changes the cards' height.
        _layoutCards();
        _requestVisibleFrames();
    }
    return handled;
}

// Every scroll step brings the near range up to date and asks for the frames that came into it.
void Filmstrip::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    _requestVisibleFrames();
}

// Card borders are theme colours; each card restyles its own fonts in its changeEvent.
void Filmstrip::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _paintBorders();
    }
}

// ---- Transcript ----

void CueModel::reset(std::vector<Row> rows) {
    beginResetModel();
    _rows = std::move(rows);
    _folded.clear();
    _folded.reserve(_rows.size());
    for (const Row& row : _rows) {
        _folded.push_back(row.text.toCaseFolded());
    }
    _matched.assign(_rows.size(), 0);
    _current.reset();
    _playing.reset();
    _byOutput.clear();
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i].outputMs) {
            _byOutput.emplace_back(*_rows[i].outputMs, static_cast<int>(i));
        }
    }
    std::stable_sort(_byOutput.begin(), _byOutput.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    endResetModel();
}

// Takes the last row starting at or before the time and returns it only if the time falls within
// its length. With rows at 0 and 5 000 ms, each 3 000 ms long, 4 000 gives nothing and 5 500 gives
// the second.
std::optional<int> CueModel::rowAt(std::int64_t outputMs) const {
    const auto after =
        std::upper_bound(_byOutput.begin(), _byOutput.end(), outputMs,
                         [](std::int64_t at, const auto& entry) { return at < entry.first; });
    if (after == _byOutput.begin()) {
        return std::nullopt;
    }
    const auto& [start, row] = *(after - 1);
    if (outputMs >= start + _rows[static_cast<std::size_t>(row)].lengthMs) {
        return std::nullopt;
    }
    return row;
}

// Only the row that stops playing and the one that starts are repainted.
void CueModel::setPlaying(std::optional<int> row) {
    if (row == _playing) {
        return;
    }
    const std::optional<int> before = std::exchange(_playing, row);
    for (const std::optional<int>& changed : {before, row}) {
        if (changed) {
            emit dataChanged(index(*changed), index(*changed), {kPlayingRole});
        }
    }
}

// A trimmed, case-folded substring match; a blank needle finds nothing. Rows come back in
// ascending order, which jumpToMatch's binary searches need.
std::vector<int> CueModel::find(const QString& needle) const {
    std::vector<int> found;
    const QString folded = needle.trimmed().toCaseFolded();
    if (folded.isEmpty()) {
        return found;
    }
    for (std::size_t i = 0; i < _folded.size(); ++i) {
        if (_folded[i].contains(folded)) {
            found.push_back(static_cast<int>(i));
        }
    }
    return found;
}

// Every row given must lie within the model's rows; the current one gets match level 2, the others
// 1.
void CueModel::setMatches(std::vector<int> rows, std::optional<int> current) {
    _matched.assign(_rows.size(), 0);
    for (const int row : rows) {
        _matched[static_cast<std::size_t>(row)] = 1;
    }
    _current = current;
    if (!_rows.empty()) {
        // The view repaints only the rows it shows.
        emit dataChanged(index(0), index(static_cast<int>(_rows.size()) - 1), {kMatchRole});
    }
}

int CueModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

// The display text is the cue time, two spaces, then the text; the delegate splits it at the first
// double space. Rows outside the cut show dashes for the time.
QVariant CueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(_rows.size())) {
        return {};
    }
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return (row.outputMs ? qs(clockText(*row.outputMs)) : QString("\u2013:\u2013\u2013")) +
                   "  " + row.text;
        case Qt::ToolTipRole:
            return row.text;
        case kPlayingRole:
            // Match level 2 marks the match jumped to, 1 any other match, 0 none.
            return _playing == index.row();
        case kOutputRole:
            return row.outputMs ? QVariant::fromValue<qlonglong>(*row.outputMs) : QVariant();
        case kMatchRole:
            return _current == index.row() ? 2 : _matched[static_cast<std::size_t>(index.row())];
        default:
            return {};
    }
}

Qt::ItemFlags CueModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // A row outside the cut does not react at all, and is not cut again.
    return _rows[static_cast<std::size_t>(index.row())].outputMs
               ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
               : Qt::NoItemFlags;
}

namespace {

// Draws one transcript row: the cue time in the primary colour at 12 px, two spaces, the text at
// 13 px; struck through in the outline colour when the row lies outside the cut; a rounded
// highlight under the pointer on rows that react, a stronger one on selected rows, the primary
// container colour behind the row spoken at the playhead, and the tertiary colour behind search
// matches (stronger behind the one jumped to).
class CueDelegate : public QStyledItemDelegate {
  public:
    explicit CueDelegate(QWidget* view) : QStyledItemDelegate(view), _view(view) {}

    // The layers go playing, match, then selection or hover, each painted over the ones before.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool live = index.data(CueModel::kOutputRole).isValid();
        const QString text = index.data(Qt::DisplayRole).toString();
        // The time part keeps its two trailing spaces, so the words start after the gap.
        const int split = text.indexOf("  ");
        const QString time = text.left(split + 2);
        const QString words = text.mid(split + 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 6, 6);
        if (index.data(CueModel::kPlayingRole).toBool()) {
            painter->fillPath(highlight, themeColor(_view, &kiv::ColorScheme::primaryContainer));
        }
        const int match = index.data(CueModel::kMatchRole).toInt();
        if (match > 0) {
            const QColor tertiary = themeColor(_view, &kiv::ColorScheme::tertiaryContainer);
            painter->fillPath(highlight, match == 2 ? tertiary : kiv::faded(tertiary, 0.5));
        }
        if (option.state & QStyle::State_Selected) {
            painter->fillPath(highlight, themeColor(_view, &kiv::ColorScheme::secondaryContainer));
        } else if (live && (option.state & QStyle::State_MouseOver)) {
            painter->fillPath(highlight, kiv::faded(themeColor(_view, &kiv::ColorScheme::onSurface),
                                                    kiv::kHoverOpacity));
        }
        const QRect inner = row.adjusted(6, 4, -6, -4);
        QFont timeFont = sizedFont(_view, 12);
        QFont textFont = sizedFont(_view, 13);
        timeFont.setStrikeOut(!live);
        textFont.setStrikeOut(!live);
        const QColor outline = themeColor(_view, &kiv::ColorScheme::outline);
        const QFontMetrics textMetrics(textFont);
        // Centres the text font's ascent-to-descent box in the inner rect; the time shares this
        // baseline.
        const int baseline =
            inner.top() + (inner.height() + textMetrics.ascent() - textMetrics.descent()) / 2;
        painter->setFont(timeFont);
        painter->setPen(live ? themeColor(_view, &kiv::ColorScheme::primary) : outline);
        painter->drawText(QPoint(inner.left(), baseline), time);
        const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
        painter->setFont(textFont);
        painter->setPen(live ? themeColor(_view, &kiv::ColorScheme::onSurface) : outline);
        painter->drawText(
            QPoint(inner.left() + timeWidth, baseline),
            textMetrics.elidedText(words, Qt::ElideRight, std::max(0, inner.width() - timeWidth)));
        painter->restore();
    }

    // As tall as a 13 px line plus the 4 px insets above and below used in paint.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(TranscriptPanel::kWidth, QFontMetrics(sizedFont(_view, 13)).height() + 8);
    }

  private:
    QWidget* _view;
};

}  // namespace

TranscriptPanel::TranscriptPanel(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QWidget(parent),
      _store(std::move(store)),
      _findBar(new QWidget),
      _find(new QLineEdit),
      _findCount(new QLabel),
      _model(new CueModel),
      _list(unfocused(new QListView)),
      _cutLines(unfocused(new QPushButton("Cut these lines"))) {
    setObjectName("transcript");
    setFixedWidth(kWidth);
    // Parenting the model to the panel ties its lifetime to the panel's.
    _model->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 0, 0);  // room for the divider line
    layout->setSpacing(0);
    auto* findRow = new QHBoxLayout(_findBar);
    findRow->setContentsMargins(6, 6, 6, 6);
    findRow->setSpacing(6);
    findRow->addWidget(_find, 1);
    findRow->addWidget(_findCount);
    _find->setObjectName("findField");
    _find->setPlaceholderText("Find in the transcript");
    _find->setClearButtonEnabled(true);
    // The filter takes Return and Escape in the find field; see eventFilter.
    _find->installEventFilter(this);
    _findCount->setObjectName("findCount");
    _findBar->hide();
    layout->addWidget(_findBar);
    layout->addWidget(_list, 1);
    auto* cutRow = new QHBoxLayout;
    cutRow->setContentsMargins(6, 6, 6, 6);
    cutRow->addWidget(_cutLines);
    layout->addLayout(cutRow);
    _cutLines->setObjectName("cutLines");
    _cutLines->setProperty(kiv::kButtonKindProperty, kiv::kTonalButton);
    _cutLines->setToolTip("Take the selected lines out of the cut (Delete)");
    _cutLines->hide();
    connect(_cutLines, &QPushButton::clicked, this, [this] { cutSelected(); });
    _searchDelay.setSingleShot(true);
    _searchDelay.setInterval(kSearchDelayMs);
    connect(&_searchDelay, &QTimer::timeout, this, [this] { _search(); });
    // Each keystroke restarts the single-shot timer, so the search runs once typing pauses for
    // kSearchDelayMs.
    connect(_find, &QLineEdit::textChanged, this, [this] { _searchDelay.start(); });
    _list->setModel(_model);
    _list->setItemDelegate(new CueDelegate(_list));
    _list->setUniformItemSizes(true);  // rows are laid out and drawn only as they come into view
    _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _selectionChanged(); });
    // A reset drops the selection without a selection signal, so the button's visibility is
    // checked here too.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] { _selectionChanged(); });
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->viewport()->setAttribute(Qt::WA_Hover);
    // Rows outside the cut have no output time and leave the playhead alone.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const QVariant output = index.data(CueModel::kOutputRole);
        if (output.isValid()) {
            _store->setPlayhead(output.toLongLong());
        }
    });
}

// On a cut change each cue is placed in the cut again: outputMsForSource gives where its start
// lands, or nothing if it was cut out.
void TranscriptPanel::refresh(bool cutChanged) {
    if (cutChanged) {
        std::vector<CueModel::Row> rows;
        const auto& cues = _store->session().sidecar().cues;
        const CutIndex& cut = _store->session().cut();
        rows.reserve(cues.size());
        for (const TranscriptCue& cue : cues) {
            rows.push_back(CueModel::Row{.startMs = cue.startMs,
                                         .lengthMs = cue.endMs - cue.startMs,
                                         .text = qs(cue.text),
                                         .outputMs = cut.outputMsForSource(cue.startMs)});
        }
        _model->reset(std::move(rows));
        // Match indexes refer to the old rows, so a live search runs again; the current match is
        // dropped.
        if (!_find->text().isEmpty()) {
            _search();  // the rows changed under the search
        }
    }
    _followPlayhead();
}

void TranscriptPanel::_followPlayhead() {
    const std::optional<int> row = _model->rowAt(_store->session().playheadMs());
    // Nothing happens while the playhead stays in the same row, so a steady playhead causes no
    // repaint or scroll.
    if (row == _model->playing()) {
        return;
    }
    _model->setPlaying(row);
    // While the cut plays, the line spoken stays in view; a playhead the user moved is left
    // where the user looks.
    if (row && _store->playback().playing()) {
        _list->scrollTo(_model->index(*row), QAbstractItemView::EnsureVisible);
    }
}

// Sorted ascending for the store's cutCues; rows outside the cut cannot be selected.
std::vector<std::size_t> TranscriptPanel::selectedCues() const {
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : _list->selectionModel()->selectedIndexes()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TranscriptPanel::cutSelected() {
    const std::vector<std::size_t> rows = selectedCues();
    if (!rows.empty()) {
        _store->cutCues(rows);
    }
}

void TranscriptPanel::_selectionChanged() {
    const bool any = _list->selectionModel()->hasSelection();
    if (_cutLines->isHidden() == any) {
        _cutLines->setVisible(any);
    }
}

// The text is selected so typing replaces the last search.
void TranscriptPanel::openFind() {
    _findBar->show();
    _find->setFocus(Qt::ShortcutFocusReason);
    _find->selectAll();
}

// Clearing the text and searching at once removes every highlight and the count before the bar
// hides.
void TranscriptPanel::closeFind() {
    _searchDelay.stop();
    _find->clear();
    _search();
    _findBar->hide();
    emit findClosed();
}

// Stops a pending delayed search, since this one already uses the latest text; starts over without
// a current match.
void TranscriptPanel::_search() {
    _searchDelay.stop();
    _matches = _model->find(_find->text());
    _current.reset();
    _model->setMatches(_matches, std::nullopt);
    _showCount();
}

// Blank text shows nothing, no matches "No match", a jump "2 of 5", and before any jump the plain
// count.
void TranscriptPanel::_showCount() {
    QString text;
    if (!_find->text().trimmed().isEmpty()) {
        if (_matches.empty()) {
            text = "No match";
        } else if (_current) {
            const auto at = std::find(_matches.begin(), _matches.end(), *_current);
            text = QString("%1 of %2").arg(at - _matches.begin() + 1).arg(_matches.size());
        } else {
            text = QString::number(_matches.size());
        }
    }
    _findCount->setText(text);
}

// A pending search runs first, so the jump uses the text as typed. With matches 3, 8 and 12 and
// the playhead in row 8: forward starts from 7 and lands on 8, backward from 8 lands on 3. Forward
// from 12 wraps to 3.
void TranscriptPanel::jumpToMatch(bool backwards) {
    if (_searchDelay.isActive()) {
        _search();
    }
    if (_matches.empty()) {
        return;
    }
    // From the match jumped to last; before the first jump, from the row under the playhead.
    int from = -1;
    if (_current) {
        from = *_current;
    } else {
        const std::int64_t playhead = _store->session().playheadMs();
        const auto& rows = _model->rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The last row in the cut starting at or before the playhead; -1 when none does.
            if (rows[i].outputMs && *rows[i].outputMs <= playhead) {
                from = static_cast<int>(i);
            }
        }
        if (!backwards) {
            from -= 1;  // the row under the playhead is itself the next match
        }
    }
    int next;
    if (backwards) {
        auto it = std::lower_bound(_matches.begin(), _matches.end(), from);
        next = it == _matches.begin() ? _matches.back() : *(it - 1);
    } else {
        auto it = std::upper_bound(_matches.begin(), _matches.end(), from);
        next = it == _matches.end() ? _matches.front() : *it;
    }
    _current = next;
    _model->setMatches(_matches, _current);
    _showCount();
    const QModelIndex index = _model->index(next);
    _list->scrollTo(index, QAbstractItemView::PositionAtCenter);
    const auto& row = _model->rows()[static_cast<std::size_t>(next)];
    // A match outside the cut is scrolled to but does not move the playhead.
    if (row.outputMs) {
        _store->scrubTo(*row.outputMs);
    }
}

bool TranscriptPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _find && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is dropped, so the keypad's Enter counts like Return; other modifier
        // combinations pass on to the field.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier)) {
            jumpToMatch(modifiers == Qt::ShiftModifier);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            closeFind();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The panel's divider: a 1 px line at its left edge, in the margin the layout leaves.
    painter.fillRect(QRect(0, 0, 1, height()), kiv::ThemeScope::of(this).divider.color);
}

// ---- Deleted strip ----

DeletedStrip::DeletedStrip(std::shared_ptr<StoryboardStore> store, QWidget* parent)
    : QScrollArea(parent), _store(std::move(store)), _row(new QWidget) {
    setObjectName("deletedStrip");
    setFixedHeight(kHeight);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    auto* row = new QHBoxLayout(_row);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    // The trailing stretch keeps the chips at the left; refresh inserts each chip before it.
    row->addStretch();
    setWidget(_row);
    viewport()->setAutoFillBackground(false);
    _row->setAutoFillBackground(false);
}

// Chips change only with the cut; the old chips are deleted and new ones made from the current
// deleted segments.
void DeletedStrip::refresh(bool cutChanged) {
    if (!cutChanged) {
        return;
    }
    for (QPushButton* chip : _chips) {
        delete chip;
    }
    _chips.clear();
    auto* row = static_cast<QHBoxLayout*>(_row->layout());
    std::vector<ScrapRange> scraps;
    try {
        if (const auto record = RecordingRecord::of(_store->session().sidecar())) {
            scraps = record->scraps;
        }
    } catch (const FormatError&) {
        // A record of another shape names no scraps; the chips still show their places.
    }
    // Each chip restores its own segment by id.
    for (const Segment* segment : _store->session().storyboard().deleted()) {
        auto* chip = unfocused(new QPushButton(qs(deletedChipText(*segment, scraps))));
        chip->setProperty(kiv::kButtonKindProperty, kiv::kChipButton);
        chip->setToolTip("Restore");
        chip->setIconSize(QSize(16, 16));
        connect(chip, &QPushButton::clicked, this,
                [this, id = segment->id] { _store->restoreSegment(id); });
        row->insertWidget(row->count() - 1, chip, 0, Qt::AlignVCenter);
        _chips.push_back(chip);
    }
    // New chips get their icon and style here, not only on a palette change.
    _restyle();
}

void DeletedStrip::_restyle() {
    // The icon is drawn in a theme colour, so it is rebuilt on each palette change.
    const QIcon icon =
        editor_icons::restoreFromTrash(themeColor(this, &kiv::ColorScheme::onSurfaceVariant));
    for (QPushButton* chip : _chips) {
        chip->setIcon(icon);
        // The chip's own rule wins over the application's chip look.
        chip->setStyleSheet("QPushButton { font-size: 12px; text-decoration: line-through; }");
    }
    // 6 px around each chip.
    if (auto* row = static_cast<QHBoxLayout*>(_row->layout())) {
        // 12 px between chips and 6 px added to each margin give 6 px around every chip.
        row->setSpacing(12);
        row->setContentsMargins(8 + 6, 6, 8 + 6, 6);
    }
}

// Restyles the chips with the new palette's icon colour.
void DeletedStrip::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _restyle();
    }
}

}  // namespace brimloft::storyboard_views
