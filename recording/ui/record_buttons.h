// The round record and stop buttons of the recorder window: a 72 x 72 ring in the primary colour
// with a disc (record) or a rounded square (stop) in the middle. Only taps inside the circle count.
#pragma once

#include <QAbstractButton>

namespace brimloft::recorder_views {

class RingButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Mark { disc, square };

    RingButton(Mark mark, const QString& toolTip, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {72, 72}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    Mark _mark;
};

// "Start recording": a 52 x 52 disc in the ring.
class RecordButton : public RingButton {
    Q_OBJECT
  public:
    explicit RecordButton(QWidget* parent = nullptr);
};

// "Stop — stopping IS saving": a 28 x 28 square with corners of radius 4 in the ring.
class StopButton : public RingButton {
    Q_OBJECT
  public:
    explicit StopButton(QWidget* parent = nullptr);
};

}  // namespace brimloft::recorder_views
