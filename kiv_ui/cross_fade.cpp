#include "kiv_ui/cross_fade.h"

#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
#include <QWidget>

#include "kiv_ui/appearance_watcher.h"
#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {
namespace {

class FadeOverlay : public QWidget {
  public:
    FadeOverlay(QWidget* window, QPixmap snapshot)
        : QWidget(window), _snapshot(std::move(snapshot)) {
        setObjectName("kivCrossFade");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
    }
    void setOpacity(double opacity) {
        _opacity = opacity;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(_opacity);
        painter.drawPixmap(0, 0, _snapshot);
    }

  private:
    QPixmap _snapshot;
    double _opacity = 1.0;
};

}  // namespace

void crossFade(QWidget* window, std::chrono::milliseconds duration) {
    if (window == nullptr || !window->isVisible() || duration.count() <= 0) {
        return;
    }
    auto* overlay = new FadeOverlay(window, window->grab());  // owned by the window
    overlay->show();
    overlay->raise();
    auto* animation = new QVariantAnimation(overlay);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, overlay,
                     [overlay](const QVariant& value) { overlay->setOpacity(value.toDouble()); });
    QObject::connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    animation->start();
}

void followAppearance(AppearanceWatcher* watcher, ThemeScope* scope,
                      std::function<ThemeData(Brightness)> themeFor, bool animate) {
    if (scope->theme().brightness() != watcher->brightness()) {
        scope->setTheme(themeFor(watcher->brightness()));
    }
    QObject::connect(watcher, &AppearanceWatcher::brightnessChanged, scope,
                     [scope, themeFor = std::move(themeFor), animate](Brightness brightness) {
                         if (animate) {
                             if (auto* window = qobject_cast<QWidget*>(scope->parent())) {
                                 crossFade(window);
                             }
                         }
                         scope->setTheme(themeFor(brightness));
                     });
}

}  // namespace brimloft::kiv
