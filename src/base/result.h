#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

// The error that travels between modules: its message is the text a page, a log line or the user sees.
struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

} // namespace quorvane
