#include "app_shell/navigation.h"

#include "app_shell/page_stack.h"

namespace brimloft {

void openPage(PageStack& pages, MethodChannelCapture& capture, QWidget* page, Surface surface,
              Surface returnTo, std::function<void()> afterClose) {
    resizeFor(capture, surface);
    pages.push(page, [&capture, returnTo, afterClose = std::move(afterClose)] {
        resizeFor(capture, returnTo);
        if (afterClose) {
            afterClose();
        }
    });
}

}  // namespace brimloft
