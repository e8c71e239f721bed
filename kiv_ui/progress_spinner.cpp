/*
 * Animates the spinner by repainting every 16 ms while it is shown. Each frame is worked out only
 * from the time elapsed since the last show, so nothing advances between frames. Theme tokens fill
 * in any diameter or stroke left at zero or below, and any colour left invalid. The timer runs
 * only between showEvent and hideEvent, and the clock restarts on each show, so the arc starts
 * over every time.
 */
#include "kiv_ui/progress_spinner.h"

#include <QPainter>
#include <cmath>
#include <numbers>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

constexpr double kTurnMs = 1568;     // one full turn of the whole
constexpr double kBreatheMs = 1333;  // one grow-and-shrink of the arc
// The sweep never drops below 10 degrees, so some arc always shows.
constexpr double kMinSweep = 10;     // degrees
constexpr double kMaxSweep = 270;

}  // namespace

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // 16 ms gives about 60 repaints a second. The timer only schedules updates, and paintEvent
    // reads the clock.
    _timer.setInterval(16);
    // qOverload picks the argument-less update(), since QWidget::update is overloaded.
    connect(&_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void ProgressSpinner::setDiameter(double diameter) {
    _diameter = diameter;
    updateGeometry();
    update();
}

void ProgressSpinner::setStrokeWidth(double width) {
    _stroke = width;
    update();
}

void ProgressSpinner::setColor(const QColor& color) {
    _color = color;
    update();
}

double ProgressSpinner::_effectiveDiameter() const {
    return _diameter > 0 ? _diameter : ThemeScope::of(this).progress.size;
}

QSize ProgressSpinner::sizeHint() const {
    // Rounded up, so a diameter of 36.5 yields a 37 × 37 hint.
    const int side = static_cast<int>(std::ceil(_effectiveDiameter()));
    return QSize(side, side);
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    _clock.start();
    _timer.start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    _timer.stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    const ProgressTokens& tokens = ThemeScope::of(this).progress;
    // Clamped to the smaller side, so a widget laid out smaller than its hint still draws a whole
    // circle.
    const double diameter = std::min<double>(_effectiveDiameter(), std::min(width(), height()));
    const double stroke = _stroke > 0 ? _stroke : tokens.strokeWidth;
    const QColor color = _color.isValid() ? _color : tokens.color;
    // Before the first show the clock is invalid, and the frame is drawn as at time zero.
    const double elapsed = _clock.isValid() ? static_cast<double>(_clock.elapsed()) : 0.0;

    // The arc's length breathes between a short and a long sweep while the whole turns.
    const double phase = std::fmod(elapsed, kBreatheMs) / kBreatheMs;
    // Raised cosine: 0 at phase 0, 1 at phase 0.5 and 0 again at 1, so the sweep goes 10 → 270 →
    // 10 degrees without jumps.
    const double breathe = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase);
    const double sweep = kMinSweep + (kMaxSweep - kMinSweep) * breathe;
    // Adds one extra revolution per breath to the steady turn. At 666.5 ms the phase is 0.5 and
    // the turn 0.425, so start = 153 + 180 = 333 degrees.
    const double start = std::fmod(elapsed, kTurnMs) / kTurnMs * 360.0 + phase * 360.0;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the stroke, since the pen is centred on the path; this keeps the drawn ring
    // within the diameter.
    const QRectF box((width() - diameter) / 2 + stroke / 2, (height() - diameter) / 2 + stroke / 2,
                     diameter - stroke, diameter - stroke);
    if (tokens.track.isValid()) {
        painter.setPen(QPen(tokens.track, stroke));
        painter.drawEllipse(box);
    }
    painter.setPen(
        QPen(isEnabled() ? color : faded(color, 0.38), stroke, Qt::SolidLine, Qt::FlatCap));
    // QPainter counts angles anticlockwise from three o'clock in sixteenths of a degree.
    painter.drawArc(box, static_cast<int>(-start * 16), static_cast<int>(-sweep * 16));
}

}  // namespace brimloft::kiv
