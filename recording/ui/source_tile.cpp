/*
 * Shows the selected capture source as a preview still with its label, and opens a picker of all
 * sources when clicked. SourcePreview asks the store for a thumbnail keyed by
 * RecorderStore::sourceKey and drops any reply whose key no longer matches. reloadSource asks for
 * a fresh thumbnail of the same source, one request at a time. SourceTile.refresh pulls the
 * selection from the store, and a timer reloads the still while the tile is visible, the store is
 * idle and not starting, and a source is selected. A click waits for refreshSources, then opens a
 * dialog with a grid of PickerCells. Picking a cell selects its source and closes the dialog; the
 * region button closes it and starts pickRegion.
 */
#include "recording/ui/source_tile.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string>

#include "base/start_detached.h"
#include "kiv_ui/dialog.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/notice_bar.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"
#include "recording/recorder_store.h"

namespace brimloft::recorder_views {
namespace {

// One source in the picker: its still in a bordered box with rounded corners and its label; a
// source this desktop cannot record says why and cannot be picked.
class PickerCell : public QWidget {
  public:
    PickerCell(RecorderStore& store, const CaptureSource& source, std::function<void()> onPick)
        : _onPick(std::move(onPick)) {
        // A cell whose source carries an unavailable reason is disabled: no pointer cursor, no
        // pick, and the reason shown below.
        setEnabled(!source.unavailable);
        if (isEnabled()) {
            setCursor(Qt::PointingHandCursor);
        }
        setMaximumWidth(200);
        setObjectName("pickerCell");
        setAccessibleName(QString::fromStdString(source.label));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto* preview = new SourcePreview(4.0 / 3.0, 8, this);
        preview->showSource(store, source);
        auto* label = new kiv::ElidedLabel;
        label->setProperty(kiv::kLabelRoleProperty, "small");
        label->setFullText(QString::fromStdString(source.label));
        layout->addWidget(preview);
        layout->addWidget(label);
        if (source.unavailable) {
            auto* reason = new QLabel(QString::fromStdString(*source.unavailable));
            reason->setObjectName("unavailableReason");
            reason->setProperty(kiv::kLabelRoleProperty, "small");
            reason->setWordWrap(true);
            layout->addWidget(reason);
        }
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // The release has to land inside the cell, so a press dragged off the cell picks nothing.
        if (isEnabled() && rect().contains(event->position().toPoint())) {
            _onPick();
        }
    }

  private:
    std::function<void()> _onPick;
};

// The tile's still never gets shorter than this, so that the source stays recognisable.
constexpr int minimumPreviewHeight = 64;

}  // namespace

SourcePreview::SourcePreview(double aspect, double radius, QWidget* parent)
    : QWidget(parent), _aspect(aspect), _radius(radius) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SourcePreview::heightForWidth(int width) const {
    // Rounded to the nearest pixel: 200 wide at 16:9 gives 112.5 + 0.5, so 113; at 4:3 it gives
    // 150.
    return static_cast<int>(width / _aspect + 0.5);
}

QSize SourcePreview::sizeHint() const {
    // A shrinkable area asks for its least and takes what the layout has left, up to its aspect:
    // a scroll area measures its content by the preferred heights.
    return {200, _shrinkable ? minimumHeight() : heightForWidth(200)};
}

void SourcePreview::setShrinkable(int minimumHeight) {
    _shrinkable = true;
    // Expanding lets the tile's still take the palette's leftover height; resizeEvent then caps it
    // at the aspect height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setMinimumHeight(minimumHeight);
    updateGeometry();
}

void SourcePreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_shrinkable) {
        // 320 wide at 16:9 is capped at 180; at 90 wide the aspect gives 51, and the cap stays at
        // the minimum, 64.
        setMaximumHeight(std::max(minimumHeight(), heightForWidth(width())));
    }
}

void SourcePreview::showSource(RecorderStore& store, const std::optional<CaptureSource>& source) {
    _noSource = !source.has_value();
    const std::string key = source ? RecorderStore::sourceKey(*source) : std::string();
    // Same source: repaint only, keeping the current still and any request already running.
    if (key == _key) {
        update();
        return;
    }
    // Another source: start a new request rather than keep showing the old still.
    _key = key;
    // The old still is dropped, so the grey placeholder shows until the new one arrives.
    _image = QPixmap();
    update();
    if (!source) {
        return;
    }
    // The reply carries the key it was asked for; a reply for a source no longer shown, an empty
    // reply, or bytes that do not decode leave the preview as it is.
    QCoro::connect(store.sourceThumb(*source), this, [this, key](std::optional<QByteArray> bytes) {
        if (key != _key || !bytes) {
            return;
        }
        QPixmap image;
        if (image.loadFromData(*bytes)) {
            _image = image;
            update();
        }
    });
}

bool SourcePreview::reloadSource(RecorderStore& store, const CaptureSource& source) {
    const std::string key = RecorderStore::sourceKey(source);
    // Returns false, asking nothing, when another source is shown or a reload is still running.
    if (key != _key || _reloading) {
        return false;
    }
    _reloading = true;
    QCoro::connect(store.freshSourceThumb(source), this,
                   [this, key](std::optional<QByteArray> bytes) {
                       // Cleared on every reply, even a stale or empty one, so the next tick can
                       // ask again; the old still stays until a fresh one decodes.
                       _reloading = false;
                       QPixmap image;
                       if (key == _key && bytes && image.loadFromData(*bytes)) {
                           _image = image;
                           update();
                       }
                   });
    return true;
}

void SourcePreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), _radius, _radius);
    painter.setClipPath(clip);
    // In order: "No source" text, then the placeholder while no still has loaded, then the still,
    // all clipped to the rounded corners.
    if (_noSource) {
        const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
        painter.setPen(theme.muted);
        painter.setFont(theme.font(theme.text.bodySmall));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("No source"));
        return;
    }
    if (_image.isNull()) {
        painter.fillRect(rect(), QColor(0, 0, 0, 31));  // black at 12 %
        return;
    }
    // Cover: scale to fill the area, centred, cropping what sticks out.
    const QSizeF scaled =
        QSizeF(_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter.drawPixmap(target, _image, QRectF(_image.rect()));
}

SourceTile::SourceTile(RecorderStore& store, QWidget* parent)
    : kiv::Card(parent),
      _store(store),
      _preview(new SourcePreview(16.0 / 9.0, 0, this)),
      _icon(new QLabel),
      _label(new kiv::ElidedLabel),
      _change(new QLabel("Change")) {
    setObjectName("sourceTile");
    setRadius(10);
    setClickable(true);
    setAccessibleName("Source");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // With stretch 1 the still takes the tile's spare height, never less than 64.
    _preview->setShrinkable(minimumPreviewHeight);
    column->addWidget(_preview, 1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(8);
    row->addWidget(_icon);
    row->addWidget(_label, 1);
    row->addWidget(_change);
    column->addLayout(row);
    _label->setProperty(kiv::kLabelRoleProperty, "small");
    _label->setObjectName("sourceLabel");
    connect(this, &kiv::Card::clicked, this, &SourceTile::_openPicker);
    _stillTimer.setInterval(kStillInterval);
    connect(&_stillTimer, &QTimer::timeout, this, &SourceTile::_refreshStill);
    _restyle();
}

// A still is refreshed only between takes with a source chosen, while the tile shows.
bool SourceTile::_stillWanted() const {
    return isVisible() && _store.phase() == RecorderPhase::idle && !_store.starting() &&
           _store.selected().has_value();
}

void SourceTile::_followStill() {
    if (!_stillWanted()) {
        _stillTimer.stop();
    } else if (!_stillTimer.isActive()) {
        _stillTimer.start();
    }
}

bool SourceTile::_refreshStill() {
    // The timer stops itself when the conditions lapsed since the last refresh.
    if (!_stillWanted()) {
        _stillTimer.stop();
        return false;
    }
    // A minimised window tells its widgets nothing: the timer runs on and asks for nothing.
    if (window()->isMinimized()) {
        return false;
    }
    return _preview->reloadSource(_store, *_store.selected());
}

void SourceTile::showEvent(QShowEvent* event) {
    kiv::Card::showEvent(event);
    _followStill();
}

void SourceTile::hideEvent(QHideEvent* event) {
    kiv::Card::hideEvent(event);
    _followStill();
}

// Called with whether the tile may be used; it re-reads the selection and updates the preview,
// label, icon and timer.
void SourceTile::refresh(bool enabled) {
    setEnabled(enabled);
    const std::optional<CaptureSource>& selected = _store.selected();
    _preview->showSource(_store, selected);
    _label->setFullText(selected ? QString::fromStdString(selected->label)
                                 : QStringLiteral("\u2014"));
    _restyle();
    _followStill();
}

void SourceTile::changeEvent(QEvent* event) {
    kiv::Card::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        _restyle();
    }
}

void SourceTile::_restyle() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    const QColor outline = theme.color(theme.scheme.outline);
    // A source of kind "window" gets the window icon; any other kind, or no selection, gets the
    // display icon.
    const bool isWindow = _store.selected() && _store.selected()->kind == "window";
    _icon->setPixmap((isWindow ? kiv::icons::window(outline) : kiv::icons::display(outline))
                         .pixmap(16, 16, QIcon::Normal));
    _change->setStyleSheet(QString("font-size: 12px; font-weight: 600; color: %1;")
                               .arg(kiv::cssColor(theme.color(theme.scheme.primary))));
    setBorder(theme.divider.color);
}

void SourceTile::_openPicker() {
    if (!isEnabled()) {
        return;
    }
    // The tile can be destroyed while the sources are being refreshed, so the reply checks this
    // pointer first.
    QPointer<SourceTile> self(this);
    // The reason the sources could not be listed, or none.
    auto refreshing = [](RecorderStore& store) -> QCoro::Task<std::optional<std::string>> {
        try {
            co_await store.refreshSources();
            co_return std::nullopt;
        } catch (const std::exception& error) {
            co_return error.what();
        }
    };
    QCoro::connect(refreshing(_store), this, [self](std::optional<std::string> failure) {
        // A tile gone or hidden by the time the list arrives opens nothing.
        if (!self || !self->isVisible()) {
            return;
        }
        if (failure) {
            // No picker opens, so the user is told why.
            kiv::NoticeBar::of(self)->showNotice("The screens and windows could not be listed: " +
                                                 QString::fromStdString(*failure));
            return;
        }
        self->_showPicker();
    });
}

void SourceTile::_showPicker() {
    auto* dialog = new kiv::Dialog(this);
    dialog->setObjectName("sourcePicker");
    // The dialog deletes itself on close; guard turns null then, so the cells and the region
    // button check it before closing it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMaximumPanelSize({640, 520});
    dialog->setPadding(16);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel("What should Brimloft record?");
    title->setProperty(kiv::kLabelRoleProperty, "dialogTitle");
    title->setWordWrap(true);
    auto* region = new QPushButton("Select region\u2026");
    region->setObjectName("selectRegion");
    region->setProperty(kiv::kButtonKindProperty, kiv::kOutlinedButton);
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    region->setIcon(kiv::icons::crop(theme.color(theme.scheme.primary)));
    header->addWidget(title, 1);
    header->addWidget(region);
    dialog->contentLayout()->addLayout(header);
    dialog->contentLayout()->addSpacing(12);

    auto* grid = new QWidget;
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(10);
    constexpr int kColumns = 3;  // cells at most 200 wide in a panel at most 640 wide
    int index = 0;
    QPointer<kiv::Dialog> guard(dialog);
    for (const CaptureSource& source : _store.sources()) {
        // Each cell holds its own copy of the source. It selects before closing the dialog, and
        // only a source the desktop chooses goes on to changeSource.
        auto* cell = new PickerCell(_store, source, [this, source, guard] {
            _store.select(source);
            if (guard) {
                guard->accept();
            }
            // The desktop's own dialog says what the source shares; a cancel or a failure says
            // why on the palette.
            if (source.desktopChooses) {
                startDetached(_store.changeSource());
            }
        });
        // Fills row by row: index 4 lands in row 1, column 1.
        cells->addWidget(cell, index / kColumns, index % kColumns, Qt::AlignTop);
        ++index;
    }
    for (int column = 0; column < kColumns; ++column) {
        cells->setColumnStretch(column, 1);
    }
    // A stretching row after the last one keeps the cells at the top: with 4 sources, rows 0 and 1
    // hold cells and row 2 stretches.
    cells->setRowStretch(index / kColumns + 1, 1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(grid);
    dialog->contentLayout()->addWidget(scroll, 1);

    // The dialog is closed before the region selection starts.
    connect(region, &QPushButton::clicked, this, [this, guard] {
        if (guard) {
            guard->reject();
        }
        // A cancelled selection leaves the selection as it was; a failed one says why on the
        // palette.
        startDetached(_store.pickRegion());
    });
    dialog->open();
    // Sent after open, with the dialog itself.
    emit pickerOpened(dialog);
}

}  // namespace brimloft::recorder_views
