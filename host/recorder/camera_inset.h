// The camera's picture drawn into a take's own frames at a corner of the movie. On Wayland no
// window may keep itself on top or choose its place, so a floating camera window could end up
// anywhere or under others; drawn by the host, the camera is in the take whatever the compositor
// does. The UI thread hands in the camera's newest picture; the take's video thread draws it.
// Thread-safe.
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brimloft::host {

class CameraInset {
  public:
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    // "topLeft", "topRight", "bottomLeft" or "bottomRight"; anything else is the bottom right.
    static Corner cornerNamed(const std::string& name);

    // The camera's newest picture, cropped to its centre square; a null image takes the camera
    // out of the picture.
    void setPicture(const QImage& picture);
    bool showing() const;

    // Draws the camera into `frame` (YUV 4:2:0): a square a fifth of the frame's shorter edge,
    // set in from `corner` by a seventh of its side. False when there is no camera to draw.
    bool drawInto(AVFrame& frame, Corner corner);

  private:
    mutable std::mutex _mutex;
    QImage _picture;          // square, or null
    std::uint64_t _version = 0;
    // The picture in the frame's colours at the size last drawn.
    std::uint64_t _drawnVersion = 0;
    int _drawnSide = 0;
    std::vector<std::uint8_t> _planes;
};

}  // namespace brimloft::host
