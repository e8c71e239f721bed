/*
 * Wraps the task in a coroutine that swallows any std::exception, then lets QCoro run it to its
 * end, tied to `context`.
 */
#include "recording/start_detached.h"

namespace brimloft::recorder_views {

void startDetached(QObject* context, QCoro::Task<void> task) {
    QCoro::connect(
        [](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (const std::exception&) {
            }
        }(std::move(task)),
        context, [] {});
}

}  // namespace brimloft::recorder_views
