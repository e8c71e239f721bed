#include "host/player/player_view.h"

#include <mpv/render_gl.h>

#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QWheelEvent>
#include <functional>
#include <utility>

#include "host/mailbox.h"
#include "host/player/mpv_handles.h"
#include "host/player/player_service.h"

namespace brimloft::host {
namespace {

// A surface that mpv tells, on the UI thread, that it has something new to draw.
class MpvSurface {
  public:
    virtual void mpvUpdated() = 0;

  protected:
    ~MpvSurface() = default;
};

// What mpv's render-update callback sees: it runs on mpv's threads, so it only posts the news to
// the surface on the UI thread, through a mailbox that drops it once the surface is detached.
struct UpdateTarget {
    Mailbox::Address mailbox;
    MpvSurface* surface = nullptr;

    static void call(void* data) {
        const auto* target = static_cast<const UpdateTarget*>(data);
        MpvSurface* surface = target->surface;
        target->mailbox.post([surface] { surface->mpvUpdated(); });
    }
};

// One render context on the player's current core, with its update callback; it is dropped when
// the core closes and made again for the next one.
class RenderLink {
  public:
    RenderLink(PlayerService& player, MpvSurface& surface)
        : _player(&player),
          _mailbox(std::make_unique<Mailbox>()),
          _target{_mailbox->address(), &surface} {}
    ~RenderLink() { reset(); }
    RenderLink(const RenderLink&) = delete;
    RenderLink& operator=(const RenderLink&) = delete;

    mpv_render_context* get() const { return _context.get(); }
    bool failed() const { return _failed; }

    // Makes the context on `core` with `params` (API type first); false when mpv refuses.
    bool create(MpvCore& core, mpv_render_param* params, const QColor& background) {
        mpv_render_context* context = nullptr;
        if (mpv_render_context_create(&context, core.handle(), params) < 0) {
            _failed = true;
            return false;
        }
        _context.reset(context);
        mpv_render_context_set_update_callback(context, &UpdateTarget::call, &_target);
        if (_player) {
            _player->attachRenderer();
        }
        // The bars around a movie of another shape take the view's colour.
        const std::string colour = background.name(QColor::HexRgb).toStdString();
        mpv_set_property_string(core.handle(), "background", colour.c_str());
        return true;
    }

    void reset() {
        if (_context) {
            if (_player) {
                _player->detachRenderer();
            }
            mpv_render_context_set_update_callback(_context.get(), nullptr, nullptr);
            _context.reset();
        }
    }

    // News from mpv that comes afterwards is dropped: for a surface being destroyed.
    void detach() { _mailbox.reset(); }

  private:
    QPointer<PlayerService> _player;
    std::unique_ptr<Mailbox> _mailbox;
    UpdateTarget _target;  // mpv's callback holds its address while the context lives
    MpvRenderContext _context;
    bool _failed = false;
};

void* glAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context == nullptr ? nullptr : reinterpret_cast<void*>(context->getProcAddress(name));
}

class GlSurface : public QOpenGLWidget, public MpvSurface {
  public:
    GlSurface(PlayerService& player, QColor background, std::function<void()> drawn,
              std::function<void()> failed, QWidget* parent)
        : QOpenGLWidget(parent),
          _player(&player),
          _background(std::move(background)),
          _drawn(std::move(drawn)),
          _failed(std::move(failed)),
          _link(player, *this) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The picture stays in the framebuffer between paints: a paint without a new frame from
        // mpv leaves it as it is.
        setUpdateBehavior(QOpenGLWidget::PartialUpdate);
        // The render context is made before the core loads anything, so that mpv finds it when
        // it sets up the picture.
        connect(&player, &PlayerService::coreStarted, this, [this] {
            if (isValid()) {
                makeCurrent();
                link();
                doneCurrent();
            }
            update();
        });
        connect(&player, &PlayerService::coreClosing, this, [this] {
            makeCurrent();
            _link.reset();
            doneCurrent();
            update();
        });
    }
    ~GlSurface() override {
        _link.detach();
        makeCurrent();
        _link.reset();
        doneCurrent();
    }

    // A new frame is drawn into the framebuffer at once, so mpv, which waits for it, goes on
    // without waiting for the window's next repaint; the repaint then only shows it.
    void mpvUpdated() override {
        if (_link.get() == nullptr || !isValid()) {
            update();
            return;
        }
        makeCurrent();
        const bool drawn = draw(false);
        doneCurrent();
        if (drawn) {
            update();
        }
    }

  protected:
    void resizeGL(int, int) override { _redraw = true; }

    void initializeGL() override { link(); }

    void paintGL() override {
        link();
        if (_link.get() == nullptr) {
            QOpenGLFunctions* gl = context()->functions();
            gl->glClearColor(_background.redF(), _background.greenF(), _background.blueF(), 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        draw(std::exchange(_redraw, false));
    }

  private:
    // Makes the render context on the player's core when there is one and none yet. The GL
    // context must be current.
    void link() {
        if (_link.get() != nullptr || currentCore() == nullptr || _link.failed()) {
            return;
        }
        mpv_opengl_init_params gl{&glAddress, nullptr};
        char api[] = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (!_link.create(*currentCore(), params, _background)) {
            QTimer::singleShot(0, this, _failed);
        }
        _redraw = true;
    }

    // Renders mpv's picture into the framebuffer when mpv has a new one or `always`; true when
    // it did. The GL context must be current.
    bool draw(bool always) {
        const bool fresh = (mpv_render_context_update(_link.get()) & MPV_RENDER_UPDATE_FRAME) != 0;
        if (!fresh && !always) {
            return false;
        }
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()),
                           static_cast<int>(width() * ratio), static_cast<int>(height() * ratio),
                           0};
        int flip = 1;
        // The UI thread never waits inside mpv for a frame's display time.
        int block = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(_link.get(), params);
        if (fresh) {
            _drawn();
        }
        return true;
    }

    MpvCore* currentCore() const { return _player ? _player->core() : nullptr; }

    QPointer<PlayerService> _player;  // the view may outlive the player at shutdown
    QColor _background;
    std::function<void()> _drawn;
    std::function<void()> _failed;
    RenderLink _link;
    bool _redraw = true;  // the framebuffer lost the picture (new size, new render context)
};

// mpv's own software renderer into an image, drawn with QPainter: slower, but needs no GPU.
class SoftwareSurface : public QWidget, public MpvSurface {
  public:
    SoftwareSurface(PlayerService& player, QColor background, std::function<void()> drawn,
                    QWidget* parent)
        : QWidget(parent),
          _player(&player),
          _background(std::move(background)),
          _drawn(std::move(drawn)),
          _link(player, *this) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&player, &PlayerService::coreStarted, this, [this] {
            link();
            update();
        });
        connect(&player, &PlayerService::coreClosing, this, [this] {
            _link.reset();
            update();
        });
    }
    ~SoftwareSurface() override {
        _link.detach();
        _link.reset();
    }

    void mpvUpdated() override { update(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        link();
        if (_link.get() == nullptr) {
            painter.fillRect(rect(), _background);
            return;
        }
        // mpv's software renderer fills bars black, so it draws only the picture's own rectangle
        // and the bars are painted here.
        painter.fillRect(rect(), _background);
        const QSize picture = _player->pictureSize();
        if (picture.isEmpty()) {
            return;
        }
        const bool fresh = (mpv_render_context_update(_link.get()) & MPV_RENDER_UPDATE_FRAME) != 0;
        const QSize fitted = picture.scaled(size(), Qt::KeepAspectRatio);
        const QPoint corner((width() - fitted.width()) / 2, (height() - fitted.height()) / 2);
        const qreal ratio = devicePixelRatioF();
        QImage image(static_cast<int>(fitted.width() * ratio),
                     static_cast<int>(fitted.height() * ratio), QImage::Format_RGB32);
        if (image.isNull()) {
            return;
        }
        image.setDevicePixelRatio(ratio);
        int size[2] = {image.width(), image.height()};
        char format[] = "bgr0";  // QImage::Format_RGB32's byte order on a little-endian machine
        std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
        int block = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                     {MPV_RENDER_PARAM_SW_SIZE, size},
                                     {MPV_RENDER_PARAM_SW_FORMAT, format},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                     {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_render(_link.get(), params) < 0) {
            return;
        }
        painter.drawImage(corner, image);
        if (fresh) {
            _drawn();
        }
    }

  private:
    void link() {
        if (_link.get() != nullptr || currentCore() == nullptr || _link.failed()) {
            return;
        }
        char api[] = MPV_RENDER_API_TYPE_SW;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, api},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        _link.create(*currentCore(), params, _background);
    }

    MpvCore* currentCore() const { return _player ? _player->core() : nullptr; }

    QPointer<PlayerService> _player;  // the view may outlive the player at shutdown
    QColor _background;
    std::function<void()> _drawn;
    RenderLink _link;
};

// Whether this display can give an OpenGL context at all (Xvfb with Mesa's llvmpipe can).
bool openGlAvailable() {
    QOpenGLContext context;
    if (!context.create()) {
        return false;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    const bool current = context.makeCurrent(&surface);
    if (current) {
        context.doneCurrent();
    }
    return current;
}

}  // namespace

PlayerView::PlayerView(PlayerService& player, QColor background, Renderer renderer, QWidget* parent)
    : QWidget(parent), _player(&player), _background(std::move(background)), _renderer(renderer) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, _background);
    setPalette(colours);
    _layout = new QStackedLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    if (_renderer == Renderer::automatic) {
        _renderer = openGlAvailable() ? Renderer::openGl : Renderer::software;
    }
    if (_renderer == Renderer::openGl) {
        _surface = new GlSurface(
            player, _background, [this] { emit frameDrawn(); }, [this] { useSoftware(); }, this);
        _layout->addWidget(_surface);
    } else {
        useSoftware();
    }
}

PlayerView::~PlayerView() = default;

void PlayerView::useSoftware() {
    if (_surface != nullptr) {
        _layout->removeWidget(_surface);
        _surface->deleteLater();
        _surface = nullptr;
    }
    _renderer = Renderer::software;
    if (_player == nullptr) {
        return;
    }
    _surface = new SoftwareSurface(
        *_player, _background, [this] { emit frameDrawn(); }, this);
    _layout->addWidget(_surface);
}

QImage PlayerView::grabPicture() {
    if (_surface == nullptr) {
        return {};
    }
    if (auto* gl = dynamic_cast<QOpenGLWidget*>(_surface)) {
        return gl->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    return _surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void PlayerView::redraw() {
    if (_surface != nullptr) {
        _surface->update();
    }
}

// The view is opaque to the pointer: nothing under it, and nothing in mpv, sees a click or wheel.
void PlayerView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void PlayerView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void PlayerView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void PlayerView::wheelEvent(QWheelEvent* event) {
    event->accept();
}

std::unique_ptr<PlayerView> createPlayerView(PlayerService& player, QColor background,
                                             QWidget* parent) {
    return std::make_unique<PlayerView>(player, std::move(background),
                                        PlayerView::Renderer::automatic, parent);
}

}  // namespace brimloft::host
