// A flat card: a rounded panel in the card colour with a hairline border, optionally tappable
// with a hover and press layer. Content goes in through an ordinary layout.
#pragma once

#include <QPainterPath>
#include <QWidget>

namespace brimloft::kiv {

class Card : public QWidget {
    Q_OBJECT
  public:
    explicit Card(QWidget* parent = nullptr);

    // Corner radius; negative (the default) takes the theme's card radius.
    void setRadius(double radius);
    double radius() const;

    // Replaces the theme's border (e.g. a 2 px primary border on the selected item); an invalid
    // colour goes back to the theme's.
    void setBorder(const QColor& color, double width = 1);

    // A clickable card shows a pointing hand and state layers and emits clicked(); a disabled
    // clickable card does not respond.
    void setClickable(bool clickable);
    bool isClickable() const { return _clickable; }

    // The card's rounded outline, for clipping content drawn inside it.
    QPainterPath outline() const;

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    double _radius = -1;
    QColor _borderColor;
    double _borderWidth = 1;
    bool _clickable = false;
    bool _pressed = false;
};

}  // namespace brimloft::kiv
