#include "kiv_ui/start_detached.h"

#include <exception>

namespace brimloft::kiv {

void startDetached(QCoro::Task<void> task) {
    // The wrapper's own task is dropped at once; a dropped task runs on and frees itself at its
    // end.
    [](QCoro::Task<void> inner) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception&) {
        }
    }(std::move(task));
}

}  // namespace brimloft::kiv
