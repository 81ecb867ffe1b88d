#pragma once

// A holder of one reference to a reference-counted GLib object, with the three ways such a reference
// comes about written out at each call site: adopt (the caller already owns it: a constructor's or a
// `_new` function's result, a "transfer full" return), ref (borrowed: a "transfer none" return or an
// argument of a callback) and sink (a floating reference, which belongs to whoever sinks it first).

#include <glib-object.h>
#include <utility>

namespace quorvane::glib {

// How a type is referenced. Every GObject (JSCValue, GtkWidget, GDBusConnection, ...) takes the
// primary template; other reference-counted GLib types get their own specialisation below. A type
// without a floating state has no sink.
template <class T>
struct RefTraits {
    static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
    static void unref(T* object) { g_object_unref(object); }
    static T* sink(T* object) { return static_cast<T*>(g_object_ref_sink(object)); }
};

template <>
struct RefTraits<GVariant> {
    static GVariant* ref(GVariant* value) { return g_variant_ref(value); }
    static void unref(GVariant* value) { g_variant_unref(value); }
    static GVariant* sink(GVariant* value) { return g_variant_ref_sink(value); }
};

template <>
struct RefTraits<GBytes> {
    static GBytes* ref(GBytes* bytes) { return g_bytes_ref(bytes); }
    static void unref(GBytes* bytes) { g_bytes_unref(bytes); }
};

template <>
struct RefTraits<GMainContext> {
    static GMainContext* ref(GMainContext* context) { return g_main_context_ref(context); }
    static void unref(GMainContext* context) { g_main_context_unref(context); }
};

template <>
struct RefTraits<GMainLoop> {
    static GMainLoop* ref(GMainLoop* loop) { return g_main_loop_ref(loop); }
    static void unref(GMainLoop* loop) { g_main_loop_unref(loop); }
};

template <>
struct RefTraits<GSource> {
    static GSource* ref(GSource* source) { return g_source_ref(source); }
    static void unref(GSource* source) { g_source_unref(source); }
};

template <>
struct RefTraits<GVariantType> {
    // Variant types are copied, not counted; a copy is as good as a reference.
    static GVariantType* ref(GVariantType* type) { return g_variant_type_copy(type); }
    static void unref(GVariantType* type) { g_variant_type_free(type); }
};

// Copying takes another reference, moving hands the one held over; the moved-from holder is empty.
template <class T>
class RefPtr {
public:
    RefPtr() = default;

    // Takes over a reference the caller already owns. A floating reference taken over this way stays
    // floating: sink it instead.
    [[nodiscard]] static RefPtr adopt(T* owned) { return RefPtr(owned); }
    // Takes a reference of its own to an object the caller only borrows.
    [[nodiscard]] static RefPtr ref(T* borrowed) {
        return RefPtr(borrowed ? RefTraits<T>::ref(borrowed) : nullptr);
    }
    // Takes over a floating reference (sinks it), or takes a reference of its own to an object that is
    // not floating.
    [[nodiscard]] static RefPtr sink(T* floating) {
        return RefPtr(floating ? RefTraits<T>::sink(floating) : nullptr);
    }

    RefPtr(const RefPtr& other) : m_ptr(other.m_ptr ? RefTraits<T>::ref(other.m_ptr) : nullptr) {}
    RefPtr& operator=(const RefPtr& other) {
        if (this != &other)
            *this = RefPtr(other);
        return *this;
    }
    RefPtr(RefPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    RefPtr& operator=(RefPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }
    ~RefPtr() { reset(); }

    void reset() {
        if (T* old = std::exchange(m_ptr, nullptr))
            RefTraits<T>::unref(old);
    }
    T* get() const { return m_ptr; }
    // Gives the reference up to the caller.
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    explicit RefPtr(T* owned) : m_ptr(owned) {}

    T* m_ptr = nullptr;
};

} // namespace quorvane::glib
