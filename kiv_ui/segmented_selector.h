// A Material 3 segmented button for choosing one of a few values: a stadium-shaped row of
// equal segments, the chosen one filled and marked with a check.
#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>

namespace brimloft::kiv {

class SegmentedSelector : public QWidget {
    Q_OBJECT
  public:
    explicit SegmentedSelector(QWidget* parent = nullptr);
    explicit SegmentedSelector(const QStringList& labels, QWidget* parent = nullptr);

    void setSegments(const QStringList& labels);
    int count() const { return static_cast<int>(_labels.size()); }
    QString label(int index) const { return _labels.value(index); }

    // -1 when no segment is selected (a value none of the segments offers).
    int selectedIndex() const { return _selected; }
    // Shows the selection without emitting segmentChosen.
    void setSelectedIndex(int index);

    void setSegmentEnabled(int index, bool enabled);
    bool isSegmentEnabled(int index) const;

    // The check mark before the selected label (on by default).
    void setShowSelectedIcon(bool show);
    bool showsSelectedIcon() const { return _showSelectedIcon; }

    QRect segmentRect(int index) const;
    int segmentAt(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    // The user chose an enabled segment other than the selected one; it is now selected.
    void segmentChosen(int index);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    bool _canChoose(int index) const;
    void _choose(int index);
    double _segmentWidth() const;

    QStringList _labels;
    QVector<bool> _enabled;
    int _selected = -1;
    int _hovered = -1;
    int _pressed = -1;
    bool _showSelectedIcon = true;
    bool _keyboardFocus = false;
};

}  // namespace brimloft::kiv
