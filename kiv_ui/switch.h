// A Material 3 switch: a rounded track with a round thumb that slides and grows when on. It can
// be drawn smaller than its standard 52 x 32 (a scale of 0.78 fits a dense row).
#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace brimloft::kiv {

class Switch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit Switch(QWidget* parent = nullptr);

    void setScale(double scale);
    double scale() const { return _scale; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;
    void checkStateSet() override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    void _animateTo(double position);

    double _scale = 1.0;
    double _position = 0.0;  // 0 off .. 1 on, animated
    bool _keyboardFocus = false;
    QVariantAnimation* _animation;
};

}  // namespace brimloft::kiv
