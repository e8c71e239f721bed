// Short notices at the bottom of a window (a Material snack bar): a rounded strip floating above
// the window's lower edge, shown for a few seconds. Notices queue: each waits for the one
// before it to go. A standing line (what runs meanwhile, such as a take) shows whenever no notice
// does.
#pragma once

#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>

class QPushButton;

namespace brimloft::kiv {

// A button at a notice's end ("Show in folder"). Pressing it runs `run` and takes the notice down.
struct NoticeAction {
    QString label;
    std::function<void()> run;
};

class NoticeBar : public QWidget {
    Q_OBJECT
  public:
    // The notice bar of the window holding `widget`, made on first use and owned by the window.
    static NoticeBar* of(QWidget* widget);

    explicit NoticeBar(QWidget* host);

    // Queues a notice; a duration of zero takes the theme's (4 s).
    void showNotice(const QString& text,
                    std::chrono::milliseconds duration = std::chrono::milliseconds(0));
    // Queues a notice with an action button; the bar takes clicks only while one shows.
    void showNotice(const QString& text, std::chrono::milliseconds duration, NoticeAction action);
    // Takes the current notice down now; the next queued one follows.
    void hideCurrent();
    // Drops the current notice and every queued one.
    void clear();

    // Shows `text` until it is set empty: under the notices, which take its place while they
    // show. Setting it anew updates it in place.
    void setStanding(const QString& text);
    QString standingText() const { return _standing; }

    QString currentText() const { return _current; }
    // What the bar shows: the current notice, else the standing line.
    QString shownText() const { return _current.isEmpty() ? _standing : _current; }
    // The current notice's action button; hidden when the notice has none.
    QPushButton* actionButton() const { return _actionButton; }
    bool isShowingNotice() const { return !_current.isEmpty() && isVisible(); }

    QSize sizeHint() const override;

  signals:
    void noticeShown(const QString& text);
    void noticeHidden(const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Pending {
        QString text;
        std::chrono::milliseconds duration;
        NoticeAction action;
    };

    void _showNext();
    void _place();
    // Shows the standing line, or hides the bar when there is none.
    void _showStanding();
    QRectF _textRect() const;
    void _styleAction();

    QPointer<QWidget> _host;
    QQueue<Pending> _queue;
    QString _current;
    QString _standing;
    NoticeAction _action;
    QPushButton* _actionButton;
    QTimer _timer;
};

}  // namespace brimloft::kiv
