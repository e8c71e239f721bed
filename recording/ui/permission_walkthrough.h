// What the recorder window shows while the screen cannot be recorded: the state of both rights, a
// way to ask for them, and, when the screen cannot be read, why and what to do: on X11 the display,
// on Wayland the package that provides the desktop's screen-sharing portal or PipeWire.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace brimloft {
class RecorderStore;
}

namespace brimloft::recorder_views {

// One right: granted (a green check and "granted"), or not (an amber warning and "Grant"; the
// whole line is then tappable too).
class PermissionRow : public QWidget {
    Q_OBJECT
  public:
    PermissionRow(const QString& label, QWidget* parent = nullptr);

    void set(bool granted, std::function<void()> action);
    bool granted() const { return _granted; }
    QPushButton* grantButton() const { return _grant; }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    bool _granted = false;
    std::function<void()> _action;
    QLabel* _icon;
    QLabel* _label;
    QLabel* _grantedText;
    QPushButton* _grant;
};

class PermissionWalkthrough : public QWidget {
    Q_OBJECT
  public:
    explicit PermissionWalkthrough(RecorderStore& store, QWidget* parent = nullptr);

    void refresh();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    RecorderStore& _store;
    PermissionRow* _screen;
    PermissionRow* _mic;
    QLabel* _heading;
    QLabel* _intro;
    QWidget* _almostThere;
    QLabel* _explanation;
    QWidget* _steps;
    QLabel* _error;
};

}  // namespace brimloft::recorder_views
