/*
 * Draws the switch in a fixed 52 × 32 design space, centred in the widget and scaled by _scale.
 * _position, from 0 (off) to 1 (on), sets the thumb's place, size and enabled colour. A user flip
 * goes through nextCheckState, which starts a 150 ms animation of _position. checkStateSet stops
 * any running animation and sets _position straight to the current state. Track, outline and thumb
 * colours come from the theme tokens by checked and enabled state, and a round state layer marks
 * hover, press or keyboard focus.
 */
#include "kiv_ui/switch.h"

#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "kiv_ui/painting.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

// Material 3 switch geometry at scale 1.
constexpr double kTrackWidth = 52;
constexpr double kTrackHeight = 32;
constexpr double kOutlineWidth = 2;
constexpr double kThumbOff = 16;
constexpr double kThumbOn = 24;
constexpr double kThumbPressed = 28;
constexpr double kStateLayer = 40;
constexpr int kTravelMs = 150;

QColor lerp(const QColor& from, const QColor& to, double t) {
    // t = 0 gives from and t = 1 gives to, each channel mixed on its own: halfway between alpha
    // 0.2 and 1.0 is 0.6.
    const auto mix = [t](double a, double b) { return a + (b - a) * t; };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

}  // namespace

Switch::Switch(QWidget* parent) : QAbstractButton(parent), _animation(new QVariantAnimation(this)) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation->setDuration(kTravelMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step only writes _position and repaints, and paintEvent reads _position.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _position = value.toDouble();
        update();
    });
}

void Switch::setScale(double scale) {
    // Zero or negative falls back to scale 1.
    _scale = scale > 0 ? scale : 1.0;
    updateGeometry();
    update();
}

QSize Switch::sizeHint() const {
    // Rounded up: at scale 0.78 the track is 40.56 × 24.96, so the hint is 41 × 25.
    return QSize(static_cast<int>(std::ceil(kTrackWidth * _scale)),
                 static_cast<int>(std::ceil(kTrackHeight * _scale)));
}

bool Switch::hitButton(const QPoint& pos) const {
    // The whole widget rectangle counts as the button, including any margin around a scaled-down
    // track.
    return rect().contains(pos);
}

void Switch::changeEvent(QEvent* event) {
    if (isThemeChange(event)) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

void Switch::checkStateSet() {
    // A programmatic change jumps; only the user's flip travels.
    _animation->stop();
    _position = isChecked() ? 1.0 : 0.0;
    update();
}

void Switch::nextCheckState() {
    QAbstractButton::nextCheckState();
    _animateTo(isChecked() ? 1.0 : 0.0);
}

void Switch::focusInEvent(QFocusEvent* event) {
    // Tab, Backtab and shortcut focus all turn the focus layer on; a click that gives focus does
    // not.
    _keyboardFocus = event->reason() == Qt::TabFocusReason ||
                     event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void Switch::_animateTo(double position) {
    _animation->stop();
    // Starts from the current _position, so a reversal mid-travel continues from where the thumb
    // is.
    _animation->setStartValue(_position);
    _animation->setEndValue(position);
    _animation->start();
}

void Switch::paintEvent(QPaintEvent*) {
    const SwitchTokens& tokens = ThemeScope::of(this).switchTheme;
    const bool on = isChecked();
    const bool enabled = isEnabled();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centre the standard-sized drawing in the widget, then shrink it to the scale.
    painter.translate((width() - kTrackWidth * _scale) / 2.0,
                      (height() - kTrackHeight * _scale) / 2.0);
    painter.scale(_scale, _scale);

    const QRectF track(0, 0, kTrackWidth, kTrackHeight);
    const QColor trackColor = enabled ? (on ? tokens.trackOn : tokens.trackOff)
                                      : (on ? tokens.disabledTrackOn : tokens.disabledTrackOff);
    const QColor outline = enabled ? (on ? tokens.trackOutlineOn : tokens.trackOutlineOff)
                                   : (on ? QColor(Qt::transparent) : tokens.disabledOutline);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, kTrackHeight / 2, kTrackHeight / 2);
    painter.fillPath(trackPath, trackColor);
    if (outline.alpha() > 0) {
        // Inset by half the 2-unit stroke, so the outline stays within the track and its radius
        // still matches.
        const double half = kOutlineWidth / 2;
        painter.setPen(QPen(outline, kOutlineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(half, half, -half, -half), kTrackHeight / 2 - half,
                                kTrackHeight / 2 - half);
    }

    // The thumb centre slides from x 16 to x 36: a _position of 0.5 gives 16 + 20 × 0.5 = 26.
    const double centreX = kTrackHeight / 2 + (kTrackWidth - kTrackHeight) * _position;
    const QPointF centre(centreX, kTrackHeight / 2);
    const bool pressed = isDown();
    if (enabled && (underMouse() || pressed || (hasFocus() && _keyboardFocus))) {
        const QColor layerBase = on ? tokens.trackOn : tokens.thumbOff;
        // Keyboard focus without a press uses the hover opacity, 0.08.
        const double opacity = pressed ? kPressOpacity : kHoverOpacity;
        painter.setPen(Qt::NoPen);
        // An invalid base colour falls back to gray.
        painter.setBrush(faded(layerBase.isValid() ? layerBase : QColor(Qt::gray), opacity));
        painter.drawEllipse(centre, kStateLayer / 2, kStateLayer / 2);
    }
    const double diameter =
        pressed ? kThumbPressed : kThumbOff + (kThumbOn - kThumbOff) * _position;
    // An enabled thumb's colour blends with _position. A disabled one is chosen by checked state
    // alone, without blending.
    const QColor thumb = enabled ? lerp(tokens.thumbOff, tokens.thumbOn, _position)
                                 : (on ? tokens.disabledThumbOn : tokens.disabledThumbOff);
    painter.setPen(Qt::NoPen);
    painter.setBrush(thumb);
    painter.drawEllipse(centre, diameter / 2, diameter / 2);
}

}  // namespace brimloft::kiv
