// The native view "brimloft/player-view": draws the player's current picture through mpv's render
// API, with OpenGL where a context can be had and mpv's software renderer otherwise, keeping the
// movie's aspect ratio with bars in a given colour. It takes every pointer event over its area
// and hands none to mpv.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "host/player/player_service.h"

class QStackedLayout;

namespace brimloft::host {

class PlayerView : public QWidget {
    Q_OBJECT

  public:
    enum class Renderer { automatic, openGl, software };

    PlayerView(PlayerService& player, QColor background, Renderer renderer = Renderer::automatic,
               QWidget* parent = nullptr);
    ~PlayerView() override;

    // Which renderer draws now (automatic resolves to one of the others).
    Renderer renderer() const { return _renderer; }

    // The picture as the view draws it, at the view's size in device pixels.
    QImage grabPicture();
    // Draws the current picture again on the next turn of the event loop.
    void redraw();

  signals:
    // A new picture from mpv was drawn (not a repeat of the last one).
    void frameDrawn();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void useSoftware();

    QPointer<PlayerService> _player;
    QColor _background;
    Renderer _renderer;
    QStackedLayout* _layout = nullptr;
    QWidget* _surface = nullptr;
};

// What the application calls to embed "brimloft/player-view" for `player`.
std::unique_ptr<PlayerView> createPlayerView(PlayerService& player, QColor background,
                                             QWidget* parent = nullptr);

}  // namespace brimloft::host
