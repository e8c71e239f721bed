// A label that dresses itself from the theme each time the application style sheet has been
// applied to it (its first polish and every theme switch): the sheet resets fonts and colours
// set any other way.
#pragma once

#include <QEvent>
#include <QLabel>
#include <functional>

#include "kiv_ui/theme_scope.h"

namespace brimloft::kiv {

class ThemedLabel : public QLabel {
  public:
    using Dress = std::function<void(ThemedLabel&, const ThemeData&)>;
    ThemedLabel(const QString& text, const char* name, Dress dress)
        : QLabel(text), _dress(std::move(dress)) {
        setObjectName(name);
        setTextFormat(Qt::PlainText);
    }
    void setTextColour(const QColor& colour) {
        QPalette tinted = palette();
        tinted.setColor(QPalette::WindowText, colour);
        setPalette(tinted);
    }

  protected:
    bool event(QEvent* event) override {
        const bool handled = QLabel::event(event);
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
            _dress(*this, ThemeScope::of(this));
        }
        return handled;
    }

  private:
    Dress _dress;
};

}  // namespace brimloft::kiv
