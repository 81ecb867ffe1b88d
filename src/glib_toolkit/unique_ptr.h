#pragma once

// A holder of something GLib frees with a function of its own rather than by reference counting.

#include <glib.h>
#include <memory>

namespace quorvane::glib {

template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};

// `UniquePtr<gchar, g_free>`, `UniquePtr<GError, g_error_free>`, `UniquePtr<gchar*, g_strfreev>`, ...
template <class T, auto Free>
using UniquePtr = std::unique_ptr<T, FreeWith<Free>>;

using UniqueString = UniquePtr<gchar, g_free>;
using UniqueError = UniquePtr<GError, g_error_free>;
using UniqueStrv = UniquePtr<gchar*, g_strfreev>;

} // namespace quorvane::glib
