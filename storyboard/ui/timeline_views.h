// The six views of the editor's body — the preview, the play controls with the scrubber, the edit
// buttons, the filmstrip of the cut, the transcript panel and the strip of deleted segments — and
// the three time texts they show. Each view draws from the store it is given and calls store
// operations; none keeps editing state of its own. UI thread only.
//
// The screen refreshes the views on every notification of the store. What a view draws from the
// sidecar (the cut's cards, chips and transcript rows) is rebuilt only when the session's revision
// moves; a position report while playing moves the playhead, the slider and the selection and
// touches nothing else, and every lookup between the cut's time and the movie's goes through the
// session's cut index, so its cost does not grow with the recording.
#pragma once

#include <QAbstractListModel>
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

#include "kiv_ui/card.h"
#include "storyboard/storyboard_store.h"

class QLabel;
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

// Playhead and cut length: whole minutes with at least two digits, ":", two-digit seconds; the
// fraction is cut off (61999 → "01:01", 6000000 → "100:00").
std::string scrubberTime(std::int64_t ms);
// A card's length: whole seconds rounded half away from zero, then unpadded minutes, ":", two-digit
// seconds (1500 → "0:02", 59500 → "1:00").
std::string segmentLength(std::int64_t ms);
// A transcript row's source time: unpadded minutes, ":", two-digit seconds, fraction cut off.
std::string cueTime(std::int64_t ms);
// Where a mark's glyph starts on a strip `stripWidth` wide: its share of the cut, 6 px to the left
// so that the arrow's point stands on the mark.
double markGlyphX(std::int64_t markMs, std::int64_t totalMs, double stripWidth);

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

// The strip above the slider: "⇥" at the in mark, "⇤" at the out mark.
class MarkStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kLeftInset = 96;
    static constexpr int kRightInset = 52;
    explicit MarkStrip(QWidget* parent = nullptr);
    void set(std::optional<std::int64_t> markIn, std::optional<std::int64_t> markOut,
             std::int64_t totalMs);
    // The glyphs drawn now with their x in this widget (its left edge 0), in the order in, out.
    std::vector<std::pair<QString, double>> glyphs() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<std::int64_t> _in, _out;
    std::int64_t _total = 0;
};

// A slider that jumps to where it is clicked, and reports every change the user makes.
class ScrubSlider : public QSlider {
    Q_OBJECT
  public:
    explicit ScrubSlider(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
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
    bool _updating = false;
};

class TrimBar : public QWidget {
    Q_OBJECT
  public:
    TrimBar(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh();
    // By label, as the row shows them left to right.
    const std::vector<QPushButton*>& buttons() const { return _buttons; }
    QPushButton* snip() const { return _buttons[2]; }
    QPushButton* deleteSegment() const { return _buttons[6]; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The buttons of each row, as [first, end) indexes, at this width.
    std::vector<std::vector<int>> _rows(int width) const;
    std::shared_ptr<StoryboardStore> _store;
    std::vector<QPushButton*> _buttons;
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
    // Asks for the first frame when it is not the one shown (the store's cache answers repeats).
    void requestFrame();
    QString caption() const;
    QString length() const;
    const QPixmap& frame() const { return _frame; }

    std::string id;
    std::int64_t sourceInMs = 0;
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
};

// The kept segments as cards in cut order; a card keeps its identity by segment id. Tapping a
// card selects its segment; dragging it to another place reorders the cut. Cards fetch their first
// frame only when they are in view or one view's width away.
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

    std::shared_ptr<StoryboardStore> _store;
    FilmRow* _row;
    std::unordered_map<std::string, FilmCard*> _cards;  // by segment id
    std::vector<FilmCard*> _order;
    std::optional<std::string> _selected;
    FilmCard* _highlighted = nullptr;
};

// One row of the transcript per cue of the sidecar, with its output time (none when its start lies
// in no kept segment).
class CueModel : public QAbstractListModel {
    Q_OBJECT
  public:
    struct Row {
        std::int64_t startMs = 0;
        QString text;
        std::optional<std::int64_t> outputMs;
    };
    // The row's output time, or an invalid QVariant.
    static constexpr int kOutputRole = Qt::UserRole + 1;

    void reset(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return _rows; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    std::vector<Row> _rows;
};

// Every cue of the sidecar in its order, whatever its segment's state; a row whose start lies in
// the cut moves the playhead there when clicked, the others are struck through and inert. Rows are
// drawn only as they scroll into view.
class TranscriptPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 260;
    explicit TranscriptPanel(std::shared_ptr<StoryboardStore> store, QWidget* parent = nullptr);
    void refresh(bool cutChanged);
    QListView* list() const { return _list; }
    const CueModel& model() const { return *_model; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::shared_ptr<StoryboardStore> _store;
    CueModel* _model;
    QListView* _list;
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
