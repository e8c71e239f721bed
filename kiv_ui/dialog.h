// A modal dialog drawn inside its window, as Material dialogs are: a scrim over the window and
// a centred panel with the dialog's radius and border, as tall as its content. A click on the
// scrim or Escape closes it; Tab stays inside it while it is open. Await it with `co_await
// qCoro(dialog, &Dialog::finished)`.
#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace brimloft::kiv {

class Dialog : public QWidget {
    Q_OBJECT
  public:
    enum Result { rejected = 0, accepted = 1 };

    // The dialog covers the whole window holding `owner`.
    explicit Dialog(QWidget* owner);

    // Where the content goes; its margins are the inner padding.
    QVBoxLayout* contentLayout() const { return _content; }
    QWidget* panel() const { return _panel; }

    void setMaximumPanelSize(const QSize& size);
    void setPadding(int pixels);
    // Whether a click on the scrim or Escape closes the dialog (default true).
    void setDismissible(bool dismissible) { _dismissible = dismissible; }

    // Shows the dialog over the window and moves the focus into it.
    void open();
    void done(int result);
    void accept() { done(accepted); }
    void reject() { done(rejected); }

    bool isOpen() const { return _open; }
    int result() const { return _result; }

  signals:
    // After the dialog has been taken down. With Qt::WA_DeleteOnClose the dialog then deletes
    // itself.
    void finished(int result);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

  private:
    void _place();

    QPointer<QWidget> _window;
    QWidget* _panel;
    QVBoxLayout* _content;
    QSize _maxPanel{560, 560};
    bool _dismissible = true;
    bool _open = false;
    int _result = rejected;
    QPointer<QWidget> _focusBefore;
};

}  // namespace brimloft::kiv
