// Starting an operation without waiting for it, with a trace of whatever escapes it.
#pragma once

#include <QCoroTask>
#include <functional>
#include <string>
#include <utility>

namespace brimloft {

// Gets the text of what escaped a detached operation (an exception's `what()`), on the thread the
// operation ended on: the UI thread for every store and screen.
using DetachedFailure = std::function<void(const std::string& text)>;

// Runs `task` to its end, whether or not whoever started it still exists: the operation belongs
// to its store, and the store decides what it may touch when it resumes (the lifetime rule in the
// README). Whatever the task throws is logged with qWarning: the error's own text and nothing
// else, the text a screen may show too, which therefore never holds a key. Then `onFailure`, when
// given, gets that text, so a screen whose user waits for the result can say what failed.
// `onFailure` may run after its caller is gone: it guards what it touches.
void startDetached(QCoro::Task<void> task, DetachedFailure onFailure = {});

// The same for an operation with a result nobody reads.
template <typename T>
void startDetached(QCoro::Task<T> task, DetachedFailure onFailure = {}) {
    startDetached([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(
                                               std::move(task)),
                  std::move(onFailure));
}

}  // namespace brimloft
