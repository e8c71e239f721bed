// Serves "cameraOverlay": a frameless, always-on-top square showing the camera, which the user can
// drag anywhere; being an ordinary window on screen, display recordings pick it up. UI thread.
#pragma once

#include <QCamera>
#include <QMediaCaptureSession>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>

#include "channel/channel_value.h"

class QVideoWidget;

namespace brimloft::host {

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

class CameraOverlay {
  public:
    void registerMethods(MethodRegistry& registry);

    // { "on": bool }. Throws MethodCallError when "on" is true and there is no camera.
    ChannelValue setVisible(const ChannelValue& arguments);
    bool visible() const { return _square != nullptr; }

  private:
    std::unique_ptr<CameraSquare> _square;
};

}  // namespace brimloft::host
