/*
 * Shows the default camera either as a draggable, always-on-top square window or, on Wayland, as
 * pictures pushed into the shared CameraInset. setVisible picks the path each time it turns the
 * camera on and keeps at most one of the two objects alive. Turning it off destroys both; for the
 * feed, this also clears the inset's picture.
 */
#include "host/camera_overlay.h"

#include <QCameraDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "base/display_server.h"
#include "channel/method_channel.h"
#include "contracts/capture_contract.h"
#include "host/arguments.h"
#include "host/method_registry.h"
#include "host/recorder/camera_inset.h"

namespace brimloft::host {

using namespace contract::capture;

namespace {
// The square's side in pixels, and its gap from the edges of the screen's available area.
constexpr int kSide = 220;
constexpr int kMargin = 32;
}  // namespace

CameraSquare::CameraSquare(const QCameraDevice& device)
    : _camera(device), _view(new QVideoWidget(this)) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setWindowTitle("Brimloft camera");
    setFixedSize(kSide, kSide);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
    _view->setAspectRatioMode(Qt::KeepAspectRatioByExpanding);
    // The video widget takes the mouse; dragging it moves the whole square.
    _view->installEventFilter(this);
    _session.setCamera(&_camera);
    _session.setVideoOutput(_view);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Places the square at the bottom-right of the primary screen's free area, kMargin in. On
        // a 1920-wide screen starting at 0, right() is 1919, so x is 1919 - 220 - 32 = 1667. With
        // no primary screen the square keeps its default position.
        move(area.right() - kSide - kMargin, area.bottom() - kSide - kMargin);
    }
    _camera.start();
}

bool CameraSquare::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _view) {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                auto* press = static_cast<QMouseEvent*>(event);
                if (press->button() == Qt::LeftButton) {
                    // The grip is the press point relative to the frame, so each move keeps that
                    // point under the cursor. A press at global (1700, 900) with the frame at
                    // (1667, 828) stores (33, 72).
                    _grip = press->globalPosition().toPoint() - frameGeometry().topLeft();
                    // Consumed, so the video widget does not act on the press as well.
                    return true;
                }
                break;
            }
            case QEvent::MouseMove:
                if (_grip) {
                    move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *_grip);
                    return true;
                }
                break;
            case QEvent::MouseButtonRelease:
                // Any button's release ends the drag. The event is not consumed, so the widget
                // still receives it.
                _grip.reset();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

CameraFeed::CameraFeed(const QCameraDevice& device, std::shared_ptr<CameraInset> inset)
    : _inset(std::move(inset)), _camera(device) {
    _session.setCamera(&_camera);
    _session.setVideoSink(&_sink);
    // The lambda holds its own share of the inset, and the sink is the connection's context. Each
    // changed frame is converted with toImage and handed over as it comes.
    QObject::connect(&_sink, &QVideoSink::videoFrameChanged, &_sink,
                     [inset = _inset](const QVideoFrame& frame) { inset->setPicture(frame.toImage()); });
    _camera.start();
}

CameraFeed::~CameraFeed() {
    // Leaves the inset with no camera picture once the feed is gone.
    _inset->setPicture(QImage());
}

void CameraOverlay::registerMethods(MethodRegistry& registry) {
    registry.add(method::kCameraOverlay, answerAtOnce([this](const ChannelValue& arguments) {
                     return setVisible(arguments);
                 }));
}

ChannelValue CameraOverlay::setVisible(const ChannelValue& arguments) {
    const bool on = Arguments(arguments, method::kCameraOverlay).boolean(key::kOn);
    if (!on) {
        // Resets whichever of the two is live; both are already null when nothing was shown.
        _square.reset();
        _feed.reset();
        return {};
    }
    // A second "on" while shown keeps the current camera instead of opening it again.
    if (visible()) {
        return {};
    }
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        throw MethodCallError("there is no camera");
    }
    // On Wayland no window is made; the feed writes into the inset that CaptureHost also hands to
    // the recorder.
    if (displayServer() == DisplayServer::wayland) {
        _feed = std::make_unique<CameraFeed>(device, _inset);
        return {};
    }
    _square = std::make_unique<CameraSquare>(device);
    _square->show();
    return {};
}

}  // namespace brimloft::host
