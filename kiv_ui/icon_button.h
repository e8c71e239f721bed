// A Material 3 icon button: a round hit area with an icon in the theme's icon colour, a state
// layer on hover and press, and an optional outline.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace brimloft::kiv {

class IconButton : public QAbstractButton {
    Q_OBJECT
  public:
    // Where the button sits decides which tokens colour and size its icon.
    enum class Role { standard, appBarLeading, appBarAction };

    explicit IconButton(QWidget* parent = nullptr);
    IconButton(const QIcon& icon, const QString& toolTip, QWidget* parent = nullptr);

    // The outlined variant draws a ring in the theme's outline colour.
    void setOutlined(bool outlined);
    bool isOutlined() const { return _outlined; }

    void setRole(Role role);
    Role role() const { return _role; }

    // Overrides of the theme's icon colour, icon size and button size; invalid or zero restores
    // the theme's.
    void setIconColor(const QColor& color);
    void setIconExtent(int pixels);
    void setButtonExtent(int pixels);

    int iconExtent() const;
    int buttonExtent() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    QColor _themedColor() const;

    Role _role = Role::standard;
    bool _outlined = false;
    QColor _iconColor;
    int _iconExtent = 0;
    int _buttonExtent = 0;
};

}  // namespace brimloft::kiv
