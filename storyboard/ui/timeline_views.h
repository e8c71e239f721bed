// The views of the editor's body — the preview, the play controls with the scrubber, the edit
// buttons, the proposal of pauses to remove, the filmstrip of the cut, the transcript panel and
// the strip of deleted segments — and the time texts they show. Each view draws from the
// store it is given and calls store operations; none keeps editing state of its own (a list's
// chosen lines and the find field's text aside). UI thread only.
//
// The screen refreshes the views on every notification of the store. What a view draws from the
// sidecar (the cut's cards, chips and transcript rows) is rebuilt only when the session's revision
// moves; a position report while playing moves the playhead, the slider, the selection and the
// transcript's spoken line and touches nothing else, and every lookup between the cut's time and
// the movie's goes through the session's cut index, so its cost does not grow with the recording.
#pragma once

#include <QAbstractListModel>
#include <QTimer>
#include <QPixmap>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/extension_records.h"
#include "kiv_ui/card.h"
#include "storyboard/storyboard_store.h"

class QLabel;
class QLineEdit;
class QMouseEvent;
class QListView;
class QPushButton;

namespace brimloft {

class FrameSlot;

namespace kiv {
class ElidedLabel;
class IconButton;
}  // namespace kiv

namespace storyboard_views {

// ---- Time texts ----

// Every position and length below reads as `clockText` (base/time_text.h) writes it, so the
// playhead, the cut, a card and a transcript row agree to the second.

// The length of a stretch in words: tenths of a second below one ("0.4 s"), whole seconds
// below a minute ("10 s"), then as a clock ("1:05").
std::string stretchLength(std::int64_t ms);
// A deleted segment's chip: its title; else "Scrap" when it lies within a scrapped range of the
// take; else its place in the take and its length ("0:05–0:15 · 10 s").
std::string deletedChipText(const Segment& segment, const std::vector<ScrapRange>& scraps);
// Where a mark's glyph starts on a strip `stripWidth` wide: its share of the cut, 6 px to the left
// so that the arrow's point stands on the mark.
double markGlyphX(std::int64_t markMs, std::int64_t totalMs, double stripWidth);
// What a proposal of pauses comes to: "14 pauses · 1:32 shorter", "1 pause · 0:03 shorter" (the
// time as a clock), or "No pauses this long" when none goes.
std::string pauseSummary(int pauses, std::int64_t savedMs);

// The mark glyphs and the labels of the edit buttons.
inline constexpr const char* kMarkInGlyph = "\u21e5";   // ⇥
inline constexpr const char* kMarkOutGlyph = "\u21e4";  // ⇤

// ---- The views ----

// The player's picture while the player holds a cut, else the still frame under the playhead on
// black, at its own size or shrunk to fit.
class Preview : public QWidget {
    Q_OBJECT
  public:
    // `playerView` makes the native player view in the given parent; empty: black instead.
    Preview(std::shared_ptr<StoryboardStore> store,
            std::function<QWidget*(QWidget* parent)> playerView, QWidget* parent = nullptr);
    void refresh();
    bool showsPlayer() const;
    QWidget* playerView() const { return _player; }
    // The still frame shown now (null while none).
    const QPixmap& frame() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::shared_ptr<StoryboardStore> _store;
    QWidget* _player = nullptr;
    QWidget* _still = nullptr;
    FrameSlot* _slot;
    std::optional<std::int64_t> _frameKey;
};

// The strip above the slider: "⇥" at the in mark, "⇤" at the out mark, and a band under each
// stretch of the cut proposed for removal.
class MarkStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLeftInset = 96;
    static constexpr int kRightInset = 52;
    explicit MarkStrip(QWidget* parent = nullptr);
    void set(std::optional<std::int64_t> markIn, std::optional<std::int64_t> markOut,
             std::int64_t totalMs, const std::vector<CutSpan>& proposed);
    // The glyphs drawn now with their x in this widget (its left edge 0), in the order in, out.
    std::vector<std::pair<QString, double>> glyphs() const;
    // The proposed stretches' bands as [left, right) in this widget, in cut order.
    std::vector<std::pair<double, double>> proposedBands() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double _stripWidth() const;
    std::optional<std::int64_t> _in, _out;
    std::int64_t _total = 0;
    std::vector<CutSpan> _proposed;
};

// A slider that jumps to where it is clicked, and reports every change the user makes. A tick
// across the groove marks each place where one segment of the cut ends and the next begins.
class ScrubSlider : public QSlider {
    Q_OBJECT
  public:
    explicit ScrubSlider(QWidget* parent = nullptr);
    // The cut's times (its values) where a segment begins, the first one left out.
    void setBoundaries(std::vector<std::int64_t> boundaries);
    const std::vector<std::int64_t>& boundaries() const { return _boundaries; }
    // The x of each boundary's tick in this widget, where the handle's middle stands at that value.
    std::vector<int> boundaryXs() const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<std::int64_t> _boundaries;
};

class Scrubber : public QWidget {
    Q_OBJECT
  public:
    explicit Scrubber(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh();
    kiv::IconButton* playButton() const { return _play; }
    QLabel* playheadLabel() const { return _playhead; }
    QLabel* totalLabel() const { return _total; }
    ScrubSlider* slider() const { return _slider; }
    MarkStrip* marks() const { return _marks; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    std::shared_ptr<StoryboardStore> _store;
    MarkStrip* _marks;
    kiv::IconButton* _play;
    QLabel* _playhead;
    ScrubSlider* _slider;
    QLabel* _total;
    std::optional<bool> _shownPlaying;
    std::optional<std::uint64_t> _boundariesOf;  // the session's revision they were taken at
    bool _updating = false;
};

// The edit buttons in one row, each with a tooltip that names its key. Where their full labels
// ("Split here (S)") do not fit, they take short ones ("Split"); only where those do not fit
// either do they wrap to two rows.
class TrimBar : public QWidget {
    Q_OBJECT
  public:
    TrimBar(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh();
    // By label, as the row shows them left to right.
    const std::vector<QPushButton*>& buttons() const { return _buttons; }
    // Whether the buttons show their short labels now.
    bool compact() const { return _compact; }
    QPushButton* snip() const { return _buttons[2]; }
    QPushButton* deleteSegment() const { return _buttons[6]; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Layout {
        bool compact = false;
        // The buttons of each row, as [first, end) indexes.
        std::vector<std::vector<int>> rows;
    };
    // The labels and rows at this width: full labels in one row where they fit, else short ones
    // in one row, else short ones in two.
    Layout _layout(int width) const;
    // A button's width with one of its labels, whichever it shows now.
    int _widthWith(std::size_t button, bool compact) const;
    int _rowWidth(int from, int to, bool compact) const;
    std::shared_ptr<StoryboardStore> _store;
    std::vector<QPushButton*> _buttons;
    std::vector<QString> _fullLabels;
    std::vector<QString> _shortLabels;
    bool _compact = false;
};

// The proposal of pauses to remove, while there is one: what it comes to, the three lengths, and
// Remove and Cancel.
class TightenBar : public QWidget {
    Q_OBJECT
  public:
    explicit TightenBar(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh();
    QLabel* summary() const { return _summary; }
    // Gentle, Normal, Tight.
    const std::vector<QPushButton*>& lengths() const { return _lengths; }
    QPushButton* remove() const { return _remove; }
    QPushButton* cancel() const { return _cancel; }

  private:
    std::shared_ptr<StoryboardStore> _store;
    QLabel* _summary;
    std::vector<QPushButton*> _lengths;
    QPushButton* _remove;
    QPushButton* _cancel;
};

class Filmstrip;
class FilmRow;

// One card of the filmstrip: the segment's first frame filling the top, scaled to cover and
// cropped; its caption and length below.
class FilmCard : public kiv::Card {
    Q_OBJECT
  public:
    FilmCard(Filmstrip* strip, std::shared_ptr<StoryboardStore> store, QWidget* parent);
    void present(const CutIndex::Piece& piece, std::size_t position);
    // The parts of the card proposed for removal, as [from, to) shares of its width.
    void setProposed(std::vector<std::pair<double, double>> shares);
    const std::vector<std::pair<double, double>>& proposed() const { return _proposed; }
    // Asks for the first frame when it is not the one shown (the store's cache answers repeats).
    void requestFrame();
    QString caption() const;
    QString length() const;
    const QPixmap& frame() const { return _frame; }

    std::string id;
    std::int64_t sourceInMs = 0;
    std::int64_t outputStartMs = 0;
    std::int64_t lengthMs = 0;
    int index = 0;  // in the cut

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    Filmstrip* _strip;
    FrameSlot* _slot;
    kiv::ElidedLabel* _caption;
    QLabel* _length;
    std::optional<std::int64_t> _frameKey;
    QPixmap _frame;
    std::optional<QPoint> _pressAt;
    bool _dragging = false;
    std::vector<std::pair<double, double>> _proposed;
};

// The kept segments as cards in cut order; a card keeps its identity by segment id. Tapping a
// card selects its segment; dragging it to another place reorders the cut. Cards fetch their first
// frame only when they are in view or one view's width away. The strip scrolls to a newly
// selected card, and marks the parts of the cards proposed for removal.
class Filmstrip : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int kHeight = 148;
    static constexpr int kCardWidth = 180;
    static constexpr int kCardGap = 6;   // around each card
    static constexpr int kEndSpace = 8;  // at both ends of the list
    static constexpr int kPitch = kCardWidth + 2 * kCardGap;

    explicit Filmstrip(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    // `cutChanged`: the cut (or a title) may differ from the last refresh.
    void refresh(bool cutChanged);
    // The cards in cut order.
    const std::vector<FilmCard*>& cards() const { return _order; }
    FilmCard* cardOf(const std::string& id) const;
    // Where a card dropped at x (in the row's coordinates) lands: the number of cards whose
    // middle lies left of x, counted before the dragged card is taken out.
    int dropIndexAt(int x) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

  private:
    friend class FilmCard;
    void _layoutCards();
    void _paintBorders();
    void _requestVisibleFrames();
    void _dragMoved(FilmCard* card, int rowX);
    void _dropped(FilmCard* card, int rowX);
    void _markProposed();

    std::shared_ptr<StoryboardStore> _store;
    FilmRow* _row;
    std::unordered_map<std::string, FilmCard*> _cards;  // by segment id
    std::vector<FilmCard*> _order;
    std::optional<std::string> _selected;
    FilmCard* _highlighted = nullptr;
    std::vector<CutSpan> _proposed;
    // The cards near the view at the last look, as [first, last] indexes.
    std::pair<int, int> _near{0, -1};
};

// One row of the transcript per cue of the sidecar, with its output time (none when its start lies
// in no kept segment). A row shows its time in the cut ("–:––" outside it) and its words; its
// tooltip holds the words whole, however narrow the panel.
class CueModel : public QAbstractListModel {
    Q_OBJECT
  public:
    struct Row {
        std::int64_t startMs = 0;
        std::int64_t lengthMs = 0;
        QString text;
        std::optional<std::int64_t> outputMs;
    };
    // The row's output time, or an invalid QVariant.
    static constexpr int kOutputRole = Qt::UserRole + 1;
    // Whether the row matches the search: 0 no, 1 yes, 2 the match jumped to.
    static constexpr int kMatchRole = Qt::UserRole + 2;
    // Whether the row is the one spoken at the playhead.
    static constexpr int kPlayingRole = Qt::UserRole + 3;

    void reset(std::vector<Row> rows);
    // The rows whose text holds `needle`, case folded, in row order; none for an empty needle.
    std::vector<int> find(const QString& needle) const;
    // Marks the matching rows and the current one.
    void setMatches(std::vector<int> rows, std::optional<int> current);
    // The row spoken at `outputMs` of the cut: the row in the cut that starts last at or before
    // it, while it lasts; none between lines.
    std::optional<int> rowAt(std::int64_t outputMs) const;
    // Marks the row spoken now; repaints only the rows that change.
    void setPlaying(std::optional<int> row);
    std::optional<int> playing() const { return _playing; }
    const std::vector<Row>& rows() const { return _rows; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<Row> _rows;
    std::vector<QString> _folded;  // each row's text, case folded once at the reset
    std::vector<char> _matched;    // by row
    std::optional<int> _current;
    // The rows in the cut by their output time, so that a position report finds its row in
    // logarithmic time however long the transcript.
    std::vector<std::pair<std::int64_t, int>> _byOutput;
    std::optional<int> _playing;
};

// Every cue of the sidecar in its order, whatever its segment's state; the row spoken at the
// playhead is highlighted (and kept in view while the cut plays); a row whose start lies in
// the cut moves the playhead there when clicked and can be selected (Shift+click: a run of rows)
// to be cut; the others are struck through and inert. Rows are drawn only as they scroll into
// view. A find field over the list highlights the rows holding its text; Enter and Shift+Enter
// jump to the next and the previous. The search waits for a pause in the typing and runs over
// text folded once per transcript, so typing stays quick on a long one.
class TranscriptPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 260;
    // How long typing must pause before the search runs.
    static constexpr int kSearchDelayMs = 150;
    explicit TranscriptPanel(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh(bool cutChanged);
    QListView* list() const { return _list; }
    const CueModel& model() const { return *_model; }

    // The selected rows, in row order.
    std::vector<std::size_t> selectedCues() const;
    // Cuts the selected rows (the store's cutCues); nothing without a selection.
    void cutSelected();
    QPushButton* cutLinesButton() const { return _cutLines; }

    // Shows the find field with the keyboard's focus in it.
    void openFind();
    // Hides it, forgets the matches and hands the focus back (`findClosed`).
    void closeFind();
    QLineEdit* findField() const { return _find; }
    QLabel* findCount() const { return _findCount; }
    // The matching rows of the last search, in row order, and the one jumped to.
    const std::vector<int>& matches() const { return _matches; }
    std::optional<int> currentMatch() const { return _current; }
    // Runs a search still waiting for the typing to pause, then jumps to the next match after the
    // one jumped to last (or the previous one), round the ends; the playhead follows when the
    // match lies in the cut.
    void jumpToMatch(bool backwards);

  signals:
    void findClosed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _search();
    void _showCount();
    void _selectionChanged();

    void _followPlayhead();

    std::shared_ptr<StoryboardStore> _store;
    QWidget* _findBar;
    QLineEdit* _find;
    QLabel* _findCount;
    CueModel* _model;
    QListView* _list;
    QPushButton* _cutLines;
    QTimer _searchDelay;
    std::vector<int> _matches;
    std::optional<int> _current;
};

// One chip per deleted segment, in the sidecar's order; pressing one restores it.
class DeletedStrip : public QScrollArea {
    Q_OBJECT
  public:
    static constexpr int kHeight = 64;
    DeletedStrip(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh(bool cutChanged);
    const std::vector<QPushButton*>& chips() const { return _chips; }
    bool hasDeleted() const { return !_chips.empty(); }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();
    std::shared_ptr<StoryboardStore> _store;
    QWidget* _row;
    std::vector<QPushButton*> _chips;
};

}  // namespace storyboard_views
}  // namespace brimloft
