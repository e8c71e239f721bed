// A screen's error message with a button that closes it. The text is plain (failures quote files,
// channels and the network, never markup), wraps, and can be selected to copy. The line only
// reports the close (`dismissed`); whoever holds the message lets it go and hides the line.
#pragma once

#include <QWidget>

class QLabel;

namespace brimloft::kiv {

class IconButton;

class ErrorLine : public QWidget {
    Q_OBJECT
  public:
    explicit ErrorLine(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    // Drawn on a rounded surface of its own, to float over other content (a picture).
    void setFloating(bool floating);

    QLabel* label() const { return _label; }
    IconButton* dismissButton() const { return _dismiss; }

  signals:
    void dismissed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    QLabel* _label;
    IconButton* _dismiss;
    bool _floating = false;
};

}  // namespace brimloft::kiv
