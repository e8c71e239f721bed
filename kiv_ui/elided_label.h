// A one-line label that cuts its text with an ellipsis to the room it gets, instead of widening
// the layout; the whole text is its tooltip.
#pragma once

#include <QLabel>

namespace brimloft::kiv {

class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return _full; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _elide();

    QString _full;
};

}  // namespace brimloft::kiv
