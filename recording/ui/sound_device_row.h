// The line under a sound switch of the palette: which device it records ("Default" first, then
// the sound server's devices by their descriptions) and a level meter of that device. UI thread.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "host_client/capture_channel.h"

class QComboBox;

namespace brimloft::recorder_views {

// The peak as a bar from -60 dBFS to 0, and the held peak as a tick.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    explicit LevelMeter(QWidget* parent = nullptr);

    void setLevel(double peakDb, double holdDb);
    double peakDb() const { return _peakDb; }
    double holdDb() const { return _holdDb; }
    // Where a level falls on the meter, 0 (-60 dBFS or quieter) to 1 (full scale).
    static double fraction(double db);

    QSize sizeHint() const override { return {72, 6}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double _peakDb = -100;
    double _holdDb = -100;
};

class SoundDeviceRow : public QWidget {
    Q_OBJECT
  public:
    explicit SoundDeviceRow(const char* objectName, QWidget* parent = nullptr);

    // Lists the devices with `chosen` selected (empty: "Default"); choosing calls `choose`, and
    // without it (during a take) the choice is shown but cannot change.
    void set(const std::vector<SoundDeviceChoice>& devices, const std::string& chosen,
             std::function<void(std::string id)> choose);
    LevelMeter* meter() const { return _meter; }
    QComboBox* choice() const { return _choice; }

  private:
    QComboBox* _choice;
    LevelMeter* _meter;
    std::function<void(std::string)> _choose;
    std::vector<SoundDeviceChoice> _listed;  // what the list holds, to rebuild it only on change
    bool _filling = false;  // the list is being rebuilt: no choice is the user's
};

}  // namespace brimloft::recorder_views
