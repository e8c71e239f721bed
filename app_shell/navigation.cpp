/*
 * openPage enters the new surface and starts the resize without awaiting it. The pushed page's
 * close callback re-enters returnTo and then runs afterClose.
 */
#include "app_shell/navigation.h"

#include "app_shell/page_stack.h"

namespace brimloft {

void openPage(PageStack& pages, MethodChannelCapture& capture, QWidget* page, Surface surface,
              Surface returnTo, std::function<void()> afterClose) {
    resizeFor(capture, pages.enterSurface(surface));
    // pages and capture are captured by reference, so both must outlive the pushed page.
    pages.push(page, [&pages, &capture, returnTo, afterClose = std::move(afterClose)] {
        resizeFor(capture, pages.enterSurface(returnTo));
        if (afterClose) {
            afterClose();
        }
    });
}

}  // namespace brimloft
