#include "storyboard/ui/handoff_sheet.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "base/start_detached.h"
#include "kiv_ui/error_line.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/painting.h"
#include "kiv_ui/progress_spinner.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "kiv_ui/themed_label.h"
#include "sharing/drive_client.h"
#include "sharing/drive_publish.h"

namespace brimloft {

namespace {

constexpr std::chrono::milliseconds kNoticeTime{4000};
// Long enough to read a path and reach for its button.
constexpr std::chrono::milliseconds kSavedNoticeTime{10000};
constexpr int kSheetWidth = 460;
constexpr int kSheetPadding = 20;
constexpr int kIconSize = 26;

// ---- The cards' icons, on the shared 24-unit grid ----

QIcon fileOutline(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen& pen) {
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.drawPolygon(QPolygonF({QPointF(6, 2.5), QPointF(14, 2.5), QPointF(19, 7.5),
                                 QPointF(19, 21.5), QPointF(6, 21.5)}));
        p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
    });
}

QIcon cloudOutline(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen& pen) {
        pen.setWidthF(1.8);
        p.setPen(pen);
        QPainterPath cloud;
        cloud.addEllipse(QPointF(7, 14.5), 4.5, 4.5);
        QPainterPath top;
        top.addEllipse(QPointF(12.5, 10.5), 5.5, 5.5);
        QPainterPath right;
        right.addEllipse(QPointF(17.5, 14.5), 4.5, 4.5);
        QPainterPath base;
        base.addRect(QRectF(7, 12, 10.5, 7));
        p.drawPath(cloud.united(top).united(right).united(base).simplified());
    });
}

// The Drive triangle with a plus at its lower right.
QIcon addToDrive(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen& pen) {
        pen.setWidthF(1.8);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(13, 19.5), QPointF(6, 19.5), QPointF(2.5, 13.5),
                                  QPointF(8.5, 3), QPointF(15.5, 3), QPointF(20, 11)}));
        p.drawLine(QPointF(8.5, 3), QPointF(14, 12.5));
        p.drawLine(QPointF(2.5, 13.5), QPointF(13, 13.5));
        p.drawLine(QPointF(18.5, 14.5), QPointF(18.5, 22));
        p.drawLine(QPointF(14.75, 18.25), QPointF(22.25, 18.25));
    });
}

// Two chain links joined by a bar.
QIcon link(const QColor& color) {
    return kiv::icons::drawn(color, [](QPainter& p, QPen& pen) {
        pen.setWidthF(1.8);
        p.setPen(pen);
        QPainterPath left;
        left.moveTo(10, 7);
        left.lineTo(7, 7);
        left.arcTo(QRectF(2, 7, 10, 10), 90, 180);
        left.lineTo(10, 17);
        QPainterPath right;
        right.moveTo(14, 7);
        right.lineTo(17, 7);
        right.arcTo(QRectF(12, 7, 10, 10), 90, -180);
        right.lineTo(14, 17);
        p.drawPath(left);
        p.drawPath(right);
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
    });
}

// The icon at its fixed size, recoloured from the theme whenever it changes.
class CardIcon : public QWidget {
  public:
    CardIcon(HandoffCard::Icon icon, std::function<QColor()> color)
        : _icon(icon), _color(std::move(color)) {
        setFixedSize(kIconSize, kIconSize);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        const QColor color = _color();
        if (color != _drawnIn) {
            _drawnIn = color;
            _pixmap = _icon(color).pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF());
        }
        QPainter painter(this);
        painter.drawPixmap(rect(), _pixmap);
    }
    void changeEvent(QEvent* event) override {
        if (kiv::isThemeChange(event)) {
            update();
        }
        QWidget::changeEvent(event);
    }

  private:
    HandoffCard::Icon _icon;
    std::function<QColor()> _color;
    QColor _drawnIn;
    QPixmap _pixmap;
};

// The sheet's column: as wide as the sheet may be (word-wrapped texts alone would ask for less),
// and as tall as its content at that width.
class SheetBody : public QWidget {
  public:
    QSize sizeHint() const override {
        return {kSheetWidth - 2 * kSheetPadding, QWidget::sizeHint().height()};
    }
};

kiv::ThemedLabel* cardText(const QString& text, const char* name, double size, int weight,
                           bool variant) {
    auto* label = new kiv::ThemedLabel(
        text, name, [size, weight, variant](kiv::ThemedLabel& self, const kiv::ThemeData& theme) {
            self.setFont(theme.font(theme.text.bodyMedium.withSize(size).withWeight(weight)));
            self.setTextColour(
                theme.color(variant ? theme.scheme.onSurfaceVariant : theme.scheme.onSurface));
        });
    label->setWordWrap(true);
    return label;
}

// The sheet's plain-file and share-folder choices: where the result went is said in the window's
// notice bar, with a button that shows it in the file manager. The path is in the notice itself,
// since a desktop without a file manager service may show nothing.
QCoro::Task<void> exportAndConfirm(std::shared_ptr<StoryboardStore> store, SystemShell& shell,
                                   bool shareFolder, QPointer<kiv::NoticeBar> notices) {
    // Two awaits, not one over a conditional: GCC 12 starts both operands of a conditional
    // inside co_await.
    std::optional<std::string> written;
    if (shareFolder) {
        written = co_await store->exportShareFolder();
    } else {
        written = co_await store->exportFile();
    }
    // A failure is in the store's message, under the sheet or the editor.
    if (written && notices) {
        notices->showNotice(savedText(*written), kSavedNoticeTime,
                            kiv::NoticeAction{.label = kShowInFolder,
                                              .run = [&shell, path = *written] {
                                                  shell.reveal(path);
                                              }});
    }
}

}  // namespace

// ---- HandoffCard ----

HandoffCard::HandoffCard(Icon icon, const QString& title, const QString& subtitle,
                         const QString& detail, std::function<void()> onTap, QWidget* parent)
    : kiv::Card(parent),
      _onTap(std::move(onTap)),
      _title(cardText(title, "handoffCardTitle", 14, 600, false)) {
    setRadius(12);
    setClickable(hasAction());

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_title);
    column->addWidget(cardText(subtitle, "handoffCardSubtitle", 12, 600, false));
    column->addSpacing(3);
    column->addWidget(cardText(detail, "handoffCardDetail", 12, 400, true));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(0);
    row->addWidget(new CardIcon(icon, [this] { return iconColor(); }), 0, Qt::AlignTop);
    row->addSpacing(12);
    row->addLayout(column, 1);
    if (hasAction()) {
        _spinner = new kiv::ProgressSpinner;
        _spinner->setObjectName("handoffCardSpinner");
        _spinner->setDiameter(16);
        _spinner->setStrokeWidth(2);
        auto* cell = new QWidget;
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(8, 4, 0, 0);
        cellLayout->addWidget(_spinner);
        // Shown only while busy; hidden, it leaves the texts the whole width.
        row->addWidget(cell, 0, Qt::AlignTop);
        cell->setVisible(false);
    }

    connect(this, &kiv::Card::clicked, this, [this] {
        if (_onTap && !_busy) {
            _onTap();
        }
    });
}

void HandoffCard::setBusy(bool busy) {
    if (!hasAction() || busy == _busy) {
        return;
    }
    _busy = busy;
    setClickable(!busy);
    _spinner->parentWidget()->setVisible(busy);
}

QString HandoffCard::title() const {
    return _title->text();
}

QColor HandoffCard::iconColor() const {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    return theme.color(hasAction() ? theme.scheme.primary : theme.scheme.outline);
}

// ---- HandoffSheet ----

HandoffSheet::HandoffSheet(QWidget* owner, std::shared_ptr<StoryboardStore> store,
                           SystemShell& shell, HandoffDrive drive)
    : kiv::Dialog(owner),
      _store(std::move(store)),
      _shell(shell),
      _drive(std::move(drive)),
      _cutLine(new QLabel),
      _error(new kiv::ErrorLine),
      _signIn(new QWidget),
      _signInAddress(new QLineEdit),
      _copyAddress(new QPushButton("Copy address")),
      _cancelSignIn(new QPushButton("Cancel")) {
    setObjectName("handoffSheet");
    setMaximumPanelSize({kSheetWidth, 10000});
    setPadding(kSheetPadding);

    auto* headline = new QLabel("Hand off");
    headline->setObjectName("handoffTitle");
    headline->setProperty(kiv::kLabelRoleProperty, "dialogTitle");
    _cutLine->setObjectName("handoffCutLine");
    _cutLine->setProperty(kiv::kLabelRoleProperty, "small");
    _cutLine->setTextFormat(Qt::PlainText);
    _error->setObjectName("handoffErrorBox");
    _error->label()->setObjectName("handoffError");
    connect(_error, &kiv::ErrorLine::dismissed, this, [this] { _store->dismissError(); });

    // The Drive sign-in waiting for the browser: where to go when no browser came up, and a way
    // out short of the five minutes the wait lasts.
    _signIn->setObjectName("handoffSignIn");
    auto* waiting = new QLabel(
        "Waiting for the Google sign-in in your browser. If no browser opened, copy this address "
        "into one:");
    waiting->setObjectName("handoffSignInText");
    waiting->setWordWrap(true);
    waiting->setProperty(kiv::kLabelRoleProperty, "small");
    _signInAddress->setObjectName("handoffSignInAddress");
    _signInAddress->setReadOnly(true);
    _copyAddress->setObjectName("handoffCopySignInAddress");
    _copyAddress->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);
    _cancelSignIn->setObjectName("handoffCancelSignIn");
    _cancelSignIn->setProperty(kiv::kButtonKindProperty, kiv::kOutlinedButton);
    auto* signInButtons = new QHBoxLayout;
    signInButtons->setContentsMargins(0, 0, 0, 0);
    signInButtons->addStretch(1);
    signInButtons->addWidget(_copyAddress);
    signInButtons->addWidget(_cancelSignIn);
    auto* signInColumn = new QVBoxLayout(_signIn);
    signInColumn->setContentsMargins(0, 10, 0, 0);
    signInColumn->setSpacing(6);
    signInColumn->addWidget(waiting);
    signInColumn->addWidget(_signInAddress);
    signInColumn->addLayout(signInButtons);
    connect(_copyAddress, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_signInAddress->text());
    });
    connect(_cancelSignIn, &QPushButton::clicked, this, [this] { _store->cancelSignIn(); });

    // Each choice's operation holds the store (and, for Drive, its own sign-in and publisher) for
    // as long as it runs; none refers to the sheet, which may be closed by then.
    const std::shared_ptr<StoryboardStore>& held = _store;
    SystemShell* const desktop = &_shell;
    _cards[plainFile] =
        new HandoffCard(fileOutline, "Plain file", "Never leaves this computer.",
                        "An ordinary MP4 \u2014 no watermark, no length caps. Drag it anywhere.",
                        [this, held, desktop] {
            startDetached(exportAndConfirm(held, *desktop, false, kiv::NoticeBar::of(this)));
        });
    _cards[shareFolder] = new HandoffCard(
        cloudOutline, "Your cloud", "Your Drive, Dropbox, or S3 \u2014 not ours.",
        "A folder with the video and a self-contained player page (chapters + transcript baked "
        "in, zero external requests). Drag it to your cloud and share the link.",
        [this, held, desktop] {
            startDetached(exportAndConfirm(held, *desktop, true, kiv::NoticeBar::of(this)));
        });
    _cards[googleDrive] = new HandoffCard(
        addToDrive, "Google Drive", "Your Drive, your account \u2014 we never see it.",
        "Uploads the cut and copies a streaming share link (view-only). First use opens your "
        "browser to connect; the app can only touch files it created.",
        [this, held] {
            // Taken now: the sheet may be gone when the publish ends, the window's notices not.
            QPointer<kiv::NoticeBar> notices = kiv::NoticeBar::of(this);
            startDetached(publishCutFromSheet(held, _drive, notices));
        });
    _cards[brimloftLink] = new HandoffCard(
        link, "Brimloft link", "Encrypted relay, sender-controlled expiry.",
        "Optional hosted short links \u2014 end-to-end encrypted, we can't read your videos. "
        "Coming later; skippable by design.",
        {});
    const char* names[] = {"handoffPlainFile", "handoffShareFolder", "handoffGoogleDrive",
                           "handoffBrimloftLink"};
    for (std::size_t i = 0; i < _cards.size(); ++i) {
        _cards[i]->setObjectName(names[i]);
    }

    auto* body = new SheetBody;
    contentLayout()->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(headline);
    column->addSpacing(4);
    column->addWidget(_cutLine);
    column->addSpacing(16);
    for (std::size_t i = 0; i < _cards.size(); ++i) {
        if (i > 0) {
            column->addSpacing(10);
        }
        column->addWidget(_cards[i]);
    }
    column->addWidget(_signIn);
    // The message's space goes with it: an empty sheet ends at the last card.
    auto* errorCell = new QWidget;
    errorCell->setObjectName("handoffErrorCell");
    auto* errorLayout = new QVBoxLayout(errorCell);
    errorLayout->setContentsMargins(0, 10, 0, 0);
    errorLayout->addWidget(_error);
    column->addWidget(errorCell);

    connect(_store.get(), &StoryboardStore::changed, this, &HandoffSheet::refresh);
    refresh();
}

QString savedText(const std::string& path) {
    return "Saved to " + QString::fromStdString(path);
}

QString HandoffSheet::cutText(std::int64_t totalMs) {
    const std::int64_t seconds = totalMs >= 0 ? (totalMs + 500) / 1000 : -((-totalMs + 500) / 1000);
    return QString::number(seconds) + "s cut \u00b7 the original recording is untouched";
}

void HandoffSheet::refresh() {
    const QString cut = cutText(_store->session().cut().totalMs());
    if (_cutLine->text() != cut) {
        _cutLine->setText(cut);
    }
    for (HandoffCard* card : _cards) {
        card->setBusy(_store->exporting());
    }
    // Only what a hand-off caused: an AI or transcription failure stays on the editor.
    const std::optional<std::string>& message = _store->errorText();
    const bool ours = message && _store->errorFrom() == StoryboardStore::MessageFrom::handOff;
    _error->setText(ours ? QString::fromStdString(*message) : QString());
    if (_error->parentWidget()->isHidden() == ours) {
        _error->parentWidget()->setVisible(ours);
    }
    const std::optional<std::string>& address = _store->signInAddress();
    const QString shownAddress = address ? QString::fromStdString(*address) : QString();
    if (_signInAddress->text() != shownAddress) {
        _signInAddress->setText(shownAddress);
        _signInAddress->setCursorPosition(0);
    }
    if (_signIn->isHidden() == address.has_value()) {
        _signIn->setVisible(address.has_value());
    }
}

QLabel* HandoffSheet::errorLine() const {
    return _error->label();
}

HandoffSheet* showHandoffSheet(QWidget* parent, std::shared_ptr<StoryboardStore> store,
                               SystemShell& shell, HandoffDrive drive) {
    auto* sheet = new HandoffSheet(parent, std::move(store), shell, std::move(drive));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    // Keys reach the sheet (Escape closes it, Tab moves to the cards) without a card looking
    // hovered before the user has chosen anything.
    sheet->panel()->setFocus(Qt::OtherFocusReason);
    return sheet;
}

QCoro::Task<void> publishCutFromSheet(std::shared_ptr<StoryboardStore> store, HandoffDrive drive,
                                      QPointer<kiv::NoticeBar> notices) {
    // The sign-in and the publisher live in this frame until the publish has ended.
    DriveConfig config = std::move(drive.config);
    config.load();
    GoogleAuth auth(std::move(config));
    if (drive.openBrowser) {
        auth.openBrowser = std::move(drive.openBrowser);
    }
    DrivePublisher publisher(auth);
    const std::optional<std::string> published = co_await store->publishToDrive(publisher);
    if (!published) {
        co_return;  // the store's message says why, on the sheet or under the editor
    }
    const QString address = QString::fromStdString(*published);
    QGuiApplication::clipboard()->setText(address);
    if (notices) {
        notices->showNotice("Published \u2014 link copied: " + address, kNoticeTime);
    }
}

}  // namespace brimloft
