#pragma once

// Code that C calls (GLib, GTK and WebKit callbacks) and the entry of a thread or a task must not let an
// exception out: unwinding through C frames is undefined, and leaving a thread's entry ends the process.
// guarded() runs such a body; an exception that escapes it is reported on standard error, naming where,
// and the caller gets the fallback instead.
//
//   g_idle_add(+[](gpointer data) -> gboolean {
//       return guarded("tray: menu", [&] { return static_cast<Tray*>(data)->rebuild(); }, G_SOURCE_REMOVE);
//   }, tray);

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"

namespace quorvane {

inline void report_escaped_exception(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        log::error(log::kBase, std::string(where) + ": " + e.what());
    } catch (...) {
        log::error(log::kBase, std::string(where) + ": unknown exception");
    }
}

template <class Body>
void guarded(const char* where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_escaped_exception(where);
    }
}

// `fallback` is the answer itself, or a function that makes it.
template <class Body, class Fallback>
std::invoke_result_t<Body&> guarded(const char* where, Body&& body, Fallback&& fallback) noexcept {
    try {
        return body();
    } catch (...) {
        report_escaped_exception(where);
    }
    if constexpr (std::is_invocable_v<Fallback&>)
        return fallback();
    else
        return std::forward<Fallback>(fallback);
}

// guard<callback>: the callback as C calls it, run under guarded(). An escaped exception answers
// `fallback` when one is given (guard<on_delete, TRUE>), else the type's zero: FALSE, nullptr.
template <auto Callback, auto... Fallback>
struct Guard;

template <class R, class... Args, R (*Callback)(Args...), auto... Fallback>
struct Guard<Callback, Fallback...> {
    static R call(Args... args) noexcept {
        // Names the callback in the report.
        const char* where = __PRETTY_FUNCTION__;
        if constexpr (std::is_void_v<R>)
            guarded(where, [&] { Callback(args...); });
        else
            return guarded(
                where, [&] { return Callback(args...); }, R(Fallback...));
    }
};

template <auto Callback, auto... Fallback>
inline constexpr auto guard = &Guard<Callback, Fallback...>::call;

} // namespace quorvane
