// Serves "cameraOverlay". On X11: a frameless, always-on-top square showing the camera, which the
// user can drag anywhere; being an ordinary window on screen, display recordings pick it up. On
// Wayland, where a window can neither keep itself on top nor choose its place, the camera's
// pictures go to the take instead, which draws them at the chosen corner. UI thread.
#pragma once

#include <QCamera>
#include <QMediaCaptureSession>
#include <QPoint>
#include <QVideoSink>
#include <QWidget>
#include <memory>
#include <optional>

#include "channel/channel_value.h"

class QVideoWidget;

namespace brimloft::host {

class CameraInset;
class MethodRegistry;

class CameraSquare : public QWidget {
  public:
    explicit CameraSquare(const QCameraDevice& device);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QCamera _camera;
    QMediaCaptureSession _session;
    QVideoWidget* _view;
    std::optional<QPoint> _grip;  // where in the square the drag started
};

// The camera's pictures handed to a take's CameraInset as they come.
class CameraFeed {
  public:
    CameraFeed(const QCameraDevice& device, std::shared_ptr<CameraInset> inset);
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

  private:
    std::shared_ptr<CameraInset> _inset;
    QCamera _camera;
    QMediaCaptureSession _session;
    QVideoSink _sink;
};

class CameraOverlay {
  public:
    // On Wayland the camera's pictures go to `inset`.
    explicit CameraOverlay(std::shared_ptr<CameraInset> inset) : _inset(std::move(inset)) {}

    void registerMethods(MethodRegistry& registry);

    // { "on": bool }. Throws MethodCallError when "on" is true and there is no camera.
    ChannelValue setVisible(const ChannelValue& arguments);
    bool visible() const { return _square != nullptr || _feed != nullptr; }

  private:
    std::shared_ptr<CameraInset> _inset;
    std::unique_ptr<CameraSquare> _square;
    std::unique_ptr<CameraFeed> _feed;
};

}  // namespace brimloft::host
