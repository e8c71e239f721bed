/*
 * LevelMeter draws a level on a rounded track from -60 dBFS to 0, with a bar for the peak and a
 * thin tick for the held peak. SoundDeviceRow puts a device combo box beside such a meter. Its set
 * method rebuilds the list only when the devices change, selects the chosen id, and stores the
 * callback. While set runs, _filling makes the combo box's change signal be ignored, so only a
 * choice the user makes reaches the callback.
 */
#include "recording/ui/sound_device_row.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

#include "kiv_ui/theme_scope.h"

namespace brimloft::recorder_views {

namespace {

constexpr double kFloorDb = -60.0;

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

// -30 dB gives (−30 + 60) / 60 = 0.5; -60 or quieter gives 0 and anything above 0 gives 1. The
// starting -100 maps to 0, so nothing is drawn.
double LevelMeter::fraction(double db) {
    return std::clamp((db - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

void LevelMeter::setLevel(double peakDb, double holdDb) {
    // An unchanged level skips the repaint.
    if (peakDb == _peakDb && holdDb == _holdDb) {
        return;
    }
    _peakDb = peakDb;
    _holdDb = holdDb;
    update();
}

void LevelMeter::paintEvent(QPaintEvent*) {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    painter.setBrush(theme.color(theme.scheme.surfaceContainerHighest));
    painter.drawRoundedRect(track, radius, radius);
    const double peak = fraction(_peakDb) * track.width();
    if (peak > 0) {
        painter.setBrush(theme.color(theme.scheme.primary));
        // The bar is never narrower than the track is high, so a faint level still shows a round
        // cap: on a 72 × 6 track, -59 dB gives 1.2 px and is drawn 6 px wide.
        painter.drawRoundedRect(QRectF(0, 0, std::max(peak, track.height()), track.height()),
                                radius, radius);
    }
    const double hold = fraction(_holdDb) * track.width();
    if (hold > 0) {
        painter.setBrush(theme.color(theme.scheme.onSurface));
        // A 2 px tick ending at the hold position, kept inside the track: 0 dB on 72 px puts it at
        // 70.
        painter.drawRect(QRectF(std::clamp(hold - 2, 0.0, track.width() - 2), 0, 2, track.height()));
    }
}

SoundDeviceRow::SoundDeviceRow(const char* objectName, QWidget* parent)
    : QWidget(parent), _choice(new QComboBox), _meter(new LevelMeter) {
    setObjectName(objectName);
    _choice->setObjectName("deviceChoice");
    _meter->setObjectName("levelMeter");
    // Long descriptions ("Built-in Audio Analog Stereo") shrink rather than widen the palette.
    _choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _choice->setMinimumContentsLength(8);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 4);
    line->setSpacing(10);
    line->addWidget(_choice, 1);
    line->addWidget(_meter, 0, Qt::AlignVCenter);
    connect(_choice, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 comes when the list is cleared; it and every index set during _filling
        // reach no callback.
        if (!_filling && _choose && index >= 0) {
            _choose(_choice->itemData(index).toString().toStdString());
        }
    });
}

void SoundDeviceRow::set(const std::vector<SoundDeviceChoice>& devices, const std::string& chosen,
                         std::function<void(std::string id)> choose) {
    _choose = std::move(choose);
    _filling = true;
    // The palette refreshes every second during a take: an unchanged list keeps an open popup.
    if (_listed != devices || _choice->count() == 0) {
        _listed = devices;
        _choice->clear();
        // "Default" carries an empty id, so an empty `chosen` selects it.
        _choice->addItem("Default", QString());
        for (const SoundDeviceChoice& device : devices) {
            _choice->addItem(QString::fromStdString(device.label),
                             QString::fromStdString(device.id));
        }
    }
    // findData gives -1 for an id no longer listed, and max falls back to "Default" at index 0.
    _choice->setCurrentIndex(std::max(0, _choice->findData(QString::fromStdString(chosen))));
    // With no callback the combo box shows the choice but is disabled.
    _choice->setEnabled(static_cast<bool>(_choose));
    _filling = false;
}

}  // namespace brimloft::recorder_views
