// The countdown before a take: a large number in a disc at the middle of the screen, one less each
// second, gone before the take asks for its first picture so that it is never recorded. Escape
// cancels it, in this window or any other of Brimloft's, as the record hotkey does.
#pragma once

#include <QWidget>

namespace brimloft {

class RecorderStore;

class CountdownOverlay : public QWidget {
    Q_OBJECT
  public:
    // A window of its own, shown while the store counts down; `parent` owns it.
    explicit CountdownOverlay(RecorderStore& store, QWidget* parent = nullptr);
    ~CountdownOverlay() override;

    // The diameter of the disc, in device-independent pixels.
    static constexpr int kDiameter = 220;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _refresh();
    // Takes the window off the screen and waits until the X server has done so, so that a grab
    // that follows does not see it.
    void _hideNow();

    RecorderStore& _store;
    int _shown = 0;  // the number drawn
};

}  // namespace brimloft
