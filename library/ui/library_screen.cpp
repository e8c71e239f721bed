/*
 * The library page. It has a search field feeding `LibraryStore::search`, a grid of cards for the
 * store's entries, a notice for sidecars that could not be read, and an empty-state label. Each
 * `changed` signal from the store runs `_refresh`, which reuses cards keyed by sidecar path, lays
 * them out in `Grid`, and asks for thumbnails of cards near the viewport. Thumbnails arrive
 * asynchronously from the capture channel and are cached by movie path and modification time. The
 * first show starts a detached scan, after the navigation's `beforeScan` step when there is one,
 * and opening a storyboard rescans when its callback runs.
 */
#include "library/ui/library_screen.h"

#include <QDate>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <optional>

#include "base/start_detached.h"
#include "base/system_shell.h"
#include "base/time_text.h"
#include "kiv_ui/app_bar.h"
#include "kiv_ui/card.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/icon_button.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "host_client/capture_channel.h"

namespace brimloft {
namespace library_views {

constexpr int kMaxCellWidth = 240;
constexpr int kGap = 14;
constexpr double kCellAspect = 32.0 / 27.0;  // width to height
// Width in pixels asked of the capture channel for each thumbnail, taken at time 0 of the movie.
constexpr std::int64_t kThumbnailWidth = 320;

static QString plain(const std::string& text) {
    return QString::fromStdString(text);
}

namespace {

WallTime wallTimeOf(std::filesystem::file_time_type time) {
    // The file clock is converted to the system clock, then cut to `WallTime`'s resolution.
    return std::chrono::time_point_cast<WallTime::duration>(std::chrono::file_clock::to_sys(time));
}

// The picture area of a card: black at 12 % until the picture is there, then the picture scaled to
// cover the area and cropped, inside the card's rounded outline.
class Picture : public QWidget {
  public:
    explicit Picture(kiv::Card* card) : QWidget(card), _card(card) {}
    void setPixmap(const QPixmap& pixmap) {
        _pixmap = pixmap;
        update();
    }
    const QPixmap& pixmap() const { return _pixmap; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The card's outline is in card coordinates; shifting it by the picture's position rounds
        // the picture's top corners with the card.
        painter.setClipPath(_card->outline().translated(-pos()));
        if (_pixmap.isNull()) {
            // An alpha of 31 out of 255 is the 12 % placeholder.
            painter.fillRect(rect(), QColor(0, 0, 0, 31));
            return;
        }
        // The pixmap is scaled by the larger of the two ratios and centred. For example, 1920×1080
        // into 240×160 scales by 160/1080 to about 284×160, at x ≈ −22, so about 22 px is cut from
        // each side.
        const QSizeF scaled = QSizeF(_pixmap.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                            scaled.width(), scaled.height());
        painter.drawPixmap(target, _pixmap, QRectF(_pixmap.rect()));
    }

  private:
    kiv::Card* _card;
    QPixmap _pixmap;
};

}  // namespace

// For example, 30 minutes gives "30m ago", 5 hours "5h ago", anything from 24 to under 48 hours
// "yesterday", and older times the local date as "%Y-%m-%d".
std::string _when(WallTime time, WallTime now) {
    using namespace std::chrono;
    const auto d = duration_cast<microseconds>(now - time);
    const auto hours = duration_cast<std::chrono::hours>(d).count();
    if (hours < 1) {
        return std::to_string(duration_cast<minutes>(d).count()) + "m ago";
    }
    if (hours < 24) {
        return std::to_string(hours) + "h ago";
    }
    if (duration_cast<days>(d).count() < 2) {
        return "yesterday";
    }
    const std::time_t seconds =
        system_clock::to_time_t(time_point_cast<system_clock::duration>(time));
    std::tm local{};
    // The calendar date is the local one, not UTC.
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Names in the recorder's pattern "Brimloft YYYY-MM-DD at HH.MM.SS" with an optional " (n)" become
// an English weekday, day and short month, then ", HH:mm", then the " (n)"; the seconds are
// dropped. Any other title is shown as it is.
QString cardTitle(const std::string& title) {
    // A second take started within the same second carries " (2)", which stays to tell them apart.
    static const QRegularExpression recorderName(
        R"(^Brimloft (\d{4})-(\d{2})-(\d{2}) at (\d{2})\.(\d{2})\.(\d{2})( \(\d+\))?$)");
    const QString text = plain(title);
    const QRegularExpressionMatch match = recorderName.match(text);
    if (!match.hasMatch()) {
        return text;
    }
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                     match.captured(3).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    // Digits that match the pattern but name no real date or time, such as month 13, keep the raw
    // title.
    if (!date.isValid() || !time.isValid()) {
        return text;
    }
    // The window's own language, whatever the system's.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(date, "ddd d MMM") + ", " + english.toString(time, "HH:mm") +
           match.captured(7);
}

// One grid cell: the picture, the title with the play button and the badge, and the meta line.
class Card : public kiv::Card {
  public:
    // `onOpen` may be empty, which leaves the card unclickable. `onPlay` is called
    // unconditionally.
    Card(std::function<void(const LibraryEntry&)> onOpen,
         std::function<void(const LibraryEntry&)> onPlay)
        : _picture(new Picture(this)),
          _title(new kiv::ElidedLabel),
          _play(new kiv::IconButton),
          _badge(new QLabel("PUBLISHED")),
          _meta(new QLabel),
          _onOpen(std::move(onOpen)),
          _onPlay(std::move(onPlay)) {
        setObjectName("libraryCard");
        setRadius(10);
        _title->setObjectName("cardTitle");
        _play->setObjectName("playOriginal");
        _play->setToolTip("Play the original");
        _play->setIconExtent(16);
        _play->setButtonExtent(26);
        _badge->setObjectName("publishedBadge");
        _badge->setStyleSheet(
            "font-size: 8.5pt; font-weight: 700; letter-spacing: 0.5px; color: #2E7D32;"
            "background: rgba(76, 175, 80, 31); border-radius: 3px; padding: 1px 5px;");
        _meta->setObjectName("cardMeta");
        _meta->setTextFormat(Qt::PlainText);

        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(_title, 1);
        row->addWidget(_play);
        row->addWidget(_badge);
        auto* text = new QVBoxLayout;
        text->setContentsMargins(10, 7, 10, 7);
        text->setSpacing(2);
        text->addLayout(row);
        text->addWidget(_meta);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The picture takes all spare height; the text block keeps its natural height.
        column->addWidget(_picture, 1);
        column->addLayout(text);

        connect(this, &kiv::Card::clicked, this, [this] {
            if (_onOpen) {
                _onOpen(_entry);
            }
        });
        connect(_play, &QAbstractButton::clicked, this, [this] { _onPlay(_entry); });
        _restyle();
    }

    const LibraryEntry& entry() const { return _entry; }
    Picture* picture() const { return _picture; }

    // A card is reused for whatever entry it is given, so clickability, badge and texts are all
    // set again on every call.
    void present(const LibraryEntry& entry, WallTime now) {
        setClickable(static_cast<bool>(_onOpen));
        _entry = entry;
        _title->setFullText(cardTitle(entry.title));
        _badge->setVisible(entry.published);
        const std::string count = std::to_string(entry.segmentCount);
        // The parts are joined with middle dots, for example "… · 5m ago · 1 segment", singular
        // only for exactly one.
        _meta->setText(plain(clockText(entry.durationMs) + " \u00b7 " +
                             _when(wallTimeOf(entry.created), now) + " \u00b7 " + count +
                             (entry.segmentCount == 1 ? " segment" : " segments")));
    }

  protected:
    void changeEvent(QEvent* event) override {
        kiv::Card::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            // Fonts and colours come from the theme, so a palette change must apply them again.
            _restyle();
        }
    }

  private:
    // Also called from the constructor, so a new card starts in the current theme.
    void _restyle() {
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        setBorder(theme.divider.color);
        _title->setFont(theme.font(theme.text.bodyMedium));
        _meta->setFont(theme.font(theme.text.bodySmall));
        _meta->setStyleSheet(
            QString("color: %1;").arg(kiv::cssColor(theme.color(theme.scheme.outline))));
        _play->setIcon(kiv::icons::play(theme.muted));
    }

    Picture* _picture;
    kiv::ElidedLabel* _title;
    kiv::IconButton* _play;
    QLabel* _badge;
    QLabel* _meta;
    std::function<void(const LibraryEntry&)> _onOpen;
    std::function<void(const LibraryEntry&)> _onPlay;
    LibraryEntry _entry;
};

// Lays cards out row by row: as many columns as fit with cells at most 240 wide, 14 px gaps, and
// every cell 32:27.
class Grid : public QWidget {
  public:
    // Old cards are only hidden, not deleted; the screen's `_cards` map owns them and may hand
    // them back on the next call.
    void setCards(std::vector<Card*> cards) {
        for (Card* card : _cards) {
            card->hide();
        }
        _cards = std::move(cards);
        for (Card* card : _cards) {
            // Reparenting also moves cards that were created without a parent into the grid.
            card->setParent(this);
            card->show();
        }
        _relayout();
    }
    const std::vector<Card*>& cards() const { return _cards; }

  protected:
    void resizeEvent(QResizeEvent*) override { _relayout(); }

  private:
    void _relayout() {
        // A width of at least 1 keeps the column count at 1 or more before the first resize.
        const int width = std::max(this->width(), 1);
        const int columns =
            std::max(1, static_cast<int>(std::ceil(double(width) / double(kMaxCellWidth + kGap))));
        const double cellWidth = (width - kGap * (columns - 1)) / double(columns);
        const double cellHeight = cellWidth / kCellAspect;
        int index = 0;
        for (Card* card : _cards) {
            const int row = index / columns;
            const int column = index % columns;
            card->setGeometry(QRectF(column * (cellWidth + kGap), row * (cellHeight + kGap),
                                     cellWidth, cellHeight)
                                  .toRect());
            ++index;
        }
        // Rows are rounded up. For example, 9 cards in 4 columns make 3 rows, with a minimum
        // height of ceil(3·159.9 + 2·14) = 508, which lets the scroll area scroll.
        const int rows = (static_cast<int>(_cards.size()) + columns - 1) / columns;
        setMinimumHeight(
            rows == 0 ? 0 : static_cast<int>(std::ceil(rows * cellHeight + (rows - 1) * kGap)));
    }

    std::vector<Card*> _cards;
};

// Above the grid while the last scan met sidecars it could not read: how many, and on demand which
// ones and why. Those recordings are not listed, so this is the only place that names them.
class UnreadableNotice : public QWidget {
  public:
    // It starts hidden and collapsed through `present({})`.
    UnreadableNotice() : _text(new QLabel), _toggle(new QPushButton), _list(new QLabel) {
        setObjectName("libraryUnreadable");
        _text->setObjectName("unreadableText");
        _text->setTextFormat(Qt::PlainText);
        _text->setWordWrap(true);
        _toggle->setObjectName("unreadableShow");
        _toggle->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
        _list->setObjectName("unreadableList");
        _list->setTextFormat(Qt::PlainText);
        _list->setWordWrap(true);
        _list->setTextInteractionFlags(Qt::TextSelectableByMouse);

        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(_text, 1);
        row->addWidget(_toggle);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 4, 4, 4);
        column->setSpacing(2);
        column->addLayout(row);
        column->addWidget(_list);

        connect(_toggle, &QPushButton::clicked, this, [this] {
            _open = !_open;
            _showList();
        });
        _restyle();
        present({});
    }

    void present(const std::vector<UnreadableSidecar>& unreadable) {
        // An empty list hides the notice and collapses its list, so the next time it appears it
        // starts closed.
        setVisible(!unreadable.empty());
        if (unreadable.empty()) {
            _open = false;
        } else {
            _restyle();  // the page may have been made before it joined its window's theme
        }
        const auto keptAside = static_cast<std::size_t>(std::count_if(
            unreadable.begin(), unreadable.end(),
            [](const UnreadableSidecar& file) { return file.keptAside(); }));
        // Kept-aside files are reported in their own sentence. For example, 3 files with 1 kept
        // aside give "2 recordings could not be read. 1 damaged sidecar was kept aside and its
        // recording rebuilt.", while the list still names all 3.
        const std::size_t count = unreadable.size() - keptAside;
        QStringList heads;
        if (count > 0) {
            heads << (count == 1 ? QString("1 recording could not be read.")
                                 : QString("%1 recordings could not be read.").arg(count));
        }
        if (keptAside > 0) {
            heads << (keptAside == 1
                          ? QString("1 damaged sidecar was kept aside and its recording rebuilt.")
                          : QString("%1 damaged sidecars were kept aside and their recordings "
                                    "rebuilt.")
                                .arg(keptAside));
        }
        _text->setText(heads.join(' '));
        QStringList lines;
        for (const UnreadableSidecar& file : unreadable) {
            lines << plain(file.fileName + ": " + file.reason);
        }
        _list->setText(lines.join('\n'));
        _showList();
    }

  protected:
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (kiv::isThemeChange(event)) {
            _restyle();
        }
    }
    void paintEvent(QPaintEvent*) override {
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(theme.scheme.errorContainer));
        // The notice paints its own rounded error-container background instead of using a style
        // sheet.
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

  private:
    // The toggle's label follows `_open`, so "Show" always opens and "Hide" always closes.
    void _showList() {
        _list->setVisible(_open);
        _toggle->setText(_open ? "Hide" : "Show");
    }
    // The labels' colour goes on the labels themselves: a style sheet on the notice would
    // change its own palette and bring this step back.
    void _restyle() {
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        const QString text =
            QString("color: %1;").arg(kiv::cssColor(theme.color(theme.scheme.onErrorContainer)));
        _text->setStyleSheet(text);
        _list->setStyleSheet(text);
        _text->setFont(theme.font(theme.text.bodyMedium));
        _list->setFont(theme.font(theme.text.bodySmall));
        update();
    }

    QLabel* _text;
    QPushButton* _toggle;
    QLabel* _list;
    bool _open = false;
};

}  // namespace library_views

using library_views::Card;
using library_views::Grid;
using library_views::kThumbnailWidth;
using library_views::plain;
using library_views::UnreadableNotice;

LibraryScreen::LibraryScreen(std::shared_ptr<LibraryStore> store, MethodChannelCapture& capture,
                             SystemShell& shell, LibraryNavigation navigation, WallClock clock,
                             QWidget* parent)
    : QWidget(parent),
      _store(std::move(store)),
      _capture(capture),
      _shell(shell),
      _navigation(std::move(navigation)),
      _clock(std::move(clock)),
      _search(new QLineEdit),
      _scroll(new QScrollArea),
      _grid(new Grid),
      _empty(new QLabel),
      _unreadable(new UnreadableNotice) {
    setObjectName("libraryScreen");
    auto* bar = new kiv::AppBar("Library");
    bar->setBackButtonVisible(true);
    connect(bar, &kiv::AppBar::backRequested, this, [this] {
        if (_navigation.close) {
            _navigation.close();
        }
    });

    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    _search->setObjectName("librarySearch");
    _search->setPlaceholderText("Search titles and transcripts\u2026");
    _search->addAction(kiv::icons::search(theme.muted), QLineEdit::LeadingPosition);
    // Each keystroke searches again; the page redraws only through the `changed` connection below.
    connect(_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { _store->search(text.toStdString()); });
    auto* newTake = new QPushButton("New take");
    newTake->setObjectName("newTake");
    newTake->setProperty(kiv::kButtonKindProperty, kiv::kFilledButton);
    newTake->setIcon(kiv::icons::recordDot(theme.color(theme.scheme.onPrimary)));
    newTake->setIconSize(QSize(16, 16));
    // "New take" leaves the library the same way the back button does.
    connect(newTake, &QPushButton::clicked, this, [this] {
        if (_navigation.close) {
            _navigation.close();
        }
    });
    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(10);
    searchRow->addWidget(_search, 1);
    searchRow->addWidget(newTake);

    _scroll->setObjectName("libraryScroll");
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidget(_grid);
    // Scrolling brings new cards near the viewport, so their pictures are asked for.
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { _requestVisiblePictures(); });

    _empty->setObjectName("libraryEmpty");
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setFont(theme.font(theme.text.bodyMedium));
    _empty->setStyleSheet(
        QString("color: %1;").arg(kiv::cssColor(theme.color(theme.scheme.outline))));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(14);
    body->addLayout(searchRow);
    body->addWidget(_unreadable);
    body->addWidget(_scroll, 1);
    // The scroll area and the empty label share the space; `_refresh` shows only one of them at a
    // time.
    body->addWidget(_empty, 1);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(bar);
    page->addLayout(body, 1);

    connect(_store.get(), &LibraryStore::changed, this, &LibraryScreen::_refresh);
    // The first draw shows whatever the store already holds, before any scan.
    _refresh();
}

LibraryScreen::~LibraryScreen() = default;

void LibraryScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scan waits for the first show, and later shows only fill in pictures.
    if (!_scannedOnce) {
        _scannedOnce = true;
        _rescan();
    }
    _requestVisiblePictures();
}

void LibraryScreen::_rescan() {
    // The store and the step are held by the task, which may outlive the page.
    auto scanning = [](std::function<QCoro::Task<void>()> before,
                       std::shared_ptr<LibraryStore> store) -> QCoro::Task<void> {
        if (before) {
            try {
                co_await before();
            } catch (const std::exception& error) {
                // Recovery is a courtesy: the scan lists what there is either way, and the log
                // keeps why it failed.
                qWarning().noquote() << "Brimloft: recovering takes before the library's scan "
                                        "failed:"
                                     << QString::fromStdString(error.what());
            }
        }
        // The scan runs whether the step before it succeeded, failed or was absent.
        co_await store->scan();
    };
    startDetached(scanning(_navigation.beforeScan, _store));
}

void LibraryScreen::_refresh() {
    // `entries` is the filtered list to show, while `scanned` is everything found. Cards hidden by
    // a search are therefore kept, and only those gone from the scan are dropped.
    const std::vector<LibraryEntry> entries = _store->entries();
    const WallTime now = _clock();

    // Cards keep their identity by sidecar path, so a search or a rescan moves them instead of
    // making them (and their pictures) again.
    std::set<std::string> listed;
    for (const LibraryEntry& entry : _store->scanned()) {
        listed.insert(entry.sidecarPath);
    }
    for (auto it = _cards.begin(); it != _cards.end();) {
        if (listed.count(it->first) == 0) {
            // `deleteLater` keeps the card alive until control returns to the event loop; the grid
            // still holds the pointer until `setCards` below hides it.
            it->second->deleteLater();
            it = _cards.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<Card*> shown;
    for (const LibraryEntry& entry : entries) {
        // An unseen path inserts a null slot that is filled just below.
        Card*& card = _cards[entry.sidecarPath];
        if (card == nullptr) {
            // Without `openStoryboard` the card gets an empty opener and is not clickable.
            card = new Card(_navigation.openStoryboard
                                ? std::function<void(const LibraryEntry&)>(
                                      [this](const LibraryEntry& opened) { _open(opened); })
                                : std::function<void(const LibraryEntry&)>(),
                            [this](const LibraryEntry& played) { _shell.open(played.videoPath); });
        }
        card->present(entry, now);
        shown.push_back(card);
    }
    _grid->setCards(std::move(shown));
    _unreadable->present(_store->unreadable());

    const bool empty = entries.empty();
    _scroll->setVisible(!empty);
    _empty->setVisible(empty);
    if (empty) {
        // The empty text tells "no recordings at all" from "the query matched nothing".
        _empty->setText(
            _store->query().empty()
                ? QString("No takes yet \u2014 hit Record.\nEverything you record lands here as "
                          "ordinary files.")
                : "Nothing matches \"" + plain(_store->query()) + "\" in any title or transcript.");
    }
    // Runs after the grid has laid the cards out, since it tests their geometry.
    _requestVisiblePictures();
}

void LibraryScreen::_open(const LibraryEntry& entry) {
    // The callback may run after the page is destroyed; the guard turns that into no rescan.
    QPointer<LibraryScreen> self(this);
    try {
        _navigation.openStoryboard(entry, [self] {
            if (self) {
                self->_rescan();
            }
        });
    } catch (const std::exception& error) {
        // Only errors thrown while starting to open reach this point; they are shown in the
        // window's notice bar.
        kiv::NoticeBar::of(this)->showNotice(QString::fromStdString(error.what()));
    }
}

void LibraryScreen::_requestVisiblePictures() {
    // With the page or the grid hidden, geometry means nothing, so nothing is asked for.
    if (!isVisible() || !_scroll->isVisible()) {
        return;
    }
    const int top = _scroll->verticalScrollBar()->value();
    const int height = _scroll->viewport()->height();
    // The band spans one viewport above, the visible one, and one below. For example, top 600 and
    // height 400 cover y 200 to 1400.
    const QRect nearby(0, top - height, _grid->width(), height * 3);
    for (Card* card : _grid->cards()) {
        if (card->geometry().intersects(nearby)) {
            _requestPicture(card);
        }
    }
}

void LibraryScreen::_requestPicture(Card* card) {
    const std::string& movie = card->entry().videoPath;
    std::error_code error;
    // The `error_code` form does not throw for a missing movie; the failed stamp simply becomes
    // part of the key.
    const auto stamp = std::filesystem::last_write_time(movie, error);
    // The modification time is in the key, so a rewritten movie gets a new key and a fresh
    // thumbnail.
    const std::string key = movie + '\n' + std::to_string(stamp.time_since_epoch().count());
    const auto known = _pictures.find(key);
    if (known != _pictures.end()) {
        card->picture()->setPixmap(known->second);
        return;
    }
    // A key already being fetched is not asked for twice while the user scrolls.
    if (!_picturesInFlight.insert(key).second) {
        return;
    }
    // Captureless for the same reason as the scan: the path is copied into the coroutine frame.
    auto asking = [](MethodChannelCapture& capture,
                     std::string path) -> QCoro::Task<std::optional<QByteArray>> {
        try {
            co_return co_await capture.thumbnail(std::move(path), 0, kThumbnailWidth);
        } catch (const std::exception&) {
            co_return std::nullopt;  // the placeholder stays
        }
    };
    QCoro::connect(asking(_capture, movie), this,
                   [this, key, movie](std::optional<QByteArray> bytes) {
                       // Freed first, so the key could be asked for again, but the cache entry set
                       // below answers later requests.
                       _picturesInFlight.erase(key);
                       QPixmap pixmap;
                       if (bytes) {
                           pixmap.loadFromData(*bytes);
                       }
                       // A failure is kept too: the page asks for each picture once.
                       _pictures[key] = pixmap;
                       // Every card currently in the grid with this movie is updated; cards not in
                       // it get the picture from the cache when next requested.
                       for (Card* shown : _grid->cards()) {
                           if (shown->entry().videoPath == movie) {
                               shown->picture()->setPixmap(pixmap);
                           }
                       }
                   });
}

}  // namespace brimloft
