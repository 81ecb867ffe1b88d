#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

// The error that travels between modules: its message is the text a page, a log line or the user sees.
struct Error {
    std::string message;
};

// What may fail: a value, or the error that says why not. Result<> when there is no value.
template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

namespace detail {
template <class T>
T take_value(Result<T>&& result) {
    return std::move(*result);
}
inline void take_value(Result<>&&) {}
} // namespace detail

} // namespace quorvane

// Evaluates a Result; on an error returns that error from the enclosing function (which returns a
// Result of any value type, or something made from one), else yields the value. A GNU statement
// expression, so it can stand inside an expression: `auto key = TRY(string_arg(args, "key"));`.
#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto _try_result = (expression);                                                                     \
        if (!_try_result) [[unlikely]]                                                                       \
            return std::unexpected<::quorvane::Error>(std::move(_try_result.error()));                       \
        ::quorvane::detail::take_value(std::move(_try_result));                                              \
    })
