// The header strip of a page: an optional back button, the page title and trailing actions,
// in the app bar's height with its bottom border (from the application style sheet).
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace brimloft::kiv {

class IconButton;

class AppBar : public QWidget {
    Q_OBJECT
  public:
    explicit AppBar(const QString& title = QString(), QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    QLabel* titleLabel() const { return _title; }

    // Shows or hides the back arrow; pressing it emits backRequested().
    void setBackButtonVisible(bool visible);
    IconButton* backButton() const { return _back; }

    // Adds a widget (usually an IconButton) to the trailing actions, in order.
    void addTrailing(QWidget* widget);

    QSize sizeHint() const override;

  signals:
    void backRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    QHBoxLayout* _layout;
    IconButton* _back;
    QLabel* _title;
    QHBoxLayout* _trailing;
};

}  // namespace brimloft::kiv
