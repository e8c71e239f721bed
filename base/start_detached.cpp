#include "base/start_detached.h"

#include <QDebug>
#include <exception>
#include <optional>

namespace brimloft {

void startDetached(QCoro::Task<void> task, DetachedFailure onFailure) {
    // The wrapper's own task is dropped at once; a dropped task runs on and frees itself at its
    // end.
    [](QCoro::Task<void> inner, DetachedFailure failed) -> QCoro::Task<void> {
        std::optional<std::string> text;
        try {
            co_await std::move(inner);
        } catch (const std::exception& error) {
            text = error.what();
        } catch (...) {
            text = "an error of unknown kind";
        }
        if (!text) {
            co_return;
        }
        qWarning().noquote() << "Brimloft: an operation left running failed:"
                             << QString::fromStdString(*text);
        if (failed) {
            failed(*text);
        }
    }(std::move(task), std::move(onFailure));
}

}  // namespace brimloft
