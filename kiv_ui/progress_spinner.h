// An indeterminate circular progress indicator: a primary-coloured arc that grows, shrinks and
// turns while the widget is visible.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace brimloft::kiv {

class ProgressSpinner : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    // Outer size and stroke in logical pixels; zero or less takes the theme's (36 and 4).
    void setDiameter(double diameter);
    void setStrokeWidth(double width);
    // An invalid colour takes the theme's primary.
    void setColor(const QColor& color);

    bool isSpinning() const { return _timer.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    double _effectiveDiameter() const;

    double _diameter = 0;
    double _stroke = 0;
    QColor _color;
    QTimer _timer;
    QElapsedTimer _clock;
};

}  // namespace brimloft::kiv
