// Runs a coroutine to completion in a nested event loop, passing its exception on to the test.
// (QCoro::waitFor alone never returns when the task throws.)
#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>

namespace brimloft::test {

template <typename T>
T runTask(QCoro::Task<T> task) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor([](QCoro::Task<T> inner, std::exception_ptr& error) -> QCoro::Task<void> {
            try {
                co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
        }(std::move(task), failure));
        if (failure) {
            std::rethrow_exception(failure);
        }
    } else {
        std::optional<T> result;
        QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& value,
                          std::exception_ptr& error) -> QCoro::Task<void> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                error = std::current_exception();
            }
        }(std::move(task), result, failure));
        if (failure) {
            std::rethrow_exception(failure);
        }
        return std::move(*result);
    }
}

}  // namespace brimloft::test
