#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace quorvane {

// The families of error kinds, one per part of the shell whose callers decide on a kind. Generic holds
// every error nobody branches on: its text is all there is to it.
enum class ErrorDomain : std::uint8_t {
    Generic,
    File,
    Update,
    Engine,
};

// A kind of error: an enumeration of one domain, which says so through an error_domain() overload found
// by argument-dependent lookup beside it:
//   enum class UpdateError { PackageRefused };
//   constexpr ErrorDomain error_domain(UpdateError) { return ErrorDomain::Update; }
template <class E>
concept ErrorKind = std::is_enum_v<E> && requires(E kind) {
    { error_domain(kind) } -> std::same_as<ErrorDomain>;
};

// The error that travels between modules: its message is the text a page, a log line or the user sees;
// its kind (a domain and a code in it, like std::error_code) is what code decides on.
struct Error {
    std::string message;
    ErrorDomain domain = ErrorDomain::Generic;
    int code = 0;

    template <ErrorKind E>
    [[nodiscard]] bool is(E kind) const {
        return domain == error_domain(kind) && code == static_cast<int>(kind);
    }
};

// What may fail: a value, or the error that says why not. Result<> when there is no value. A result
// nobody looks at is a warning.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    using Base::operator=;
    // What the monadic members (and_then, transform…) give back.
    Result(const Base& base) : Base(base) {}
    Result(Base&& base) : Base(std::move(base)) {}
};

// An error nobody branches on: the text says it all.
inline std::unexpected<Error> make_error(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

// An error of a kind that callers or tests decide on, with the text it shows.
template <ErrorKind E>
std::unexpected<Error> make_error(E kind, std::string message) {
    return std::unexpected<Error>(Error{std::move(message), error_domain(kind), static_cast<int>(kind)});
}

namespace detail {
template <class T>
T take_value(std::expected<T, Error>&& result) {
    return std::move(*result);
}
inline void take_value(std::expected<void, Error>&&) {}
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
