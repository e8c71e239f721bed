// Opening a screen over the current one, with the window surface of each (see window_sizes.h).
#pragma once

#include <QWidget>
#include <functional>

#include "app_core/window_sizes.h"

namespace brimloft {

class PageStack;

// Puts the window where the user left `surface` and asks for its size while `page` is pushed (the
// resize is not awaited); when the page closes, does the same for `returnTo` and then runs
// `afterClose`.
void openPage(PageStack& pages, MethodChannelCapture& capture, QWidget* page, Surface surface,
              Surface returnTo, std::function<void()> afterClose = {});

}  // namespace brimloft
