// The recorder window's source tile (a preview of what will be recorded, its label and "Change")
// and the picker it opens: every source with its still, and "Select region…".
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <string>

#include "kiv_ui/card.h"
#include "host_client/capture_channel.h"

class QLabel;

namespace brimloft {
class RecorderStore;
namespace kiv {
class ElidedLabel;
}
}  // namespace brimloft

namespace brimloft::recorder_views {

// A 16:9 (tile) or 4:3 (picker cell) area showing a source's still, cover-scaled and clipped to
// rounded corners; a light grey box while the still is on its way or when there is none.
class SourcePreview : public QWidget {
    Q_OBJECT
  public:
    SourcePreview(double aspect, double radius, QWidget* parent = nullptr);

    // Asks the store for the source's still unless it already shows that source's; none shows
    // "No source".
    void showSource(RecorderStore& store, const std::optional<CaptureSource>& source);
    // Asks the store for a new still of `source` when the area shows that source and no new
    // still is on its way; the old one stays until the new one is in. True when it asked.
    bool reloadSource(RecorderStore& store, const CaptureSource& source);
    bool hasImage() const { return !_image.isNull(); }
    const std::string& key() const { return _key; }

    // Lets the area give up height, down to `minimumHeight`, when the window is short, and never
    // grow past its aspect; the still is cropped to fit.
    void setShrinkable(int minimumHeight);

    bool hasHeightForWidth() const override { return !_shrinkable; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool _shrinkable = false;
    double _aspect;
    double _radius;
    bool _noSource = true;
    std::string _key;
    QPixmap _image;
    bool _reloading = false;
};

class SourceTile : public kiv::Card {
    Q_OBJECT
  public:
    explicit SourceTile(RecorderStore& store, QWidget* parent = nullptr);

    void refresh(bool enabled);
    SourcePreview* preview() const { return _preview; }

    // The still shows the source as it is now: while the tile is on screen and the recorder is
    // idle, a new one is asked for every `stillInterval` (never during a take, which would pay
    // for it in dropped frames).
    static constexpr std::chrono::milliseconds kStillInterval{3000};
    void setStillInterval(std::chrono::milliseconds interval) { _stillTimer.setInterval(interval); }
    bool refreshesStill() const { return _stillTimer.isActive(); }
    // One refresh of the still, as the timer makes it: true when it asked the host.
    bool _refreshStill();

    // Refreshes the sources, then shows the picker over the window (unless the tile is gone).
    void _openPicker();

  signals:
    // The picker is on screen; for screenshots and tests.
    void pickerOpened(QWidget* picker);

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _restyle();
    void _showPicker();
    // Runs the still's timer exactly while a refresh may be made.
    void _followStill();
    bool _stillWanted() const;

    RecorderStore& _store;
    SourcePreview* _preview;
    QLabel* _icon;
    kiv::ElidedLabel* _label;
    QLabel* _change;
    QTimer _stillTimer;
};

}  // namespace brimloft::recorder_views
