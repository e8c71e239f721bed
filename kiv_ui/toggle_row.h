// One switch row: a label, an optional second line, and a small switch at
// the right edge. A row without an action is disabled.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace brimloft::kiv {

class Switch;

class ToggleRow : public QWidget {
    Q_OBJECT
  public:
    using Action = std::function<void(bool value)>;

    explicit ToggleRow(const QString& label, QWidget* parent = nullptr);

    // Shows the state; the switch never flips on its own, only the store's next state moves it.
    void set(bool value, const QString& secondLine, Action action);

    bool value() const;
    Switch* toggle() const { return _switch; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void _restyle();

    QLabel* _label;
    QLabel* _secondLine;
    Switch* _switch;
    Action _action;
};

}  // namespace brimloft::kiv
