// Theme changes that blend instead of jump: a picture of the window as it looks now, laid over
// it and faded out while the new look shows through.
#pragma once

#include <chrono>
#include <functional>

#include "kiv_ui/tokens.h"

class QWidget;

namespace brimloft::kiv {

class AppearanceWatcher;
class ThemeScope;

// Covers the window with a snapshot of itself that fades out over the duration; make the change
// right after calling it. The overlay lets the mouse through and removes itself at the end.
void crossFade(QWidget* window,
               std::chrono::milliseconds duration = std::chrono::milliseconds(200));

// Keeps the scope's theme in step with the desktop: on each change of brightness the window
// cross-fades (when `animate`) into themeFor(brightness). Also applies the current brightness
// at once, without a fade.
void followAppearance(AppearanceWatcher* watcher, ThemeScope* scope,
                      std::function<ThemeData(Brightness)> themeFor, bool animate = true);

}  // namespace brimloft::kiv
